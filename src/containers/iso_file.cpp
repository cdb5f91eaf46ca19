/*
 * Maps an image whose primary descriptor lies at some file offset onto the stream of 2048-byte
 * logical sectors, with the 32 KiB system area supplied virtually. Open finds the descriptor and
 * records its offset in data_offset_. Read, Write, Seek, Tell and ContiguousAt then translate
 * logical_pos_ to the file offset logical - kSystemAreaBytes + data_offset_. When PassThrough()
 * holds or the file is closed, each call defers to DravoFile instead.
 */
#include "containers/iso_file.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "containers/signature_scan.h"

namespace dravo {

DravoISOFile::~DravoISOFile() {
  DravoISOFile::Close();
}

bool DravoISOFile::Open(const std::string& path, const std::string& mode) {
  if (IsOpen()) Close();
  if (!DravoFile::Open(path, mode)) return false;
  // 2048-byte chunks, six bytes carried over, while below 1 MiB.
  auto hits = FindDescriptorSignatures(handle_, ScanReach(2048, 2042, kScanBound), 1);
  if (hits.empty() || hits[0].type != 1) {
    Close();
    return false;
  }
  // The descriptor's file offset becomes the place where logical sector 16 starts.
  data_offset_ = hits[0].offset;
  logical_pos_ = 0;
  Seek(0, kSeekEnd);
  // Measured through the mapped Seek, so file_size_ is the logical size: with the descriptor at
  // file offset 0 and 1,000,000 bytes on disk, it is 1,032,768.
  file_size_ = Tell();
  Seek(0, kSeekBegin);
  return true;
}

size_t DravoISOFile::Read(void* buffer, size_t length) {
  if (PassThrough() || !IsOpen()) return DravoFile::Read(buffer, length);
  auto* out = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  // Bytes inside the system area read as zeros. A 4096-byte read at logical 30000 gives 2768
  // zeros, then 1328 bytes from file offset data_offset_.
  if (logical_pos_ < kSystemAreaBytes) {
    done = static_cast<size_t>(std::min<uint64_t>(length, kSystemAreaBytes - logical_pos_));
    if (done > 0) std::memset(out, 0, done);
    logical_pos_ += done;
  }
  if (done < length) {
    size_t want = length - done;
    size_t got = ReadAt(handle_, out + done, want, logical_pos_ - kSystemAreaBytes + data_offset_);
    NoteShort(got, want);
    logical_pos_ += got;
    done += got;
  }
  return done;
}

size_t DravoISOFile::ReadFrom(uint64_t pos, void* buffer, size_t length) {
  // In mapped mode the base ReadFrom goes through the mapped Seek and Read; in pass-through mode
  // pos is a plain file offset read directly.
  if (!PassThrough() || !IsOpen()) return DravoFile::ReadFrom(pos, buffer, length);
  return NoteShort(dravo::ReadAt(handle_, buffer, length, pos), length);
}

bool DravoISOFile::ContiguousAt(uint64_t pos, uint64_t length, uint64_t* file_offset) const {
  if (PassThrough() || !IsOpen()) return DravoFile::ContiguousAt(pos, length, file_offset);
  if (pos < kSystemAreaBytes) return false;  // zeros that are not in the file
  *file_offset = pos - kSystemAreaBytes + data_offset_;
  return true;
}

size_t DravoISOFile::Write(const void* buffer, size_t length) {
  if (PassThrough() || !IsOpen()) return DravoFile::Write(buffer, length);
  const auto* in = static_cast<const uint8_t*>(buffer);
  size_t done = 0;
  if (logical_pos_ < kSystemAreaBytes) {
    done = static_cast<size_t>(std::min<uint64_t>(length, kSystemAreaBytes - logical_pos_));
    logical_pos_ += done;  // the virtual system area swallows these bytes
  }
  if (done < length) {
    size_t want = length - done;
    size_t put = WriteAt(handle_, in + done, want, logical_pos_ - kSystemAreaBytes + data_offset_);
    NoteShort(put, want);
    logical_pos_ += put;
    done += put;
  }
  return done;
}

int DravoISOFile::Seek(int64_t offset, int origin) {
  if (PassThrough() || !IsOpen()) return DravoFile::Seek(offset, origin);
  // The logical end is the physical size minus data_offset_ plus the system area. Only an unknown
  // origin or a target below 0 is refused, so positions past the end are accepted.
  const uint64_t end = origin == kSeekEnd ? PhysicalSize() + kSystemAreaBytes - data_offset_ : 0;
  if (!SeekTarget(offset, origin, logical_pos_, end, &logical_pos_)) return 1;
  return 0;
}

uint64_t DravoISOFile::Tell() {
  if (PassThrough() || !IsOpen()) return DravoFile::Tell();
  return logical_pos_;
}

void DravoISOFile::Close() {
  DravoFile::Close();
  data_offset_ = 0;
  logical_pos_ = 0;
}

bool DravoISOFile::Create(const std::string& path) {
  if (IsOpen()) Close();
  if (!DravoFile::Create(path)) return false;
  // The system area is written as real zeros, so data starts at kSystemAreaBytes in the file,
  // which matches data_offset_.
  std::vector<uint8_t> zeros(kSystemAreaBytes, 0);
  if (NoteShort(WriteFileBytes(zeros.data(), 1, zeros.size(), handle_), zeros.size()) !=
      zeros.size()) {
    Close();
    return false;
  }
  file_size_ = 0;
  logical_pos_ = 0;
  data_offset_ = kSystemAreaBytes;
  // Moves the plain file position back to 0, bypassing the mapped Seek.
  DravoFile::Seek(0, kSeekBegin);
  return true;
}

}  // namespace dravo
