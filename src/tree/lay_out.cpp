// Before any file data is placed: which directories Rock Ridge moves into
// the relocation folder, where every directory's extents go, the file
// serial numbers and the ISO 9660 path table of the hierarchy as written.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/errors.h"
#include "iso/identifiers.h"
#include "tree/identifiers.h"
#include "tree/image_context.h"
#include "tree/write_records.h"

namespace dravo {

using namespace writing;

namespace {

// ECMA-119 6.8.2.1: the ISO 9660 hierarchy has at most eight levels.
constexpr uint32_t kIsoLevels = 8;

// Sectors of a directory extent: records of the lengths added in order
// (none crossing a sector end), after "." and ".." of 34 bytes unless
// `dots` is 0.
class DirSectors {
 public:
  explicit DirSectors(uint32_t dots = 2) { Add(34, dots); }
  void Add(size_t len, uint32_t count) {
    for (uint32_t k = 0; k < count; ++k) {
      const size_t start = iso::PlaceDirectoryRecord(pos_, len, iso::SectorEnd::kMustNotBeReached);
      if (start != pos_) {
        pos_ = start;
        ++sectors_;
      }
      pos_ += len;
    }
  }
  uint32_t sectors() const { return sectors_; }

 private:
  size_t pos_ = 0;
  uint32_t sectors_ = 1;
};

size_t RecordLength(const std::string& id) {
  return iso::DirectoryRecordLength(id.size());
}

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
  // Views of the identifiers and names the tree and the layout hold.
  std::vector<std::string_view> proposed, names;
  for (DravoISONodeTree* dir : order) {
    const uint32_t here = level[dir];
    const std::vector<std::string>& ids = out.layout[dir].iso_ids;
    const auto& kids = dir->children();
    for (size_t i = 0; i < kids.size(); ++i) {
      if (!kids[i]->IsDirectory()) continue;
      auto* kid = static_cast<DravoISONodeTree*>(kids[i]);
      uint32_t next = here + 1;
      if (next >= kIsoLevels) {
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
  const std::vector<std::string>& root_ids = out.layout[&root].iso_ids;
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
  if (!out.rock_ridge) return;
  uint32_t next = 1;
  for (const DravoISONodeTree* dir : order) {
    out.layout[dir].serial = next++;
    for (const DravoISONodeObject* kid : dir->children()) next += !kid->IsDirectory();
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
      const std::vector<std::string>& ids = out.layout[item.dir].iso_ids;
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
    DirLayout& layout = out.layout[dir];
    layout.moved = false;
    layout.serial = 0;
    layout.iso_ids = IsoIdentifiers(*dir);
    if (joliet) layout.joliet_ids = JolietIdentifiers(*dir);
    const auto& kids = dir->children();
    for (auto it = kids.rbegin(); it != kids.rend(); ++it)
      if ((*it)->IsDirectory()) todo.push_back(static_cast<DravoISONodeTree*>(*it));
  }
  PlanRelocation(out, root, order);
  NumberEntries(out, order);
  out.continued.clear();
  Relocation& relocation = out.relocation;
  for (DravoISONodeTree* dir : order) {
    DirLayout& layout = out.layout[dir];
    // A file of several sections has one record per section.
    const auto& kids_here = dir->children();
    layout.rock_fields.clear();
    layout.long_links.clear();
    if (out.rock_ridge) {
      // The same records the writer makes: their continuation areas take
      // the same room wherever they are placed. A file of several sections
      // carries the fields in each of its records.
      RockAreas areas;
      DirSectors sectors(0);
      std::vector<uint8_t>& fields = layout.rock_fields;
      // Counts the record and keeps its fields.
      // Room for a record's fields each (more only for files of several
      // sections): given back once the directory is done.
      fields.reserve(iso::kMaxRecordBytes * (kids_here.size() + 2));
      auto add = [&](const uint8_t* record, size_t fixed) {
        const size_t len = record[iso::kDrLength];
        sectors.Add(len, 1);
        const size_t at = fields.size();
        fields.resize(at + 1 + (len - fixed));
        fields[at] = static_cast<uint8_t>(len - fixed);
        std::memcpy(fields.data() + at + 1, record + fixed, len - fixed);
      };
      uint8_t dot[256], dotdot[256], rec[256];
      const size_t dot_fixed =
          PutRecord(dot, 0, 0, dir->record_time(), iso::kFlagDirectory, 0, std::string(1, '\0'));
      PutRecord(dotdot, 0, 0, dir->record_time(), iso::kFlagDirectory, 0, std::string(1, '\1'));
      AddRockDots(out, dot, dotdot, *dir, areas);
      add(dot, dot_fixed);
      add(dotdot, dot_fixed);
      const bool folder_here = dir == &root && relocation.active();
      const std::vector<std::string>& ids = layout.iso_ids;
      uint32_t file_serial = layout.serial;
      for (size_t i = 0; i <= ids.size(); ++i) {
        if (folder_here && i == relocation.position) {
          PutFolderRecord(out, root, rec, areas);
          sectors.Add(rec[iso::kDrLength], 1);
        }
        if (i == ids.size()) break;
        const size_t area_bytes = areas.bytes.size();
        const iso::RockWriteInput in =
            ChildInput(out, *kids_here[i], file_serial += !kids_here[i]->IsDirectory());
        if (const size_t target = in.attributes.link_target.size();
            target > iso::kLibisofsLinkTarget)
          layout.long_links.emplace_back(i, target);
        for (uint32_t k = 0, records = kids_here[i]->RecordCount(); k < records; ++k) {
          const size_t fixed = PutRecord(rec, 0, 0, dir->record_time(), 0, 0, ids[i]);
          AddRockFields(rec, in, areas);
          add(rec, fixed);
        }
        if (areas.bytes.size() != area_bytes && !kids_here[i]->IsDirectory())
          out.continued.insert(kids_here[i]);
      }
      layout.rock_sectors = areas.sectors();
      layout.iso_sectors = sectors.sectors();
      // The continuation areas' CE fields and the relocation's CL and PL
      // fields name blocks not yet placed: the writer encodes those
      // directories' fields again.
      if (areas.bytes.empty() && !relocation.active()) {
        fields.shrink_to_fit();
      } else {
        fields = std::vector<uint8_t>();
        layout.long_links.clear();
      }
    } else {
      DirSectors sectors;
      const std::vector<std::string>& iso_ids = layout.iso_ids;
      for (size_t i = 0; i < iso_ids.size(); ++i)
        sectors.Add(RecordLength(iso_ids[i]), kids_here[i]->RecordCount());
      layout.iso_sectors = sectors.sectors();
    }
    if (joliet) {
      DirSectors sectors;
      const std::vector<std::string>& joliet_ids = layout.joliet_ids;
      for (size_t i = 0; i < joliet_ids.size(); ++i)
        if (InJolietTree(*kids_here[i]))
          sectors.Add(RecordLength(joliet_ids[i]), kids_here[i]->RecordCount());
      layout.joliet_sectors = sectors.sectors();
    }
  }
  if (relocation.active()) {
    DirBuffer folder;
    RockAreas areas;
    PutFolderRecords(out, root, folder, areas);
    relocation.layout.iso_sectors = folder.sectors();
    relocation.layout.rock_sectors = areas.sectors();
  }
  // Each hierarchy's directories in one run, in the order readers go
  // through them: a reader that streams the image in extent order
  // (libarchive) reads a directory only when it lies after its parent, and
  // a save in place would otherwise scatter them over the old file's holes.
  std::vector<DirLayout*> run;
  if (!relocation.active()) {
    for (DravoISONodeTree* dir : order) run.push_back(&out.layout[dir]);
  } else {
    // The ISO 9660 hierarchy depth first, the relocation folder and the
    // moved directories before the rest: libarchive joins a directory
    // moved from inside a moved one only while the outer one is not yet
    // joined to its place.
    run = {&out.layout[&root], &relocation.layout};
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
      run.push_back(&out.layout[dir]);
      push_children(*dir);
    }
  }
  DravoISOMemMgr& map = out.Map();
  uint64_t iso_total = 0, joliet_total = 0;
  for (const DirLayout* l : run) iso_total += uint64_t{l->iso_sectors} + l->rock_sectors;
  if (joliet)
    for (DravoISONodeTree* dir : order) joliet_total += out.layout[dir].joliet_sectors;
  if (iso_total > map.capacity() || joliet_total > map.capacity()) return kNoSpace;
  uint32_t at = 0;
  ExtentId extent = kNoExtent;
  if (map.Allocate(static_cast<uint32_t>(iso_total), nullptr, &at) != 0) return kNoSpace;
  const uint32_t iso_root = at;
  for (DirLayout* l : run) {
    l->iso_start = at;
    at += l->iso_sectors + l->rock_sectors;
  }
  relocation.data_floor = relocation.active() ? at : 0;
  out.directories_end = at;
  if (joliet) {
    // libarchive takes the Joliet tree, and no Rock Ridge, when its root
    // lies before the ISO 9660 one (as a save in place could put it, in a
    // hole of the old image).
    if (AllocateFrom(map, static_cast<uint32_t>(joliet_total), iso_root, &extent, &at) != 0)
      return kNoSpace;
    for (DravoISONodeTree* dir : order) {
      DirLayout& l = out.layout[dir];
      l.joliet_start = at;
      at += l.joliet_sectors;
    }
  }
  CollectIsoPathRecords(out, root);
  return kOk;
}

}  // namespace dravo
