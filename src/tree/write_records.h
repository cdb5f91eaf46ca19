// The pieces of the writer that lay out directories and write them share:
// directory and path table records, a directory extent being assembled,
// and the Rock Ridge fields of records (RRIP 1.12), with the relocation of
// deep directories (RRIP 4.1.5).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "iso/iso9660.h"
#include "iso/rock_ridge.h"
#include "iso/sector_map.h"
#include "tree/directory.h"
#include "tree/output_control.h"

namespace dravo::writing {

inline constexpr uint32_t kSector = iso::kSectorBytes;

// Fills a directory record; returns its length. The identifier gets a pad
// byte when its length is even.
size_t PutRecord(uint8_t* r, uint32_t extent, uint32_t length, const uint8_t time[6], uint8_t flags,
                 uint8_t ext_attr, const std::string& id);

// A path table record (ECMA-119 9.4) with its parent's directory number.
std::vector<uint8_t> PathRecord(const std::string& id, uint16_t parent);

// A directory's extent being assembled: records never cross a sector end,
// and one that would reach it moves to the next sector.
struct DirBuffer {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(kSector, 0);
  size_t pos = 0;

  void Append(const uint8_t* record) {
    const size_t len = record[iso::kDrLength];
    std::memcpy(Place(len), record, len);
  }
  // A record made of `plain` (a record without System Use bytes) and the
  // `n` bytes at `system_use`, which its length must have room for.
  void Append(const uint8_t* plain, const uint8_t* system_use, size_t n) {
    const size_t fixed = plain[iso::kDrLength];
    uint8_t* r = Place(fixed + n);
    std::memcpy(r, plain, fixed);
    std::memcpy(r + fixed, system_use, n);
    r[iso::kDrLength] = static_cast<uint8_t>(fixed + n);
  }
  uint32_t sectors() const { return static_cast<uint32_t>(bytes.size() / kSector); }

 private:
  // Room for the next record of `len` bytes.
  uint8_t* Place(size_t len) {
    const size_t start = iso::PlaceDirectoryRecord(pos, len, iso::SectorEnd::kMustNotBeReached);
    if (start != pos) {
      pos = start;
      bytes.resize(bytes.size() + kSector, 0);
    }
    uint8_t* r = bytes.data() + pos;
    pos += len;
    return r;
  }
};

// A new extent of `sectors` that starts at or after `floor`: where the map
// would put it when that is there, else at the map's open end.
int AllocateFrom(DravoISOMemMgr& map, uint32_t sectors, uint32_t floor, ExtentId* id,
                 uint32_t* start);

using iso::SectorsFor;

// The POSIX side of an entry as its Rock Ridge fields give it: what the
// image said of it, else what its local file says (stat), else a folder
// 0755 or a file 0644 of its record time.
iso::PosixAttributes PosixOf(const DravoISONodeObject& e);

// The continuation areas of one directory's records, in the sectors after
// its extent, filled in the order its records are written.
struct RockAreas {
  uint32_t first_sector = 0;
  std::vector<uint8_t> bytes;
  iso::RockEncoder encoder;
  uint32_t sectors() const { return SectorsFor(bytes.size()); }
};

// Appends the Rock Ridge fields of `in` to the record at `record` (whose
// identifier is already in place) and returns its new length.
size_t AddRockFields(uint8_t* record, const iso::RockWriteInput& in, RockAreas& areas);

// False for a symbolic link that the image's Joliet tree leaves out.
bool InJolietTree(const DravoISONodeObject& e);

// The fields of `e`'s own records (its name in the NM field when `named`).
iso::RockWriteInput RockInput(const DravoOuputControl& out, const DravoISONodeObject& e,
                              bool named);

// The layout of `e` when it is a directory moved into the relocation folder.
const DirLayout* MovedLayout(const DravoOuputControl& out, const DravoISONodeObject& e);

// Where the ISO 9660 extent of directory `dir` starts; 0 when not laid out.
uint32_t IsoStart(const DravoOuputControl& out, const DravoISONodeObject& dir);

// The fields of a child's record in its parent: a moved directory's is a
// placeholder whose CL leads to where it was moved (RRIP 4.1.5.1). A
// directory's serial number is in its layout; a file's, `file_serial`, is
// its parent's plus one for each file before it and itself.
iso::RockWriteInput ChildInput(const DravoOuputControl& out, const DravoISONodeObject& child,
                               uint32_t file_serial);

// The Rock Ridge fields of a directory's "." and ".." records; a moved
// directory's ".." leads to the relocation folder and its PL to its parent
// (RRIP 4.1.5.2).
void AddRockDots(const DravoOuputControl& out, uint8_t* dot, uint8_t* dotdot,
                 const DravoISONodeTree& dir, RockAreas& areas);

// The root's record of the relocation folder.
void PutFolderRecord(const DravoOuputControl& out, const DravoISONodeTree& root, uint8_t* record,
                     RockAreas& areas);

// The relocation folder's extent: "." and ".." (the root) and the moved
// directories' records, each marked RE (RRIP 4.1.5.3).
void PutFolderRecords(const DravoOuputControl& out, const DravoISONodeTree& root, DirBuffer& dir,
                      RockAreas& areas);

}  // namespace dravo::writing
