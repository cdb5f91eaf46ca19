#include "engine/volume_properties.h"

#include <cstring>

#include "base/text.h"
#include "iso/descriptor_checksum.h"

namespace dravo {

VolumeSettings& ProcessVolumeSettings() {
  static VolumeSettings settings;
  return settings;
}

int VolumeTextIndex(const std::string& key) {
  for (int i = 0; i < 9; ++i)
    if (key == kVolumeTextFields[i].key) return i;
  return -1;
}

std::string LoadVolumeText(const VolumeText& block, size_t field, bool joliet_block) {
  const VolumeTextField& f = kVolumeTextFields[field];
  const auto* p = reinterpret_cast<const char*>(block.data() + f.block_offset);
  std::string text;
  if (joliet_block && field != 1) {
    text = Ucs2BeToAnsi(std::string_view(p, f.width & ~size_t{1}));
  } else {
    size_t n = 0;
    while (n < f.width && p[n] != '\0') ++n;
    text.assign(p, n);
  }
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.pop_back();
  return text;
}

void StoreVolumeText(VolumeText& block, size_t field, const std::string& text, bool joliet_block) {
  const VolumeTextField& f = kVolumeTextFields[field];
  uint8_t* p = block.data() + f.block_offset;
  std::memset(p, 0, f.width);
  std::string bytes = joliet_block && field != 1 ? AnsiToUcs2Be(text) : text;
  size_t n = bytes.size() < f.width ? bytes.size() : f.width;
  if (joliet_block && field != 1) n &= ~size_t{1};  // whole UCS-2 units only
  std::memcpy(p, bytes.data(), n);
}

uint32_t ApplySerialNumber(uint8_t* d, size_t length, uint32_t serial) {
  if (length < 4) return DescriptorChecksum(d, length);
  // Lane (length - 1 - i) mod 4 takes byte i, so the last four bytes fall
  // one in each lane (the last in lane 0), and the lanes of the bytes before
  // them are those of a checksum over length - 4 bytes.
  const uint32_t partial = DescriptorChecksum(d, length - 4);
  for (int lane = 0; lane < 4; ++lane) {
    const uint8_t want = static_cast<uint8_t>(serial >> (8 * lane));
    const uint8_t have = static_cast<uint8_t>(partial >> (8 * lane));
    d[length - 1 - lane] = static_cast<uint8_t>(want - have);
  }
  return DescriptorChecksum(d, length);
}

}  // namespace dravo
