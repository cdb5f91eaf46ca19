// A tiny hand-made ISO 9660 image for tests that need records no mastering
// tool would write: cycles, deep nesting, odd names, bad lengths.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/fixtures.h"

namespace dravo::test {

struct RecordFields {
  std::string id;  // raw identifier bytes ("\0" and "\1" for "." and "..")
  uint32_t extent = 0;
  uint32_t length = 0;
  bool directory = false;
  // Overrides for hostile records: the length byte and identifier length.
  int record_length = -1;
  int id_length = -1;
  uint8_t gmt_offset = 0;
  uint8_t time[6] = {120, 1, 2, 3, 4, 5};
  // The System Use field (SUSP/Rock Ridge fields), after the identifier.
  Bytes system_use = {};
  uint8_t flags = 0;  // more file flag bits (ECMA-119 9.1.6), e.g. 0x80 multi-extent
};

Bytes DirectoryRecord(const RecordFields& fields);

class MiniIso {
 public:
  // Sectors 0-15 system area, 16 primary descriptor, 17 terminator.
  MiniIso();
  // A new zeroed sector; returns its number.
  uint32_t NewSector();
  // A directory extent at a new sector: "." and ".." then `records`, packed
  // without crossing sector boundaries. Returns its first sector.
  uint32_t AddDirectory(const std::vector<RecordFields>& records, uint32_t parent = 0,
                        uint32_t sectors = 1);
  // Writes `records` into the directory extent at `sector` (as AddDirectory).
  void WriteDirectory(uint32_t sector, const std::vector<RecordFields>& records, uint32_t parent,
                      uint32_t sectors = 1);
  // File data in new sectors.
  uint32_t AddData(const std::string& data);
  // Sets the primary descriptor's root record.
  void SetRoot(uint32_t extent, uint32_t length);
  Bytes& bytes() { return image_; }
  void Save(const std::string& path) const { WriteAll(path, image_); }

 private:
  Bytes image_;
};

// Patching an image a mastering tool made: the offset of the plain ISO 9660
// record whose identifier is `id` (0 when there is none), a little-endian
// 32-bit field, and a both-endian one set.
size_t FindRecord(const Bytes& image, const std::string& id);
uint32_t Le32(const Bytes& bytes, size_t at);
void PutBoth32(Bytes& bytes, size_t at, uint32_t value);

// A chain of `levels` nested directories "D" below the root.
MiniIso NestedIso(size_t levels);
// `levels` levels of directories, each holding `fan` records ("D0", "D1",
// ...) of the one directory of the next level: fan^levels entries if every
// reference were followed.
MiniIso SharedLevelsIso(int levels, int fan);

// An image the loader cannot read whole: its root holds OK.TXT and a
// folder FAR whose extent lies past the image's end (left out). Returns
// the bytes saved.
Bytes SaveCutIso(const std::string& path);

}  // namespace dravo::test
