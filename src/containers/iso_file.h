// Plain 2048-byte-sector ISO image. Passes everything through when the
// primary descriptor sits at byte 32768; otherwise maps the stream onto the
// file at a fixed offset and presents a zero-filled system area.
#pragma once

#include "containers/dravo_file.h"

namespace dravo {

class DravoISOFile : public DravoFile {
 public:
  ~DravoISOFile() override;
  bool Open(const std::string& path, const std::string& mode) override;
  size_t Read(void* buffer, size_t length) override;
  size_t Write(const void* buffer, size_t length) override;
  int Seek(int64_t offset, int origin) override;
  uint64_t Tell() override;
  void Close() override;
  bool Create(const std::string& path) override;
  size_t ReadFrom(uint64_t pos, void* buffer, size_t length) override;
  // Anywhere when passed through; past the system area when mapped.
  bool ContiguousAt(uint64_t pos, uint64_t length, uint64_t* file_offset) const override;

  const char* KindName() const override { return PassThrough() ? "iso" : "iso-mapped"; }
  uint64_t DataOffset() const override { return data_offset_; }

  // The primary descriptor is looked for this far into the file.
  static constexpr uint64_t kScanBound = 1024 * 1024;

 private:
  bool PassThrough() const { return data_offset_ == kSystemAreaBytes; }

  uint64_t data_offset_ = 0;
  uint64_t logical_pos_ = 0;  // used in mapped mode only
};

}  // namespace dravo
