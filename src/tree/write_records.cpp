// Directory and path table records of an image being written, and the
// Rock Ridge fields they carry.
#include "tree/write_records.h"

#include <sys/stat.h>

#include <algorithm>
#include <iterator>

#include "tree/image_context.h"

namespace dravo::writing {

// Fills a directory record; returns its length. The identifier gets a pad
// byte when its length is even.
size_t PutRecord(uint8_t* r, uint32_t extent, uint32_t length, const uint8_t time[6], uint8_t flags,
                 uint8_t ext_attr, const std::string& id) {
  const size_t len = iso::DirectoryRecordLength(id.size());
  // The fixed part whole (a constant size: no call), then the identifier
  // and its pad byte.
  std::memset(r, 0, iso::kDrId);
  r[len - 1] = 0;
  r[iso::kDrLength] = static_cast<uint8_t>(len);
  r[iso::kDrExtAttrLength] = ext_attr;
  iso::PutBoth32(r + iso::kDrExtent, extent);
  iso::PutBoth32(r + iso::kDrDataLength, length);
  std::memcpy(r + iso::kDrRecordingTime, time, 6);
  r[iso::kDrFileFlags] = flags;
  iso::PutBoth16(r + iso::kDrVolumeSequence, 1);
  r[iso::kDrIdLength] = static_cast<uint8_t>(id.size());
  std::memcpy(r + iso::kDrId, id.data(), id.size());
  return len;
}

int AllocateFrom(DravoISOMemMgr& map, uint32_t sectors, uint32_t floor, ExtentId* id,
                 uint32_t* start) {
  if (int rc = map.Allocate(sectors, id, start); rc != 0 || *start >= floor) return rc;
  map.Release(*id);
  *start = map.EndOfUsed();
  return map.Reserve(*start, sectors, true, id);
}

std::vector<uint8_t> PathRecord(const std::string& id, uint16_t parent) {
  std::vector<uint8_t> r(iso::PathTableRecordLength(id.size()), 0);
  r[iso::kPtIdLength] = static_cast<uint8_t>(id.size());
  iso::PutLe16(r.data() + iso::kPtParent, parent);
  std::memcpy(r.data() + iso::kPtId, id.data(), id.size());
  return r;
}

// The POSIX side of an entry as its Rock Ridge fields give it: what the
// image said of it, else what its local file says (stat), else a folder
// 0755 or a file 0644 of its record time.
iso::PosixAttributes PosixOf(const DravoISONodeObject& e) {
  iso::PosixAttributes a;
  if (const iso::PosixAttributes* known = e.posix()) {
    a = *known;
  } else {
    // A link was followed when it was added: the file it leads to is what
    // the entry holds.
    struct stat st;
    if (e.FromLocalFile() && !e.local_path().empty() && ::stat(e.local_path().c_str(), &st) == 0 &&
        (S_ISDIR(st.st_mode) == e.IsDirectory())) {
      a = PosixFromStat(st);
    } else {
      a.mode = e.IsDirectory() ? 040755 : 0100644;
      a.nlink = 1;
      const int64_t t = e.ModificationTime();
      a.times[iso::kTimeModify] = a.times[iso::kTimeAccess] = a.times[iso::kTimeAttributes] = t;
    }
    a.time_flags = (1 << iso::kTimeModify) | (1 << iso::kTimeAccess) | (1 << iso::kTimeAttributes);
  }
  if (a.time_flags == 0) {
    a.times[iso::kTimeModify] = e.ModificationTime();
    a.time_flags = 1 << iso::kTimeModify;
  }
  a.fields = static_cast<uint16_t>(a.fields & ~(iso::kFieldCl | iso::kFieldPl | iso::kFieldRe));
  // The type follows the entry: a loaded link written as a file keeps no
  // target, and a file's data stays what the tree holds.
  const uint32_t type = a.mode & 0170000;
  if (e.IsDirectory()) {
    a.mode = (a.mode & 07777) | 040000;
    // POSIX: "." and the parent's entry, and each subfolder's "..".
    uint32_t links = 2;
    for (const DravoISONodeObject* child : static_cast<const DravoISONodeTree&>(e).children())
      links += child->IsDirectory();
    a.nlink = links;
  } else if (type == 0120000 ? a.link_target.empty() || e.data_length() != 0 : type == 040000) {
    a.mode = (a.mode & 07777) | 0100000;
  }
  if ((a.mode & 0170000) != 0120000) a.link_target.clear();
  if (a.nlink == 0) a.nlink = 1;
  return a;
}

bool InJolietTree(const DravoISONodeObject& e) {
  if (!e.context()->joliet_omits_links || e.IsDirectory()) return true;
  const iso::PosixAttributes* a = e.posix();
  return !a || (a->mode & 0170000) != 0120000;
}

// Appends the Rock Ridge fields of `in` to the record at `record` (whose
// identifier is already in place) and returns its new length.
size_t AddRockFields(uint8_t* record, const iso::RockWriteInput& in, RockAreas& areas) {
  size_t len = record[iso::kDrLength];
  const size_t used = areas.bytes.size();
  len += areas.encoder.Encode(in, iso::RockRoom(record[iso::kDrIdLength]),
                              areas.first_sector + static_cast<uint32_t>(used / kSector),
                              static_cast<uint32_t>(used % kSector), record + len, areas.bytes);
  if (len & 1) record[len++] = 0;  // ECMA-119 9.1.13: records are of even length
  record[iso::kDrLength] = static_cast<uint8_t>(len);
  return len;
}

namespace {

// RockInput with the entry's PX file serial number (0: none given).
iso::RockWriteInput RockInputOf(const DravoOuputControl& out, const DravoISONodeObject& e,
                                bool named, uint32_t serial) {
  iso::RockWriteInput in;
  in.attributes = PosixOf(e);
  if (serial != 0) in.attributes.serial = serial;
  // The relocation folder is one more subfolder of the root.
  if (e.parent() == nullptr && out.relocation.active()) ++in.attributes.nlink;
  if (named) in.name = e.name();
  return in;
}

}  // namespace

iso::RockWriteInput RockInput(const DravoOuputControl& out, const DravoISONodeObject& e,
                              bool named) {
  const auto it = out.layout.find(&e);
  return RockInputOf(out, e, named, it == out.layout.end() ? 0 : it->second.serial);
}

// The layout of `e` when it is a directory moved into the relocation folder.
const DirLayout* MovedLayout(const DravoOuputControl& out, const DravoISONodeObject& e) {
  if (!e.IsDirectory()) return nullptr;
  const auto it = out.layout.find(&e);
  return it != out.layout.end() && it->second.moved ? &it->second : nullptr;
}

uint32_t IsoStart(const DravoOuputControl& out, const DravoISONodeObject& dir) {
  const auto it = out.layout.find(&dir);
  return it == out.layout.end() ? 0 : it->second.iso_start;
}

// The fields of a child's record in its parent: a moved directory's is a
// placeholder whose CL leads to where it was moved (RRIP 4.1.5.1).
iso::RockWriteInput ChildInput(const DravoOuputControl& out, const DravoISONodeObject& child,
                               uint32_t file_serial) {
  if (!child.IsDirectory()) return RockInputOf(out, child, true, file_serial);
  const auto it = out.layout.find(&child);
  if (it == out.layout.end()) return RockInputOf(out, child, true, 0);
  const DirLayout& l = it->second;
  iso::RockWriteInput in = RockInputOf(out, child, true, l.serial);
  if (l.moved) {
    in.attributes.fields |= iso::kFieldCl;
    in.child_link = l.iso_start;
  }
  return in;
}

// The relocation folder: a plain folder (0755) with the root's times.
iso::RockWriteInput FolderInput(const DravoOuputControl& out, const DravoISONodeTree& root,
                                bool named) {
  const iso::PosixAttributes of_root = PosixOf(root);
  iso::RockWriteInput in;
  in.attributes.mode = 040755;
  in.attributes.nlink = 2 + static_cast<uint32_t>(out.relocation.moved.size());
  in.attributes.serial = out.relocation.serial;
  in.attributes.time_flags = of_root.time_flags;
  std::copy(std::begin(of_root.times), std::end(of_root.times), std::begin(in.attributes.times));
  if (named) in.name = out.relocation.name;
  return in;
}

// The Rock Ridge fields of a directory's "." and ".." records; a moved
// directory's ".." leads to the relocation folder and its PL to its parent
// (RRIP 4.1.5.2).
void AddRockDots(const DravoOuputControl& out, uint8_t* dot, uint8_t* dotdot,
                 const DravoISONodeTree& dir, RockAreas& areas) {
  iso::RockWriteInput own = RockInput(out, dir, false);
  own.root_dot = dir.parent() == nullptr;
  AddRockFields(dot, own, areas);
  const DravoISONodeObject& up = dir.parent() ? *dir.parent() : dir;
  iso::RockWriteInput above = RockInput(out, up, false);
  if (MovedLayout(out, dir)) {
    above.attributes.fields |= iso::kFieldPl;
    above.parent_link = IsoStart(out, up);
  }
  AddRockFields(dotdot, above, areas);
}

// The root's record of the relocation folder.
void PutFolderRecord(const DravoOuputControl& out, const DravoISONodeTree& root, uint8_t* record,
                     RockAreas& areas) {
  const DirLayout& l = out.relocation.layout;
  PutRecord(record, l.iso_start, l.iso_sectors * kSector, root.record_time(), iso::kFlagDirectory,
            0, out.relocation.id);
  AddRockFields(record, FolderInput(out, root, true), areas);
}

// The relocation folder's extent: "." and ".." (the root) and the moved
// directories' records, each marked RE (RRIP 4.1.5.3).
void PutFolderRecords(const DravoOuputControl& out, const DravoISONodeTree& root, DirBuffer& dir,
                      RockAreas& areas) {
  const Relocation& r = out.relocation;
  const auto top = out.layout.find(&root);
  static const DirLayout kNone;
  const DirLayout& above = top == out.layout.end() ? kNone : top->second;
  uint8_t record[256];
  PutRecord(record, r.layout.iso_start, r.layout.iso_sectors * kSector, root.record_time(),
            iso::kFlagDirectory, 0, std::string(1, '\0'));
  iso::RockWriteInput own = FolderInput(out, root, false);
  AddRockFields(record, own, areas);
  dir.Append(record);
  PutRecord(record, above.iso_start, above.iso_sectors * kSector, root.record_time(),
            iso::kFlagDirectory, 0, std::string(1, '\1'));
  AddRockFields(record, RockInput(out, root, false), areas);
  dir.Append(record);
  for (size_t i = 0; i < r.moved.size(); ++i) {
    const DravoISONodeTree& moved = *r.moved[i];
    const auto found = out.layout.find(&moved);
    const DirLayout& l = found == out.layout.end() ? kNone : found->second;
    PutRecord(record, l.iso_start, l.iso_sectors * kSector, moved.record_time(),
              iso::kFlagDirectory, 0, r.moved_ids[i]);
    iso::RockWriteInput in = RockInput(out, moved, true);
    in.attributes.fields |= iso::kFieldRe;
    AddRockFields(record, in, areas);
    dir.Append(record);
  }
}

}  // namespace dravo::writing
