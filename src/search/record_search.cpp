#include "search/record_search.h"

#include <algorithm>
#include <new>
#include <unordered_set>
#include <utility>

#include "base/errors.h"
#include "containers/dravo_file.h"
#include "iso/iso9660.h"
#include "iso/rock_ridge.h"
#include "tree/directory.h"
#include "tree/entry.h"
#include "tree/image_context.h"
#include "tree/rock_loader.h"

namespace dravo {

namespace {

// Sectors of a directory's extent read at a time.
constexpr uint32_t kChunkSectors = 64;
constexpr size_t kNoMatch = SIZE_MAX;

struct Extent {
  uint32_t start;
  uint32_t count;
};

// A directory whose records are still to be read.
struct PendingDir {
  std::string location;  // its path, the location of its children
  uint32_t start;
  uint32_t sectors;
  size_t depth;  // 1 for the root, as the loader's stack of directories counts
  size_t match;  // its own match, whose size follows from its children
};

// Sorts by start sector, 11 bits at a time and only as many times as the
// largest start needs (extents of one start stay in their order).
void SortByStart(std::vector<Extent>& extents) {
  constexpr int kBits = 11;
  uint32_t largest = 0;
  for (const Extent& e : extents) largest = std::max(largest, e.start);
  std::vector<Extent> other(extents.size());
  std::vector<uint32_t> counts(size_t{1} << kBits);
  for (int shift = 0; shift < 32 && (shift == 0 || (largest >> shift) != 0); shift += kBits) {
    std::fill(counts.begin(), counts.end(), 0);
    const uint32_t mask = (1u << kBits) - 1;
    for (const Extent& e : extents) ++counts[(e.start >> shift) & mask];
    uint32_t at = 0;
    for (uint32_t& c : counts) at += std::exchange(c, at);
    for (const Extent& e : extents) other[counts[(e.start >> shift) & mask]++] = e;
    extents.swap(other);
  }
}

class RecordWalk {
 public:
  RecordWalk(ImageContext& image, int joliet_names, const SearchCriteria& criteria,
             std::vector<RecordMatch>& matches)
      : image_(image),
        joliet_(joliet_names),
        criteria_(criteria),
        pattern_(criteria.name_pattern),
        matches_(matches),
        rock_(&image) {
    const uint64_t file_size = image.ImageFile() ? image.ImageFile()->file_size() : 0;
    entries_left_ = file_size / iso::kDrMinLength + 1024;
    image_sectors_ = file_size / iso::kSectorBytes;
    capacity_ = image.sector_map.capacity();
    total_ = image.total_sectors.load();
    // What the open reserved (the system area and the descriptors) comes
    // first, below every entry's extent.
    for (const SectorExtent& e : image.sector_map.Snapshot())
      if (e.used) extents_.push_back({e.start, e.count});
  }

  // Null when the whole tree was walked; else why the loader is needed.
  const char* Run(const uint8_t* root_record, const std::atomic<uint8_t>* stop, bool* cancelled);

 private:
  // The root's record as the loader takes it from a descriptor.
  const char* TakeRoot(const uint8_t* record, PendingDir* root);
  // Counts an entry's extent of `bytes` from `start`, as its load
  // reserves and counts it.
  const char* TakeExtent(uint32_t start, uint64_t bytes);
  // Reads the directory's extent a chunk at a time, up to the first sector
  // after its first that holds no record, and takes its records.
  const char* WalkDirectory(const PendingDir& dir, std::vector<PendingDir>& subdirs);
  const char* Child(const PendingDir& parent, const uint8_t* record, size_t length,
                    std::vector<PendingDir>& subdirs);
  // Whether the sector map takes every extent, in any order: each pair the
  // same extent or apart, all of them inside the map.
  const char* CheckExtents();

  ImageContext& image_;
  const int joliet_;
  const SearchCriteria& criteria_;
  const NamePattern pattern_;
  std::vector<RecordMatch>& matches_;
  RockLoader rock_;
  uint64_t entries_left_ = 0;
  uint64_t image_sectors_ = 0;
  uint64_t capacity_ = 0;
  // What the image's running total could reach while the tree loads.
  uint64_t total_ = 0;
  std::vector<Extent> extents_;
  std::unordered_set<uint32_t> directories_;  // the starts of the directories read
  std::vector<uint8_t> data_;                 // the chunk of a directory's extent read last
  iso::RockRecord rock_record_;
  std::string name_;
  // The bytes of the directory being read as the loader sizes it.
  uint32_t dir_bytes_ = 0;
};

const char* RecordWalk::TakeExtent(uint32_t start, uint64_t bytes) {
  const auto count = static_cast<uint32_t>((bytes + iso::kSectorBytes - 1) / iso::kSectorBytes);
  total_ += count;
  if (bytes == 0) return nullptr;  // nothing reserved
  if (uint64_t{start} + count > image_sectors_) return "an extent runs past the image's end";
  extents_.push_back({start, count});
  return nullptr;
}

const char* RecordWalk::TakeRoot(const uint8_t* record, PendingDir* root) {
  if (record[iso::kDrLength] != iso::kDrMinLength ||
      iso::kDrId + record[iso::kDrIdLength] > iso::kDrMinLength)
    return "invalid root directory record";
  const uint32_t length = iso::GetLe32(record + iso::kDrDataLength);
  if (length == 0) return "empty root directory";
  if (record[iso::kDrExtAttrLength] != 0) return "extended attribute record";
  const uint32_t start = iso::GetLe32(record + iso::kDrExtent);
  if (const char* why = TakeExtent(start, length)) return why;
  *root =
      PendingDir{"/", start, static_cast<uint32_t>((uint64_t{length} + 2047) / 2048), 1, kNoMatch};
  return nullptr;
}

const char* RecordWalk::Child(const PendingDir& parent, const uint8_t* record, size_t length,
                              std::vector<PendingDir>& subdirs) {
  if (entries_left_ == 0) return "more entries than the image can hold";
  --entries_left_;
  // One record's fields at a time, in buffers that are kept.
  iso::RockRecord& rock = rock_record_;
  if (rock_.active()) {
    // What a read of names sets (the attributes are never decoded).
    rock.name.clear();
    rock.extensions.clear();
    rock.problem.clear();
    rock.attributes.fields = 0;
    rock.child_link = rock.parent_link = 0;
    rock.relocated = rock.has_sp = false;
    rock.sp_skip = 0;
    rock_.Read(record, length, &rock, iso::RockDecode::kNames);
    if (rock.relocated || rock.attributes.Has(iso::kFieldCl)) return "Rock Ridge relocation";
    if (!rock.problem.empty()) return "Rock Ridge fields left out";
  }
  const uint8_t flags = record[iso::kDrFileFlags];
  const bool directory = (flags & iso::kFlagDirectory) != 0;
  if (!directory && (flags & iso::kFlagMultiExtent)) return "a file of several sections";
  const size_t id_length = record[iso::kDrIdLength];
  if (iso::kDrId + id_length > length) return "invalid directory record";
  const uint32_t data_length = iso::GetLe32(record + iso::kDrDataLength);
  const uint32_t start = iso::GetLe32(record + iso::kDrExtent);
  if (directory) {
    if (parent.depth >= DravoISONodeTree::kMaxDepth) return "a directory nested too deep";
    if (data_length == 0) return "a directory without an extent";
    if (record[iso::kDrExtAttrLength] != 0) return "extended attribute record";
  }
  if (const char* why = TakeExtent(start, data_length)) return why;

  // The Rock Ridge name as SetRockRidge takes it, else the identifier as
  // the entry's load and set_name make it.
  std::string_view name;
  if (rock.name.size() > DravoISONodeObject::kMaxNameLength) {
    name_ = CutUtf8(rock.name, DravoISONodeObject::kMaxNameLength);
    name = name_;
  } else if (!rock.name.empty()) {
    name = rock.name;
  } else {
    const auto* id = record + iso::kDrId;
    if (joliet_ == 0) {  // IdentifierToAnsi without a copy
      name = std::string_view(reinterpret_cast<const char*>(id), id_length);
    } else {
      name_ = IdentifierToAnsi(joliet_, id, id_length);
      name = name_;
    }
    if (const size_t semi = name.find(';'); semi != std::string_view::npos)
      name = name.substr(0, semi);
  }
  // The records the directory's size counts (RecomputeSize: the Joliet
  // ones for a Joliet tree).
  dir_bytes_ = DravoISONodeTree::PlaceRecord(
      dir_bytes_, joliet_ == 1 ? DravoISONodeTree::JolietRecordSize(JolietLength(name))
                               : DravoISONodeTree::IsoRecordSize(name.size()));

  size_t match = kNoMatch;
  if ((parent.depth == 1 || criteria_.include_subfolders) &&
      PassesNameAndDate(criteria_, pattern_, name, record + iso::kDrRecordingTime)) {
    match = matches_.size();
    RecordMatch& m = matches_.emplace_back();
    m.location = parent.location;
    m.directory = directory;
    m.size = data_length;
    std::copy_n(record + iso::kDrRecordingTime, 6, m.record_time);
    m.gmt_offset = static_cast<int8_t>(record[iso::kDrGmtOffset]);
    m.name = name;
  }
  if (directory) {
    std::string location = parent.location;
    if (location != "/") location += '/';
    location += name;
    subdirs.push_back({std::move(location), start,
                       static_cast<uint32_t>((uint64_t{data_length} + 2047) / 2048),
                       parent.depth + 1, match});
  }
  return nullptr;
}

const char* RecordWalk::WalkDirectory(const PendingDir& dir, std::vector<PendingDir>& subdirs) {
  if (uint64_t{dir.start} + dir.sectors > image_sectors_)
    return "a directory extent runs past the image's end";
  if (!directories_.insert(dir.start).second) return "a directory extent is used twice";
  dir_bytes_ = DravoISONodeTree::kEmptyDirBytes;
  int counted = 0;
  uint32_t next = dir.start;
  uint32_t left = dir.sectors;
  // A chunk at a time, as records never cross a sector.
  for (bool first = true; left > 0; first = false) {
    const uint32_t count = std::min(left, kChunkSectors);
    if (image_.ReadSectorsToBuffer(next, count, data_) != kOk ||
        data_.size() != size_t{count} * iso::kSectorBytes)
      return "unreadable directory";
    next += count;
    left -= count;
    // A sector that starts without a record, after the extent's first,
    // ends the directory.
    for (uint32_t s = first ? 1 : 0; s < count; ++s) {
      if (data_[size_t{s} * iso::kSectorBytes] == 0) {
        data_.resize(size_t{s} * iso::kSectorBytes);
        left = 0;
        break;
      }
    }
    size_t pos = 0;
    while (pos < data_.size()) {
      const size_t length = data_[pos];
      const size_t sector_end = (pos / iso::kSectorBytes + 1) * iso::kSectorBytes;
      if (length == 0) {  // the rest of this sector is unused
        pos = sector_end;
        continue;
      }
      if (pos + length > sector_end) return "a record crosses its sector's end";
      const uint8_t* record = data_.data() + pos;
      pos += length;
      if (pos & 1) ++pos;
      if (++counted <= 2) continue;  // "." and ".."
      if (length < iso::kDrMinLength) return "invalid directory record";
      if (const char* why = Child(dir, record, length, subdirs)) return why;
    }
  }
  if (counted < 2) return "a directory without \".\" and \"..\"";
  // The loader sizes a directory by the records its children take.
  const uint64_t size =
      (uint64_t{dir_bytes_} + iso::kSectorBytes - 1) / iso::kSectorBytes * iso::kSectorBytes;
  if (size > UINT32_MAX) return "a directory too large";
  total_ += size / iso::kSectorBytes;
  if (dir.match != kNoMatch) matches_[dir.match].size = size;
  return nullptr;
}

const char* RecordWalk::CheckExtents() {
  SortByStart(extents_);
  uint64_t used = 0;
  uint64_t largest_shared = 0;
  for (size_t i = 0; i < extents_.size(); ++i) {
    const Extent& e = extents_[i];
    if (uint64_t{e.start} + e.count > capacity_) return "an extent lies outside the sector map";
    if (i > 0) {
      const Extent& before = extents_[i - 1];
      if (before.start == e.start) {
        if (before.count != e.count) return "extents overlap";
        largest_shared = std::max<uint64_t>(largest_shared, e.count);
        continue;
      }
      if (uint64_t{before.start} + before.count > e.start) return "extents overlap";
    }
    used += e.count;
  }
  if (used + largest_shared > capacity_) return "more sectors than an image can hold";
  if (total_ > capacity_) return "more sectors than an image can hold";
  return nullptr;
}

const char* RecordWalk::Run(const uint8_t* root_record, const std::atomic<uint8_t>* stop,
                            bool* cancelled) {
  *cancelled = false;
  if (!criteria_.find_text.empty()) return "a text to find needs the files' data";
  std::vector<PendingDir> pending(1);
  if (const char* why = TakeRoot(root_record, &pending[0])) return why;
  std::vector<PendingDir> subdirs;
  while (!pending.empty()) {
    if (stop && stop->load(std::memory_order_relaxed)) {
      *cancelled = true;
      return nullptr;
    }
    const PendingDir dir = std::move(pending.back());
    pending.pop_back();
    subdirs.clear();
    if (const char* why = WalkDirectory(dir, subdirs)) return why;
    // Depth first, the first subdirectory next.
    for (auto it = subdirs.rbegin(); it != subdirs.rend(); ++it) pending.push_back(std::move(*it));
  }
  return CheckExtents();
}

}  // namespace

RecordSearchResult SearchRecords(ImageContext& image, const uint8_t* root_record, int joliet_names,
                                 const SearchCriteria& criteria, std::vector<RecordMatch>& matches,
                                 std::string* why, const std::atomic<uint8_t>* stop) {
  const size_t kept = matches.size();
  const char* refused = nullptr;
  bool cancelled = false;
  try {
    RecordWalk walk(image, joliet_names, criteria, matches);
    refused = walk.Run(root_record, stop, &cancelled);
  } catch (const std::bad_alloc&) {
    refused = "not enough memory";
  }
  if (refused == nullptr && !cancelled) return RecordSearchResult::kDone;
  matches.resize(kept);
  if (cancelled) return RecordSearchResult::kCancelled;
  if (why) *why = refused;
  return RecordSearchResult::kRefused;
}

}  // namespace dravo
