/*
 * Adds each byte, modulo 256, into one of four lanes counted back from the last byte, which goes
 * to lane 0, then packs lane 0 lowest.
 */
#include "iso/descriptor_checksum.h"

namespace dravo {

uint32_t DescriptorChecksum(const void* data, size_t length) {
  const auto* p = static_cast<const unsigned char*>(data);
  uint8_t lanes[4] = {0, 0, 0, 0};
  for (size_t i = 0; i < length; ++i) lanes[(length - 1 - i) % 4] += p[i];
  return static_cast<uint32_t>(lanes[0]) | static_cast<uint32_t>(lanes[1]) << 8 |
         static_cast<uint32_t>(lanes[2]) << 16 | static_cast<uint32_t>(lanes[3]) << 24;
}

}  // namespace dravo
