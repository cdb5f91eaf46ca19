#include <cstdint>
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
  return true;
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
