// ISO 9660 (ECMA-119) and El Torito on-disk layouts used by the engine:
// field offsets named after their clauses and small byte-order helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/byte_order.h"

namespace dravo::iso {

using dravo::GetBe16;
using dravo::GetBe32;
using dravo::GetLe16;
using dravo::GetLe32;
using dravo::PutBe16;
using dravo::PutBe32;
using dravo::PutLe16;
using dravo::PutLe32;

// ECMA-119 7.2.3 / 7.3.3: both-byte orders, little-endian half first.
inline void PutBoth16(uint8_t* p, uint16_t v) {
  PutLe16(p, v);
  PutBe16(p + 2, v);
}
inline void PutBoth32(uint8_t* p, uint32_t v) {
  PutLe32(p, v);
  PutBe32(p + 4, v);
}

// ECMA-119 7.2.3 / 7.3.3 read back: the little-endian half is the value,
// as Linux isofs and libarchive take it; `agree` (when given) tells whether
// the big-endian half holds the same number.
inline uint16_t GetBoth16(const uint8_t* p, bool* agree = nullptr) {
  const uint16_t v = GetLe16(p);
  if (agree) *agree = GetBe16(p + 2) == v;
  return v;
}
inline uint32_t GetBoth32(const uint8_t* p, bool* agree = nullptr) {
  const uint32_t v = GetLe32(p);
  if (agree) *agree = GetBe32(p + 4) == v;
  return v;
}

// ECMA-119 6.1.2: the logical sector, the only logical block size we write.
inline constexpr uint32_t kSectorBytes = 2048;
// ECMA-119 6.2.1: the system area before the first volume descriptor.
inline constexpr uint32_t kFirstDescriptorSector = 16;

// The logical sectors `bytes` take, the last one perhaps in part.
inline constexpr uint64_t SectorsFor(uint64_t bytes) {
  return bytes / kSectorBytes + (bytes % kSectorBytes != 0 ? 1 : 0);
}
// `bytes` rounded up to whole logical sectors.
inline constexpr uint64_t SectorBytesFor(uint64_t bytes) {
  return SectorsFor(bytes) * kSectorBytes;
}

// ECMA-119 8.1: volume descriptor header.
inline constexpr size_t kVdType = 0;
inline constexpr size_t kVdStandardId = 1;  // "CD001"
inline constexpr size_t kVdVersion = 6;
inline constexpr uint8_t kVdBootRecord = 0;
inline constexpr uint8_t kVdPrimary = 1;
inline constexpr uint8_t kVdSupplementary = 2;
inline constexpr uint8_t kVdTerminator = 255;
inline constexpr char kStandardId[] = "CD001";
inline constexpr size_t kStandardIdLength = 5;

// ECMA-119 8.1.2: the standard identifier of a volume descriptor.
inline bool HasStandardId(const uint8_t* descriptor) {
  return std::memcmp(descriptor + kVdStandardId, kStandardId, kStandardIdLength) == 0;
}
inline void PutStandardId(uint8_t* descriptor) {
  std::memcpy(descriptor + kVdStandardId, kStandardId, kStandardIdLength);
}

// ECMA-119 8.4 (primary) and 8.5 (supplementary) descriptor fields.
inline constexpr size_t kVdSystemId = 8;          // 32 bytes
inline constexpr size_t kVdVolumeId = 40;         // 32 bytes
inline constexpr size_t kVdVolumeSpaceSize = 80;  // both-endian 32
inline constexpr size_t kVdEscapeSequences = 88;  // 32 bytes (8.5.6)
inline constexpr size_t kVdVolumeSetSize = 120;
inline constexpr size_t kVdVolumeSequenceNumber = 124;
inline constexpr size_t kVdLogicalBlockSize = 128;
inline constexpr size_t kVdPathTableSize = 132;
inline constexpr size_t kVdTypeLPathTable = 140;
inline constexpr size_t kVdOptionalTypeLPathTable = 144;
inline constexpr size_t kVdTypeMPathTable = 148;          // big-endian 32 (8.4.16)
inline constexpr size_t kVdOptionalTypeMPathTable = 152;  // big-endian 32 (8.4.17)
inline constexpr size_t kVdRootRecord = 156;              // 34 bytes
inline constexpr size_t kVdVolumeSetId = 190;
inline constexpr size_t kVdPublisherId = 318;
inline constexpr size_t kVdPreparerId = 446;
inline constexpr size_t kVdApplicationId = 574;
inline constexpr size_t kVdCopyrightFileId = 702;
inline constexpr size_t kVdAbstractFileId = 739;
inline constexpr size_t kVdBibliographicFileId = 776;
inline constexpr size_t kVdCreationTime = 813;
inline constexpr size_t kVdModificationTime = 830;
inline constexpr size_t kVdExpirationTime = 847;
inline constexpr size_t kVdEffectiveTime = 864;
inline constexpr size_t kVdFileStructureVersion = 881;
inline constexpr size_t kVdApplicationUse = 883;  // 512 bytes (8.4.32)
inline constexpr size_t kVdReservedTail = 1395;   // 653 zero bytes (8.4.33)
static_assert(kVdReservedTail + 653 == kSectorBytes);

// ECMA-119 9.1: directory record.
inline constexpr size_t kDrLength = 0;
inline constexpr size_t kDrExtAttrLength = 1;
inline constexpr size_t kDrExtent = 2;          // both-endian 32
inline constexpr size_t kDrDataLength = 10;     // both-endian 32
inline constexpr size_t kDrRecordingTime = 18;  // 7 bytes (9.1.5)
inline constexpr size_t kDrGmtOffset = 24;      // in 15-minute units
inline constexpr size_t kDrFileFlags = 25;
inline constexpr size_t kDrVolumeSequence = 28;
inline constexpr size_t kDrIdLength = 32;
inline constexpr size_t kDrId = 33;
inline constexpr size_t kDrMinLength = 34;
// ECMA-119 9.1.6: the file flags of a directory record.
enum class RecordFlag : uint8_t {
  kHidden = 0x01,  // existence: not shown to the user
  kDirectory = 0x02,
  kAssociated = 0x04,    // an associated file
  kRecordFormat = 0x08,  // the extended attribute record gives the record format
  kProtection = 0x10,    // the extended attribute record gives owner and permissions
  // Not the file's last section (6.5.1): the next record of the directory,
  // with the same identifier, continues it.
  kMultiExtent = 0x80,
};
inline constexpr uint8_t FlagBit(RecordFlag f) {
  return static_cast<uint8_t>(f);
}
inline constexpr bool HasFlag(uint8_t flags, RecordFlag f) {
  return (flags & FlagBit(f)) != 0;
}
// The flag `f` of the directory record `record`.
inline bool HasFlag(const uint8_t* record, RecordFlag f) {
  return HasFlag(record[kDrFileFlags], f);
}
// Kept for the writer's flag bytes.
inline constexpr uint8_t kFlagDirectory = FlagBit(RecordFlag::kDirectory);
inline constexpr uint8_t kFlagMultiExtent = FlagBit(RecordFlag::kMultiExtent);
// The longest section the writer records: 4 GiB less one sector, so every
// section but the last ends on a sector boundary.
inline constexpr uint32_t kMaxSectionBytes = 0xFFFFF800;
static_assert(kDrId + 1 == kDrMinLength, "the root's record: 33 bytes and a one-byte name");

// ECMA-119 9.1.12: a record's length is 33 plus its identifier, padded to
// an even count.
inline constexpr size_t DirectoryRecordLength(size_t id_length) {
  return kDrId + id_length + (id_length % 2 == 0 ? 1 : 0);
}

// ECMA-119 6.8.1.1: a directory record never crosses a logical sector end;
// one that would moves to the next sector. The writer also moves a record
// that would end exactly at the sector end, the size estimate does not.
enum class SectorEnd { kMayBeReached, kMustNotBeReached };
// Where a record of `length` bytes goes when the next free byte of the
// directory extent is at `pos`.
inline constexpr uint64_t PlaceDirectoryRecord(uint64_t pos, uint64_t length, SectorEnd rule) {
  const uint64_t sector_end = (pos / kSectorBytes + 1) * kSectorBytes;
  const bool crosses =
      rule == SectorEnd::kMayBeReached ? pos + length > sector_end : pos + length >= sector_end;
  return crosses ? sector_end : pos;
}

// Why a directory record of an extent is not taken.
enum class RecordFault : uint8_t {
  kNone,
  kCrossesSector,      // it would run past its sector's end (6.8.1.1)
  kTooShort,           // shorter than a record's fixed part and a one-byte name (9.1)
  kIdentifierTooLong,  // its identifier runs past the record's length (9.1.10)
};

// A record of a directory extent as DirectoryRecordWalker meets it.
struct DirectoryRecord {
  const uint8_t* data = nullptr;
  size_t length = 0;
  RecordFault fault = RecordFault::kNone;
};

// Walks the records of a directory extent's bytes in order, the one place
// that knows how records lie in a directory:
// - a zero length byte ends its sector's records (the rest is padding);
// - a record never crosses a sector's end (ECMA-119 6.8.1.1): one whose
//   length would take it past is met once, as kCrossesSector, and the walk
//   goes on at the next sector;
// - records start at even offsets: one that ends at an odd one is
//   followed by a pad byte (9.1.12);
// - a record shorter than 34 bytes, or whose identifier runs past its
//   length, is met with that fault and the walk goes on after it.
class DirectoryRecordWalker {
 public:
  DirectoryRecordWalker(const uint8_t* data, size_t size, size_t pos = 0)
      : data_(data), size_(size), pos_(pos) {}

  // The next record; false at the end of the bytes.
  bool Next(DirectoryRecord* out) {
    while (pos_ < size_) {
      const size_t length = data_[pos_];
      const size_t sector_end = (pos_ / kSectorBytes + 1) * kSectorBytes;
      if (length == 0) {
        pos_ = sector_end;
        continue;
      }
      out->data = data_ + pos_;
      out->length = length;
      if (pos_ + length > sector_end || pos_ + length > size_) {
        out->fault = RecordFault::kCrossesSector;
        pos_ = sector_end;
        return true;
      }
      pos_ += length;
      if (pos_ & 1) ++pos_;
      if (length < kDrMinLength)
        out->fault = RecordFault::kTooShort;
      else if (kDrId + size_t{out->data[kDrIdLength]} > length)
        out->fault = RecordFault::kIdentifierTooLong;
      else
        out->fault = RecordFault::kNone;
      return true;
    }
    return false;
  }
  // Where the walk goes on in the bytes.
  size_t pos() const { return pos_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_;
};

// The bytes of the `size` read from a directory extent that may hold its
// records: a sector that starts without a record ends the directory,
// whatever length its record claims (the extent's first sector, which
// `holds_first_sector` says the bytes start with, always counts).
inline size_t DirectoryBytesInUse(const uint8_t* data, size_t size, bool holds_first_sector) {
  for (size_t at = holds_first_sector ? kSectorBytes : 0; at < size; at += kSectorBytes)
    if (data[at] == 0) return at;
  return size;
}

// Calls `visit(record, length)` for each record of a directory extent read
// into `data` that has no fault, in order (DirectoryRecordWalker's rules).
// `visit` returns false to stop.
template <typename Visit>
void ForEachDirectoryRecord(const uint8_t* data, size_t size, Visit&& visit) {
  DirectoryRecordWalker walk(data, size);
  for (DirectoryRecord r; walk.Next(&r);)
    if (r.fault == RecordFault::kNone && !visit(r.data, r.length)) return;
}

// ECMA-119 9.4: path table record (type L little-endian, type M big-endian).
inline constexpr size_t kPtIdLength = 0;
inline constexpr size_t kPtExtAttrLength = 1;
inline constexpr size_t kPtExtent = 2;  // 32-bit, in the table's byte order
inline constexpr size_t kPtParent = 6;  // 16-bit directory number
inline constexpr size_t kPtId = 8;

// ECMA-119 9.4.7: a path table record is 8 bytes plus its identifier,
// padded to an even count.
inline constexpr size_t PathTableRecordLength(size_t id_length) {
  return kPtId + id_length + id_length % 2;
}

// El Torito 2.0: boot record volume descriptor and catalog markers
// (iso/el_torito.h reads the catalog).
inline constexpr size_t kBrBootSystemId = 7;
inline constexpr size_t kBrCatalogPointer = 71;  // little-endian 32
inline constexpr uint8_t kBootIndicatorBootable = 0x88;
inline constexpr uint8_t kSectionHeader = 0x90;
inline constexpr uint8_t kFinalSectionHeader = 0x91;
inline constexpr uint8_t kExtensionRecord = 0x44;

// An MD5 checksum tag of libisofs at the start of `block`: the tag's name
// ("libisofs_sb_checksum_tag_v1", "libisofs_tree_checksum_tag_v1",
// "libisofs_checksum_tag_v1"; any of them when `name` is null) and " pos=".
inline bool IsChecksumTag(const uint8_t* block, const char* name) {
  static const char* const kNames[] = {"libisofs_sb_checksum_tag_v1",
                                       "libisofs_tree_checksum_tag_v1", "libisofs_checksum_tag_v1"};
  for (const char* n : kNames) {
    if (name && std::strcmp(n, name) != 0) continue;
    const size_t length = std::strlen(n);
    if (std::memcmp(block, n, length) == 0 && std::memcmp(block + length, " pos=", 5) == 0)
      return true;
  }
  return false;
}

}  // namespace dravo::iso
