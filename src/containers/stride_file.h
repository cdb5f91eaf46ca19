// Shared mapping of the containers whose logical sectors sit at a fixed
// stride in the file: logical byte p >= 32768 lies at
//   data_offset + (p / 2048 - 16) * stride + p % 2048,
// and the system area below 32768 is virtual (zeros read, writes dropped).
#pragma once

#include <vector>

#include "containers/dravo_file.h"
#include "iso/raw_sector.h"

namespace dravo {

class DravoStrideFile : public DravoFile {
 public:
  ~DravoStrideFile() override;
  size_t Read(void* buffer, size_t length) override;
  size_t Write(const void* buffer, size_t length) override;
  int Seek(int64_t offset, int origin) override;
  uint64_t Tell() override { return logical_pos_; }
  // Pads a written file with zeros to a whole number of strides.
  void Close() override;

  uint64_t DataOffset() const override { return data_offset_; }
  uint32_t Stride() const override { return raw_stride_; }
  // Never: each sector's data sits between its header and its trailer.
  bool ContiguousAt(uint64_t, uint64_t, uint64_t*) const override { return false; }

 protected:
  explicit DravoStrideFile(uint32_t stride) : raw_stride_(stride) {}
  uint64_t MappedOffset(uint64_t logical) const;
  uint64_t LogicalEnd() const;
  // Sets the mapping after a successful scan and measures the logical size.
  void StartMapping(uint64_t data_offset);

  // Raw CD sectors: each write makes every sector it touches whole again
  // (header, EDC, parity) instead of leaving them stale.
  size_t WriteRawSectors(const uint8_t* in, size_t length);

  uint64_t data_offset_ = 0;
  RawMode raw_mode_ = RawMode::kNone;
  uint32_t first_lba_ = 16;  // address of logical sector 16 in its header
  uint32_t raw_stride_;
  uint64_t logical_pos_ = 0;
  bool written_ = false;

 private:
  std::vector<uint8_t> scratch_;  // raw runs of whole sectors
};

}  // namespace dravo
