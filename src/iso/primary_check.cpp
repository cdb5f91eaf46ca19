/*
 * Checks one primary volume descriptor block against its fixed layout and collects a text line for
 * each departure, without stopping at the first one. A local Findings object holds the block
 * pointer and the growing list. Its helpers read fields stored in both byte orders, test runs of
 * bytes for zero and compare sector locations with a limit, adding a note whenever a test fails.
 * CheckPrimaryDescriptor walks the descriptor field by field, takes the usable volume limit as the
 * smaller of the claimed size and the file size, and returns the list through Take.
 */
#include "iso/primary_check.h"

#include "iso/iso9660.h"

namespace dravo::iso {

namespace {

// Returns true when n is 0, so a zero-length run never produces a finding.
bool AllZero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

class Findings {
 public:
  explicit Findings(const uint8_t* d) : d_(d) {}
  void Note(std::string text) { list_.push_back(std::move(text)); }
  void Zero(size_t at, size_t n, const char* what) {
    if (!AllZero(d_ + at, n)) Note(std::string(what) + " not zero");
  }
  // The value from GetBoth32 is returned even when the two copies disagree, so the caller can keep
  // checking with it after the note is added.
  uint32_t Both32(size_t at, const char* what) {
    bool agree = true;
    const uint32_t v = GetBoth32(d_ + at, &agree);
    if (!agree) Note(std::string(what) + ": byte orders disagree");
    return v;
  }
  uint16_t Both16(size_t at, const char* what) {
    bool agree = true;
    const uint16_t v = GetBoth16(d_ + at, &agree);
    if (!agree) Note(std::string(what) + ": byte orders disagree");
    return v;
  }
  // The limit is exclusive: with a limit of 100, sector 99 passes and sector 100 is reported.
  void Inside(uint32_t sector, uint64_t limit, const char* what) {
    if (sector >= limit) Note(std::string(what) + " beyond the volume");
  }
  // Moves the list out, leaving list_ in a valid but unspecified state, so call it once, after the
  // last check.
  std::vector<std::string> Take() { return std::move(list_); }

 private:
  // Borrowed pointer to the descriptor block; every offset given to the helpers counts from it,
  // and the block must outlive this object.
  const uint8_t* d_;
  std::vector<std::string> list_;
};

}  // namespace

std::vector<std::string> CheckPrimaryDescriptor(const uint8_t* d, uint64_t image_sectors) {
  Findings f(d);
  if (d[kVdType] != kVdPrimary || !HasStandardId(d)) f.Note("not a primary volume descriptor");
  if (d[kVdVersion] != 1) f.Note("descriptor version not 1");  // 8.4.3
  f.Zero(7, 1, "unused byte 8");                               // 8.4.4
  f.Zero(72, 8, "unused field 73-80");                         // 8.4.7
  const uint32_t space = f.Both32(kVdVolumeSpaceSize, "volume space size");
  f.Zero(kVdEscapeSequences, 32, "unused field 89-120");  // 8.4.9
  f.Both16(kVdVolumeSetSize, "volume set size");
  f.Both16(kVdVolumeSequenceNumber, "volume sequence number");
  const uint16_t block = f.Both16(kVdLogicalBlockSize, "logical block size");
  if (block != kSectorBytes) f.Note("logical block size not 2048");
  const uint32_t table_bytes = f.Both32(kVdPathTableSize, "path table size");

  // A truncated image (an interrupted download) still opens; the volume is
  // the smaller of what the descriptor claims and what the file holds.
  if (space > image_sectors) f.Note("volume space size beyond the image file");
  // Example: the descriptor claims 1000 sectors and the file holds 600, so limit is 600 and a root
  // extent at sector 700 is reported as beyond the volume.
  const uint64_t limit = space < image_sectors ? space : image_sectors;
  // The mandatory path table locations are checked only when a path table size is given.
  if (table_bytes != 0) {
    f.Inside(GetLe32(d + kVdTypeLPathTable), limit, "type L path table");
    f.Inside(GetBe32(d + kVdTypeMPathTable), limit, "type M path table");
  }
  // Optional tables: 0 means none (8.4.15, 8.4.17).
  if (const uint32_t s = GetLe32(d + kVdOptionalTypeLPathTable); s != 0)
    f.Inside(s, limit, "optional type L path table");
  if (const uint32_t s = GetBe32(d + kVdOptionalTypeMPathTable); s != 0)
    f.Inside(s, limit, "optional type M path table");

  const uint8_t* root = d + kVdRootRecord;
  // The root record's length byte must equal kDrMinLength; its extent and data length are still
  // read below even when it differs.
  if (root[kDrLength] != kDrMinLength) f.Note("root directory record length not 34");  // 8.4.18
  const uint32_t root_extent = f.Both32(kVdRootRecord + kDrExtent, "root directory extent");
  f.Both32(kVdRootRecord + kDrDataLength, "root directory length");
  f.Inside(root_extent, limit, "root directory");
  if (!HasFlag(root, RecordFlag::kDirectory)) f.Note("root record not flagged a directory");

  // ISO 9660:1999 writers mark their descriptors version 2.
  if (d[kVdFileStructureVersion] != 1) f.Note("file structure version not 1");  // 8.4.31
  f.Zero(kVdFileStructureVersion + 1, 1, "reserved byte 883");                  // 8.4.32
  // The application use field (8.4.32) is free for the writer (libisofs
  // fills it on request), so it is not read; the tail after it is zero.
  f.Zero(kVdReservedTail, kSectorBytes - kVdReservedTail, "reserved field 1396-2048");
  return f.Take();
}

}  // namespace dravo::iso
