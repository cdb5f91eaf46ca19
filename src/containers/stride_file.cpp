#include "containers/stride_file.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace dravo {

namespace {
// Whole sectors moved per file read (one raw run per read instead of one
// read per sector).
constexpr uint64_t kRunSectors = 128;
}  // namespace

DravoStrideFile::~DravoStrideFile() {
  DravoStrideFile::Close();
}

uint64_t DravoStrideFile::MappedOffset(uint64_t logical) const {
  return data_offset_ + (logical / kSectorSize - 16) * raw_stride_ + logical % kSectorSize;
}

// Counts every sector whose 2048 user bytes lie wholly in the file. (Dividing
// the bytes after data_offset by the stride would drop the last sector of
// every raw image: its user data ends before its slot does.)
uint64_t DravoStrideFile::LogicalEnd() const {
  uint64_t phys = PhysicalSize();
  uint64_t sectors = phys >= data_offset_ + kSectorSize
                         ? (phys - data_offset_ - kSectorSize) / raw_stride_ + 1
                         : 0;
  return sectors * kSectorSize + kSystemAreaBytes;
}

void DravoStrideFile::StartMapping(uint64_t data_offset) {
  data_offset_ = data_offset;
  logical_pos_ = 0;
  written_ = false;
  file_size_ = LogicalEnd();
}

size_t DravoStrideFile::Read(void* buffer, size_t length) {
  if (!IsOpen()) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  if (logical_pos_ < kSystemAreaBytes) {
    done = static_cast<size_t>(std::min<uint64_t>(length, kSystemAreaBytes - logical_pos_));
    if (done > 0) std::memset(out, 0, done);
    logical_pos_ += done;
  }
  while (done < length) {
    const size_t left = length - done;
    const uint64_t in_sector = logical_pos_ % kSectorSize;
    if (in_sector != 0 || left < kSectorSize || raw_stride_ == kSectorSize) {
      // A piece of one sector, or any run when the sectors are contiguous.
      size_t want = raw_stride_ == kSectorSize && in_sector == 0
                        ? left
                        : static_cast<size_t>(std::min<uint64_t>(left, kSectorSize - in_sector));
      size_t got = ReadAt(handle_, out + done, want, MappedOffset(logical_pos_));
      NoteShort(got, want);
      logical_pos_ += got;
      done += got;
      if (got < want) break;
      continue;
    }
    // A run of whole sectors: read the raw span once, keep the user data.
    const uint64_t count = std::min<uint64_t>(left / kSectorSize, kRunSectors);
    const size_t span = static_cast<size_t>((count - 1) * raw_stride_ + kSectorSize);
    if (scratch_.size() < span) scratch_.resize(span);
    size_t got = ReadAt(handle_, scratch_.data(), span, MappedOffset(logical_pos_));
    NoteShort(got, span);
    bool short_read = false;
    for (uint64_t k = 0; k < count; ++k) {
      uint64_t start = k * raw_stride_;
      size_t take =
          got > start ? static_cast<size_t>(std::min<uint64_t>(got - start, kSectorSize)) : 0;
      if (take > 0) std::memcpy(out + done, scratch_.data() + start, take);
      done += take;
      logical_pos_ += take;
      if (take < kSectorSize) {
        short_read = true;
        break;
      }
    }
    if (short_read) break;
  }
  return done;
}

size_t DravoStrideFile::Write(const void* buffer, size_t length) {
  if (!IsOpen()) return 0;
  const auto* in = static_cast<const uint8_t*>(buffer);
  size_t done = 0;
  if (logical_pos_ < kSystemAreaBytes) {
    done = static_cast<size_t>(std::min<uint64_t>(length, kSystemAreaBytes - logical_pos_));
    logical_pos_ += done;  // the virtual system area swallows these bytes
  }
  if (done < length) written_ = true;
  if (raw_mode_ != RawMode::kNone && done < length)
    return done + WriteRawSectors(in + done, length - done);
  while (done < length) {
    const size_t left = length - done;
    const uint64_t in_sector = logical_pos_ % kSectorSize;
    // Each sector's user data is written on its own so that the bytes
    // between them (sync, header, parity) are never touched.
    size_t want = raw_stride_ == kSectorSize && in_sector == 0
                      ? left
                      : static_cast<size_t>(std::min<uint64_t>(left, kSectorSize - in_sector));
    size_t put = WriteAt(handle_, in + done, want, MappedOffset(logical_pos_));
    NoteShort(put, want);
    logical_pos_ += put;
    done += put;
    if (put < want) break;
  }
  return done;
}

size_t DravoStrideFile::WriteRawSectors(const uint8_t* in, size_t length) {
  const size_t lead = raw_mode_ == RawMode::kMode1 ? kMode1DataOffset : kMode2Form1DataOffset;
  uint8_t raw[kRawSectorSize];
  size_t done = 0;
  while (done < length) {
    const uint64_t sector = logical_pos_ / kSectorSize;
    const size_t in_sector = static_cast<size_t>(logical_pos_ % kSectorSize);
    const size_t want = std::min(length - done, size_t{kSectorSize} - in_sector);
    const uint64_t slot = MappedOffset(sector * kSectorSize) - lead;
    // Read-modify-write: a part of the user data keeps the rest, a Form 1
    // sector keeps its sub-header. Past the file's end the sector is new
    // (a data sub-header: submode 0x08).
    std::memset(raw, 0, sizeof raw);
    if (want < kSectorSize || raw_mode_ == RawMode::kMode2Form1) {
      const size_t got = ReadAt(handle_, raw, sizeof raw, slot);
      if (got < kMode2Form1DataOffset && raw_mode_ == RawMode::kMode2Form1) raw[18] = 0x08;
    }
    std::memcpy(raw + lead + in_sector, in + done, want);
    SealRawSector(raw, static_cast<uint32_t>(first_lba_ + (sector - 16)), raw_mode_);
    const size_t put = WriteAt(handle_, raw, sizeof raw, slot);
    if (NoteShort(put, sizeof raw) < sizeof raw) break;
    logical_pos_ += want;
    done += want;
  }
  return done;
}

int DravoStrideFile::Seek(int64_t offset, int origin) {
  const uint64_t end = origin == kSeekEnd ? LogicalEnd() : 0;
  if (!SeekTarget(offset, origin, logical_pos_, end, &logical_pos_)) return 1;
  return 0;
}

void DravoStrideFile::Close() {
  if (IsOpen() && written_) {
    uint64_t phys = PhysicalSize();
    uint64_t rest = phys % raw_stride_;
    if (rest != 0) (void)::ftruncate(handle_.fd(), static_cast<off_t>(phys + raw_stride_ - rest));
  }
  DravoFile::Close();
  data_offset_ = 0;
  raw_mode_ = RawMode::kNone;
  logical_pos_ = 0;
  written_ = false;
}

}  // namespace dravo
