#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "containers/bin_file.h"
#include "containers/cif_file.h"
#include "containers/signature_scan.h"

namespace dravo {

bool DravoBINFile::Open(const std::string& path, const std::string& mode) {
  if (IsOpen()) Close();
  if (!DravoFile::Open(path, mode)) return false;
  // The whole file is scanned: raw images may start with any amount of
  // audio or pre-gap sectors.
  auto hits = FindDescriptorSignatures(handle_, std::numeric_limits<uint64_t>::max(), 1);
  if (hits.empty() || hits[0].type != 1) {
    Close();
    return false;
  }
  StartMapping(hits[0].offset);
  DetectRawMode();
  return true;
}

// The layout around the primary descriptor's user data: sync, then the
// header's mode byte 1 (user data at 16) or 2 with a Form 1 sub-header
// (user data at 24). The header's address gives the block numbering.
void DravoBINFile::DetectRawMode() {
  raw_mode_ = RawMode::kNone;
  static const uint8_t kSync[12] = {0,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
  for (RawMode mode : {RawMode::kMode1, RawMode::kMode2Form1}) {
    const size_t lead = mode == RawMode::kMode1 ? kMode1DataOffset : kMode2Form1DataOffset;
    if (data_offset_ < lead) continue;
    uint8_t head[kMode2Form1DataOffset];
    if (ReadAt(handle_, head, lead, data_offset_ - lead) != lead) continue;
    if (std::memcmp(head, kSync, 12) != 0) continue;
    const uint8_t want = mode == RawMode::kMode1 ? 1 : 2;
    if (head[15] != want || (mode == RawMode::kMode2Form1 && (head[18] & 0x20) != 0)) continue;
    auto bcd = [](uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); };
    const uint32_t frames = bcd(head[12]) * 60 * 75 + bcd(head[13]) * 75 + bcd(head[14]);
    first_lba_ = frames >= kLeadInFrames ? frames - kLeadInFrames : 16;
    raw_mode_ = mode;
    return;
  }
}

bool DravoBINFile::Create(const std::string& path) {
  if (IsOpen()) Close();
  if (!DravoFile::Create(path)) return false;
  std::vector<uint8_t> zeros(16 * kRawSectorSize, 0);
  if (NoteShort(WriteAt(handle_, zeros.data(), zeros.size(), 0), zeros.size()) != zeros.size()) {
    Close();
    return false;
  }
  data_offset_ = zeros.size();
  raw_mode_ = RawMode::kNone;
  file_size_ = 0;
  logical_pos_ = 0;
  written_ = false;
  return true;
}

bool DravoCIFFile::Open(const std::string& path, const std::string& mode) {
  if (IsOpen()) Close();
  if (!DravoFile::Open(path, mode)) return false;
  // 2352-byte chunks, six bytes carried over, while below 4 MiB.
  auto hits = FindDescriptorSignatures(handle_, ScanReach(2352, 2346, kScanBound), 2);
  if (hits.size() < 2 || hits[0].type != 1 || hits[1].offset - hits[0].offset > kMaxStride) {
    Close();
    return false;
  }
  raw_stride_ = static_cast<uint32_t>(hits[1].offset - hits[0].offset);
  StartMapping(hits[0].offset);
  return true;
}

}  // namespace dravo
