// Entries writing themselves into an image being saved: directory records
// of the ISO 9660 and Joliet hierarchies (ECMA-119 9.1), file data, and the
// path table records (9.4) collected on the way.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/errors.h"
#include "base/file_io.h"
#include "iso/identifiers.h"
#include "iso/iso9660.h"
#include "iso/rock_ridge.h"
#include "tree/directory.h"
#include "tree/file_entry.h"
#include "tree/identifiers.h"
#include "tree/image_context.h"
#include "tree/output_control.h"
#include "tree/read_ahead.h"

namespace dravo {

namespace {

constexpr uint32_t kSector = iso::kSectorBytes;

// An entry without a name cannot be written (ECMA-119 9.1.11 needs at
// least one identifier byte); the root's name is the volume label.
int EmptyName(const DravoISONodeObject& entry) {
  SetFailureText(entry.parent() ? EntryPath(*entry.parent()) + ": an entry in it has an empty name"
                                : std::string("the volume label is empty"));
  return kEmptyName;
}

// Fills a directory record; returns its length. The identifier gets a pad
// byte when its length is even.
size_t PutRecord(uint8_t* r, uint32_t extent, uint32_t length, const uint8_t time[6], uint8_t flags,
                 uint8_t ext_attr, const std::string& id) {
  const size_t len = iso::DirectoryRecordLength(id.size());
  std::memset(r, 0, len);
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

std::vector<uint8_t> PathRecord(const std::string& id, uint16_t parent) {
  std::vector<uint8_t> r(iso::PathTableRecordLength(id.size()), 0);
  r[iso::kPtIdLength] = static_cast<uint8_t>(id.size());
  iso::PutLe16(r.data() + iso::kPtParent, parent);
  std::memcpy(r.data() + iso::kPtId, id.data(), id.size());
  return r;
}

// A directory's extent being assembled: records never cross a sector end,
// and one that would reach it moves to the next sector.
struct DirBuffer {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(kSector, 0);
  size_t pos = 0;

  void Append(const uint8_t* record) {
    const size_t len = record[iso::kDrLength];
    const size_t start = iso::PlaceDirectoryRecord(pos, len, iso::SectorEnd::kMustNotBeReached);
    if (start != pos) {
      pos = start;
      bytes.resize(bytes.size() + kSector, 0);
    }
    std::memcpy(bytes.data() + pos, record, len);
    pos += len;
  }
  uint32_t sectors() const { return static_cast<uint32_t>(bytes.size() / kSector); }
};

uint32_t SectorsFor(uint64_t bytes) {
  return static_cast<uint32_t>((bytes + kSector - 1) / kSector);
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
      a.mode = st.st_mode;
      a.nlink = static_cast<uint32_t>(st.st_nlink);
      a.uid = st.st_uid;
      a.gid = st.st_gid;
      a.serial = static_cast<uint32_t>(st.st_ino);
      // The modification time for all three: reading or touching the
      // sources does not change the image (reproducible builds).
      a.times[iso::kTimeModify] = a.times[iso::kTimeAccess] = a.times[iso::kTimeAttributes] =
          st.st_mtime;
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

// The continuation areas of one directory's records, in the sectors after
// its extent, filled in the order its records are written.
struct RockAreas {
  uint32_t first_sector = 0;
  std::vector<uint8_t> bytes;
  uint32_t sectors() const { return SectorsFor(bytes.size()); }
};

// Appends the Rock Ridge fields of `in` to the record at `record` (whose
// identifier is already in place) and returns its new length.
size_t AddRockFields(uint8_t* record, const iso::RockWriteInput& in, RockAreas& areas) {
  size_t len = record[iso::kDrLength];
  const size_t used = areas.bytes.size();
  const iso::RockFields f =
      iso::EncodeRockFields(in, iso::RockRoom(record[iso::kDrIdLength]),
                            areas.first_sector + static_cast<uint32_t>(used / kSector),
                            static_cast<uint32_t>(used % kSector));
  std::memcpy(record + len, f.in_record.data(), f.in_record.size());
  len += f.in_record.size();
  if (len & 1) record[len++] = 0;  // ECMA-119 9.1.13: records are of even length
  record[iso::kDrLength] = static_cast<uint8_t>(len);
  areas.bytes.insert(areas.bytes.end(), f.continuation.begin(), f.continuation.end());
  return len;
}

iso::RockWriteInput RockInput(const DravoOuputControl& out, const DravoISONodeObject& e,
                              bool named) {
  iso::RockWriteInput in;
  in.attributes = PosixOf(e);
  if (const auto serial = out.rock_serials.find(&e); serial != out.rock_serials.end())
    in.attributes.serial = serial->second;
  // The relocation folder is one more subfolder of the root.
  if (e.parent() == nullptr && out.relocation.active()) ++in.attributes.nlink;
  if (named) in.name = e.name();
  return in;
}

// ECMA-119 6.8.2.1: the ISO 9660 hierarchy has at most eight levels.
constexpr uint32_t kIsoLevels = 8;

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
iso::RockWriteInput ChildInput(const DravoOuputControl& out, const DravoISONodeObject& child) {
  iso::RockWriteInput in = RockInput(out, child, true);
  if (const DirLayout* moved = MovedLayout(out, child)) {
    in.attributes.fields |= iso::kFieldCl;
    in.child_link = moved->iso_start;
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
  const DirLayout above = top == out.layout.end() ? DirLayout() : top->second;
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
    const DirLayout l = found == out.layout.end() ? DirLayout() : found->second;
    PutRecord(record, l.iso_start, l.iso_sectors * kSector, moved.record_time(),
              iso::kFlagDirectory, 0, r.moved_ids[i]);
    iso::RockWriteInput in = RockInput(out, moved, true);
    in.attributes.fields |= iso::kFieldRe;
    AddRockFields(record, in, areas);
    dir.Append(record);
  }
}

}  // namespace

namespace {

// Sectors of a directory extent holding "." and ".." and records of the
// given lengths (none crossing a sector end).
uint32_t DirSectors(const std::vector<size_t>& record_lengths) {
  size_t pos = 0;
  uint32_t sectors = 1;
  for (size_t len : record_lengths) {
    const size_t start = iso::PlaceDirectoryRecord(pos, len, iso::SectorEnd::kMustNotBeReached);
    if (start != pos) {
      pos = start;
      ++sectors;
    }
    pos += len;
  }
  return sectors;
}

size_t RecordLength(const std::string& id) {
  return iso::DirectoryRecordLength(id.size());
}

}  // namespace

namespace {

// Decides which directories move into the relocation folder, its name and
// the identifiers there; `order` has every parent before its children.
void PlanRelocation(DravoOuputControl& out, DravoISONodeTree& root,
                    const std::vector<DravoISONodeTree*>& order) {
  Relocation& r = out.relocation;
  r = Relocation();
  if (!out.rock_ridge) return;
  // Levels counted from 0 for the root; a moved directory stands in the
  // folder, on the third level.
  std::unordered_map<const DravoISONodeTree*, uint32_t> level{{&root, 0}};
  std::vector<std::string> proposed, names;
  for (DravoISONodeTree* dir : order) {
    const uint32_t here = level[dir];
    std::vector<std::string> ids;
    const auto& kids = dir->children();
    for (size_t i = 0; i < kids.size(); ++i) {
      if (!kids[i]->IsDirectory()) continue;
      auto* kid = static_cast<DravoISONodeTree*>(kids[i]);
      uint32_t next = here + 1;
      if (next >= kIsoLevels) {
        if (ids.empty()) ids = IsoIdentifiers(*dir);
        out.layout[kid].moved = true;
        r.moved.push_back(kid);
        proposed.push_back(ids[i]);
        names.push_back(kid->name());
        next = 2;
      }
      level[kid] = next;
    }
  }
  if (r.moved.empty()) return;
  // "rr_moved" (RR_MOVED), as other writers name it; readers such as
  // libarchive know the folder by its Rock Ridge name, "rr_moved" or
  // ".rr_moved", the first of the two in the root. Another identifier, when
  // the root has that one, sorts before it.
  const std::vector<std::string> root_ids = IsoIdentifiers(root);
  auto id_taken = [&](const std::string& id) {
    return std::find(root_ids.begin(), root_ids.end(), id) != root_ids.end();
  };
  auto name_taken = [&](const std::string& name) {
    return std::any_of(root.children().begin(), root.children().end(),
                       [&](const DravoISONodeObject* kid) { return kid->name() == name; });
  };
  r.id = "RR_MOVED";
  for (unsigned n = 0; id_taken(r.id); ++n) {
    const std::string tag = std::to_string(n);
    r.id = std::string("RR_MOVED").substr(0, 8 - std::min<size_t>(7, tag.size())) + tag;
  }
  r.name = name_taken("rr_moved") ? ".rr_moved" : "rr_moved";
  for (unsigned n = 0; name_taken(r.name); ++n) r.name = "rr_moved" + std::to_string(n);
  // Directories of one name from different places get distinct identifiers;
  // the records go in identifier order (ECMA-119 9.3).
  const std::vector<std::string> ids =
      UniqueIsoIdentifiers(proposed, names, root.context()->long_iso_names == 1);
  std::vector<size_t> by_id(ids.size());
  for (size_t i = 0; i < by_id.size(); ++i) by_id[i] = i;
  std::stable_sort(by_id.begin(), by_id.end(), [&](size_t x, size_t y) { return ids[x] < ids[y]; });
  std::vector<DravoISONodeTree*> moved;
  for (size_t i : by_id) {
    moved.push_back(r.moved[i]);
    r.moved_ids.push_back(ids[i]);
  }
  r.moved = std::move(moved);
  r.position = 0;
  while (r.position < root_ids.size() && root_ids[r.position] < r.id) ++r.position;
}

// PX file serial numbers, one per entry of the image as written, in the
// order of `order` (every directory, parents first). Readers take entries
// of one number for hard links (libarchive extracts all but the first as
// links to it), so the numbers entries came with are not kept: local
// inodes may meet an older image's numbers, and RRIP 1.10 images have none.
void NumberEntries(DravoOuputControl& out, const std::vector<DravoISONodeTree*>& order) {
  out.rock_serials.clear();
  if (!out.rock_ridge) return;
  uint32_t next = 1;
  for (const DravoISONodeTree* dir : order) {
    if (out.rock_serials.emplace(dir, next).second) ++next;
    for (const DravoISONodeObject* kid : dir->children())
      if (!kid->IsDirectory()) out.rock_serials.emplace(kid, next++);
  }
  out.relocation.serial = next;
}

// The ISO 9660 path table records (ECMA-119 9.4) of the hierarchy as
// written: the relocation folder among the root's directories, moved
// directories under it. Depth first, so that the records of each level
// follow the order of their parents.
void CollectIsoPathRecords(DravoOuputControl& out, DravoISONodeTree& root) {
  const Relocation& r = out.relocation;
  PathLevels& levels = out.iso_path_levels;
  levels.clear();
  struct Item {
    DravoISONodeTree* dir;  // null: the relocation folder
    std::string id;
    uint32_t level;
    uint32_t parent;  // the parent's index in its level
  };
  std::vector<Item> todo{{&root, std::string(1, '\0'), 0, 1}};
  std::vector<Item> below;
  while (!todo.empty()) {
    Item item = std::move(todo.back());
    todo.pop_back();
    if (levels.size() <= item.level) levels.resize(item.level + 1);
    std::vector<uint8_t> record = PathRecord(item.id, static_cast<uint16_t>(item.parent));
    iso::PutLe32(record.data() + iso::kPtExtent,
                 item.dir ? IsoStart(out, *item.dir) : r.layout.iso_start);
    levels[item.level].push_back(std::move(record));
    const auto index = static_cast<uint32_t>(levels[item.level].size() - 1);
    below.clear();
    if (item.dir == nullptr) {
      for (size_t i = 0; i < r.moved.size(); ++i)
        below.push_back({r.moved[i], r.moved_ids[i], item.level + 1, index});
    } else {
      const bool folder_here = item.dir == &root && r.active();
      const std::vector<std::string> ids = IsoIdentifiers(*item.dir);
      const auto& kids = item.dir->children();
      for (size_t i = 0; i <= kids.size(); ++i) {
        if (folder_here && i == r.position) below.push_back({nullptr, r.id, item.level + 1, index});
        if (i == kids.size()) break;
        if (kids[i]->IsDirectory() && !MovedLayout(out, *kids[i]))
          below.push_back({static_cast<DravoISONodeTree*>(kids[i]), ids[i], item.level + 1, index});
      }
    }
    for (auto it = below.rbegin(); it != below.rend(); ++it) todo.push_back(std::move(*it));
  }
}

}  // namespace

int LayOutDirectories(DravoOuputControl& out, DravoISONodeTree& root) {
  const bool joliet = root.context()->joliet == 1;
  std::vector<DravoISONodeTree*> order;
  for (std::vector<DravoISONodeTree*> todo{&root}; !todo.empty();) {
    DravoISONodeTree* dir = todo.back();
    todo.pop_back();
    order.push_back(dir);
    out.layout[dir].moved = false;
    const auto& kids = dir->children();
    for (auto it = kids.rbegin(); it != kids.rend(); ++it)
      if ((*it)->IsDirectory()) todo.push_back(static_cast<DravoISONodeTree*>(*it));
  }
  PlanRelocation(out, root, order);
  NumberEntries(out, order);
  Relocation& relocation = out.relocation;
  for (DravoISONodeTree* dir : order) {
    DirLayout& layout = out.layout[dir];
    // A file of several sections has one record per section.
    std::vector<size_t> lengths;
    const auto& kids_here = dir->children();
    if (out.rock_ridge) {
      // The same records the writer makes, measured: their continuation
      // areas take the same room wherever they are placed. A file of
      // several sections carries the fields in each of its records.
      RockAreas areas;
      uint8_t dot[256], dotdot[256], rec[256];
      PutRecord(dot, 0, 0, dir->record_time(), iso::kFlagDirectory, 0, std::string(1, '\0'));
      PutRecord(dotdot, 0, 0, dir->record_time(), iso::kFlagDirectory, 0, std::string(1, '\1'));
      AddRockDots(out, dot, dotdot, *dir, areas);
      lengths = {dot[iso::kDrLength], dotdot[iso::kDrLength]};
      const bool folder_here = dir == &root && relocation.active();
      const std::vector<std::string> ids = IsoIdentifiers(*dir);
      for (size_t i = 0; i <= ids.size(); ++i) {
        if (folder_here && i == relocation.position) {
          PutFolderRecord(out, root, rec, areas);
          lengths.push_back(rec[iso::kDrLength]);
        }
        if (i == ids.size()) break;
        for (uint32_t k = 0; k < kids_here[i]->RecordCount(); ++k) {
          PutRecord(rec, 0, 0, dir->record_time(), 0, 0, ids[i]);
          lengths.push_back(AddRockFields(rec, ChildInput(out, *kids_here[i]), areas));
        }
      }
      layout.rock_sectors = areas.sectors();
    } else {
      lengths = {34, 34};
      const std::vector<std::string> iso_ids = IsoIdentifiers(*dir);
      for (size_t i = 0; i < iso_ids.size(); ++i)
        lengths.insert(lengths.end(), kids_here[i]->RecordCount(), RecordLength(iso_ids[i]));
    }
    layout.iso_sectors = DirSectors(lengths);
    if (joliet) {
      lengths = {34, 34};
      const std::vector<std::string> joliet_ids = JolietIdentifiers(*dir);
      for (size_t i = 0; i < joliet_ids.size(); ++i)
        lengths.insert(lengths.end(), kids_here[i]->RecordCount(), RecordLength(joliet_ids[i]));
      layout.joliet_sectors = DirSectors(lengths);
    }
  }
  if (relocation.active()) {
    DirBuffer folder;
    RockAreas areas;
    PutFolderRecords(out, root, folder, areas);
    relocation.layout.iso_sectors = folder.sectors();
    relocation.layout.rock_sectors = areas.sectors();
  }
  DravoISOMemMgr& map = out.Map();
  auto allocate = [&map](DirLayout& l) {
    return map.Allocate(l.iso_sectors + l.rock_sectors, nullptr, &l.iso_start) == 0;
  };
  if (!relocation.active()) {
    for (DravoISONodeTree* dir : order)
      if (!allocate(out.layout[dir])) return kNoSpace;
  } else {
    // The ISO 9660 hierarchy depth first, the relocation folder and the
    // moved directories before the rest: libarchive, reading in extent
    // order, joins a directory moved from inside a moved one only while
    // the outer one is not yet joined to its place.
    if (!allocate(out.layout[&root]) || !allocate(relocation.layout)) return kNoSpace;
    std::vector<DravoISONodeTree*> todo;
    auto push_children = [&](const DravoISONodeTree& dir) {
      const auto& kids = dir.children();
      for (auto it = kids.rbegin(); it != kids.rend(); ++it)
        if ((*it)->IsDirectory() && !MovedLayout(out, **it))
          todo.push_back(static_cast<DravoISONodeTree*>(*it));
    };
    push_children(root);
    todo.insert(todo.end(), relocation.moved.rbegin(), relocation.moved.rend());
    while (!todo.empty()) {
      DravoISONodeTree* dir = todo.back();
      todo.pop_back();
      if (!allocate(out.layout[dir])) return kNoSpace;
      push_children(*dir);
    }
  }
  if (joliet)
    for (DravoISONodeTree* dir : order) {
      DirLayout& l = out.layout[dir];
      if (map.Allocate(l.joliet_sectors, nullptr, &l.joliet_start) != 0) return kNoSpace;
    }
  CollectIsoPathRecords(out, root);
  return kOk;
}

int DravoISONodeTree::WriteToImage(DravoOuputControl& out, uint8_t* iso_record,
                                   uint8_t* joliet_record, const std::string& iso_id,
                                   const std::string& joliet_id) {
  if (name_.empty()) return EmptyName(*this);
  const bool joliet = context_->joliet == 1;
  ParentDirControl* parent = out.CurrentParent();
  const bool is_root = parent == nullptr;
  auto found = out.layout.find(this);
  if (found == out.layout.end()) return kFailed;
  const DirLayout layout = found->second;
  ParentDirControl context;
  context.level = is_root ? 0 : parent->level + 1;

  // Joliet path table records, before the children's; the ISO 9660 ones
  // were collected with the layout.
  const std::string root_id(1, '\0');
  if (joliet) {
    PathLevels& levels = out.joliet_path_levels;
    if (levels.size() <= context.level) levels.resize(context.level + 1);
    std::vector<uint8_t> record = PathRecord(
        is_root ? root_id : joliet_id, static_cast<uint16_t>(is_root ? 1 : parent->joliet_index));
    iso::PutLe32(record.data() + iso::kPtExtent, layout.joliet_start);
    levels[context.level].push_back(std::move(record));
    context.joliet_index = static_cast<uint32_t>(levels[context.level].size() - 1);
  }

  // "." is this directory, ".." its parent (the root's own "." for the root);
  // in the ISO 9660 tree a moved directory's parent is the relocation folder.
  const Relocation& relocation = out.relocation;
  DirBuffer iso_dir, joliet_dir;
  RockAreas rock;
  rock.first_sector = layout.iso_start + layout.iso_sectors;
  auto put_dots = [&](DirBuffer& dir, bool joliet_tree) {
    const DirLayout& own = layout;
    const DravoISONodeObject* up = is_root ? this : parent_;
    const DirLayout& above = is_root                        ? layout
                             : layout.moved && !joliet_tree ? relocation.layout
                                                            : out.layout[up];
    const DravoISONodeObject* above_entry = up;
    if (layout.moved && !joliet_tree)
      while (above_entry->parent() != nullptr) above_entry = above_entry->parent();
    uint8_t dot[256], dotdot[256];
    PutRecord(dot, joliet_tree ? own.joliet_start : own.iso_start,
              (joliet_tree ? own.joliet_sectors : own.iso_sectors) * kSector, record_time_,
              iso::kFlagDirectory, 0, root_id);
    PutRecord(dotdot, joliet_tree ? above.joliet_start : above.iso_start,
              (joliet_tree ? above.joliet_sectors : above.iso_sectors) * kSector,
              above_entry->record_time(), iso::kFlagDirectory, 0, std::string(1, '\1'));
    if (out.rock_ridge && !joliet_tree) AddRockDots(out, dot, dotdot, *this, rock);
    dir.Append(dot);
    dir.Append(dotdot);
  };
  put_dots(iso_dir, false);
  if (joliet) put_dots(joliet_dir, true);

  const std::vector<std::string> iso_ids = IsoIdentifiers(*this);
  const std::vector<std::string> joliet_ids =
      joliet ? JolietIdentifiers(*this) : std::vector<std::string>(children_.size());
  out.PushParent(&context);
  int rc = kOk;
  std::vector<uint8_t> rec, jrec;
  const bool folder_here = is_root && relocation.active();
  for (size_t i = 0; i <= children_.size() && rc == kOk; ++i) {
    if (folder_here && i == relocation.position) {
      uint8_t folder[256];
      PutFolderRecord(out, *this, folder, rock);
      iso_dir.Append(folder);
    }
    if (i == children_.size()) break;
    DravoISONodeObject& child = *children_[i];
    const uint32_t records = child.RecordCount();
    rec.resize(size_t{256} * records);
    if (joliet) jrec.resize(rec.size());
    rc = child.WriteToImage(out, rec.data(), joliet ? jrec.data() : nullptr, iso_ids[i],
                            joliet_ids[i]);
    if (rc != kOk) break;
    // A moved directory leaves a placeholder: a record of no data, not
    // flagged a directory, that Rock Ridge leads on from (CL).
    if (MovedLayout(out, child)) PutRecord(rec.data(), 0, 0, child.record_time(), 0, 0, iso_ids[i]);
    for (size_t k = 0, at = 0, jat = 0; k < records; ++k) {
      uint8_t one[256];
      std::memcpy(one, rec.data() + at, rec[at]);
      at += rec[at];
      if (out.rock_ridge) AddRockFields(one, ChildInput(out, child), rock);
      iso_dir.Append(one);
      if (joliet) {
        joliet_dir.Append(jrec.data() + jat);
        jat += jrec[jat];
      }
    }
  }
  out.PopParent();
  if (rc != kOk) return rc;
  if (folder_here) {
    DirBuffer folder;
    RockAreas folder_rock;
    folder_rock.first_sector = relocation.layout.iso_start + relocation.layout.iso_sectors;
    PutFolderRecords(out, *this, folder, folder_rock);
    if (folder.sectors() != relocation.layout.iso_sectors ||
        folder_rock.sectors() != relocation.layout.rock_sectors)
      return kFailed;
    folder_rock.bytes.resize(size_t{relocation.layout.rock_sectors} * kSector, 0);
    folder.bytes.insert(folder.bytes.end(), folder_rock.bytes.begin(), folder_rock.bytes.end());
    if (out.WriteAt(folder.bytes.data(), uint64_t{relocation.layout.iso_start} * kSector,
                    folder.bytes.size()) != 0)
      return kFailed;
    out.AddProgress(relocation.layout.iso_sectors + relocation.layout.rock_sectors);
  }
  out.NotifyEntry(this);
  // The layout pass sized the extents with the same records.
  if (iso_dir.sectors() != layout.iso_sectors || rock.sectors() != layout.rock_sectors ||
      (joliet && joliet_dir.sectors() != layout.joliet_sectors))
    return kFailed;
  if (layout.rock_sectors != 0) {
    rock.bytes.resize(size_t{layout.rock_sectors} * kSector, 0);
    if (out.WriteAt(rock.bytes.data(), uint64_t{rock.first_sector} * kSector, rock.bytes.size()) !=
        0)
      return kFailed;
    out.AddProgress(layout.rock_sectors);
  }
  if (out.WriteAt(iso_dir.bytes.data(), uint64_t{layout.iso_start} * kSector,
                  iso_dir.bytes.size()) != 0)
    return kFailed;
  out.AddProgress(layout.iso_sectors);
  if (joliet) {
    if (out.WriteAt(joliet_dir.bytes.data(), uint64_t{layout.joliet_start} * kSector,
                    joliet_dir.bytes.size()) != 0)
      return kFailed;
    out.AddProgress(layout.joliet_sectors);
  }
  PutRecord(iso_record, layout.iso_start, layout.iso_sectors * kSector, record_time_,
            iso::kFlagDirectory, 0, is_root ? root_id : iso_id);
  if (joliet && joliet_record)
    PutRecord(joliet_record, layout.joliet_start, layout.joliet_sectors * kSector, record_time_,
              iso::kFlagDirectory, 0, is_root ? root_id : joliet_id);
  return kOk;
}

int DravoISONodeFile::WriteToImage(DravoOuputControl& out, uint8_t* iso_record,
                                   uint8_t* joliet_record, const std::string& iso_id,
                                   const std::string& joliet_id) {
  if (name_.empty()) return EmptyName(*this);
  ImageContext* c = context();
  DravoISOMemMgr& map = out.Map();
  // Where the file's sections lie in the output, in order.
  std::vector<FileSection> placed;
  uint8_t ext_attr = 0;
  std::vector<ExtentId> allocated;
  auto fail = [&](int code) {
    out.NotifyError(this, code);
    for (ExtentId e : allocated) map.Release(e);
    return code;
  };
  std::vector<uint8_t> buf;
  if (FromLocalFile()) {
    out.NotifyEntry(this);
    // Declared before the reader: closed only after its thread has ended.
    // O_NONBLOCK: whatever now stands at the path (a FIFO) must not block
    // the save; only a regular file is read.
    FileHandle in(::open(local_path().c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    const int fd = in.fd();
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) {
      SetFailureDetail(local_path(), errno);
      return fail(kCantLoadFile);
    }
    if (!S_ISREG(st.st_mode)) {
      SetFailureText(local_path() + ": not a regular file");
      return fail(kCantLoadFile);
    }
    const uint64_t length = static_cast<uint64_t>(st.st_size);
    // The directories were laid out for the size the file had when added.
    if (SectionCountFor(length) != RecordCount()) {
      SetFailureText(local_path() + ": its size changed across a 4 GiB section since it was added");
      return fail(kCantLoadFile);
    }
    uint32_t extent_start = 0;
    if (length > 0) {
      ExtentId id = kNoExtent;
      if (map.AllocateBytes(length, &id, &extent_start) != 0) return fail(kNoSpace);
      allocated.push_back(id);
      const uint64_t at = uint64_t{extent_start} * kSector;
      if (out.TakesKernelCopy(at, length)) {
        // Same chunks and progress as the buffered copy below, in the kernel.
        for (uint64_t done = 0; done < length;) {
          const size_t want = static_cast<size_t>(std::min<uint64_t>(kChunkBytes, length - done));
          const int rc = out.CopyIn(fd, done, at + done, want);
          if (rc == kReadFailed) SetFailureText(local_path() + ": read failed, or the file shrank");
          if (rc != 0) return fail(rc);
          out.AddProgress(SectorsFor(want));
          done += want;
        }
      } else {
        ReadAhead reader(
            length, kChunkBytes, [fd](uint64_t offset, size_t bytes, std::vector<uint8_t>& chunk) {
              chunk.resize(bytes);
              ssize_t got = ::pread(fd, chunk.data(), bytes, static_cast<off_t>(offset));
              return got == static_cast<ssize_t>(bytes) ? 0 : static_cast<int>(kReadFailed);
            });
        for (uint64_t done = 0; done < length;) {
          const size_t want = static_cast<size_t>(std::min<uint64_t>(kChunkBytes, length - done));
          const uint8_t* data = nullptr;
          int rc = reader.Next(&data);
          if (rc == 0 && out.WriteAt(data, at + done, want) != 0) rc = kFailed;
          if (rc == kReadFailed) SetFailureText(local_path() + ": read failed, or the file shrank");
          if (rc != 0) return fail(rc);
          reader.Done();
          out.AddProgress(SectorsFor(want));
          done += want;
        }
      }
    }
    // One run of sectors, recorded in sections of at most kMaxSectionBytes,
    // each but the last a whole number of sectors (ECMA-119 6.5.1).
    uint64_t left = length;
    uint32_t start = extent_start;
    do {
      const uint32_t part = static_cast<uint32_t>(std::min<uint64_t>(left, iso::kMaxSectionBytes));
      placed.push_back({start, part});
      start += iso::kMaxSectionBytes / kSector;
      left -= part;
    } while (left > 0);
  } else if (out.copy_all) {
    out.NotifyEntry(this);
    ext_attr = ext_attr_length_;
    FileSection single;
    for (const FileSection& section : ImageSections(single)) {
      uint32_t extent_start = 0;
      const uint32_t sectors = SectorsFor(section.length);
      if (sectors > 0) {
        ExtentId id = kNoExtent;
        if (map.Allocate(sectors, &id, &extent_start) != 0) return fail(kNoSpace);
        allocated.push_back(id);
        out.copied_extents.emplace(section.start, extent_start);
      }
      for (uint32_t done = 0; done < sectors;) {
        const uint32_t n = std::min<uint32_t>(64, sectors - done);
        const uint64_t at = uint64_t{extent_start + done} * kSector;
        if (out.ImageSectorsTakeKernelCopy(section.start + done, n, at)) {
          if (int rc = out.CopyImageSectors(section.start + done, n, at); rc != 0) return fail(rc);
        } else {
          if (int rc = c->ReadSectorsToBuffer(section.start + done, n, buf); rc != 0)
            return fail(rc);
          if (out.WriteAt(buf.data(), at, buf.size()) != 0) return fail(kFailed);
        }
        out.AddProgress(n);
        done += n;
      }
      placed.push_back({extent_start, section.length});
    }
  } else {
    ext_attr = ext_attr_length_;
    FileSection single;
    for (const FileSection& section : ImageSections(single)) {
      placed.push_back(section);
      out.AddProgress(SectorsFor(section.length));
    }
  }
  // All records but the last carry the multi-extent flag; an extended
  // attribute record stands before the first section only.
  size_t iso_at = 0, joliet_at = 0;
  for (size_t k = 0; k < placed.size(); ++k) {
    const uint32_t start = placed[k].length == 0 ? 0 : placed[k].start;
    const uint8_t flags = k + 1 < placed.size() ? iso::kFlagMultiExtent : 0;
    const uint8_t attr = k == 0 ? ext_attr : 0;
    iso_at +=
        PutRecord(iso_record + iso_at, start, placed[k].length, record_time_, flags, attr, iso_id);
    if (joliet_record)
      joliet_at += PutRecord(joliet_record + joliet_at, start, placed[k].length, record_time_,
                             flags, attr, joliet_id);
  }
  return kOk;
}

}  // namespace dravo
