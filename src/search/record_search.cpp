#include "search/record_search.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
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

// A directory of the tree: where its records lie and, once they are
// read, what they hold.
struct Directory {
  std::string location;  // its path, the location of its children
  uint32_t start = 0;
  uint32_t sectors = 0;
  size_t depth = 1;                  // 1 for the root, as the loader's stack of directories counts
  size_t parent = kNoMatch;          // its parent's node
  size_t match = kNoMatch;           // its own match among its parent's, sized by its children
  uint32_t size = 0;                 // data_length() the loader gives it
  std::vector<RecordMatch> matches;  // of its children, in record order
  std::vector<size_t> subdirs;       // the nodes of its subdirectories, in record order
};

// What the workers share: the directories met so far and those still to
// be read. Each directory is read by one worker, whatever the order: the
// loader's checks that depend on the order of the whole walk (the entry
// count, the continuation budget, the sector map, the running total) are
// made once all are read, on the sums.
struct Walk {
  ImageContext& image;
  const int joliet;
  const SearchCriteria& criteria;
  const bool collect;  // false: the checks alone, no matches kept
  const NamePattern pattern;
  const std::atomic<uint8_t>* stop;

  std::mutex lock;
  std::condition_variable changed;
  std::deque<Directory> nodes;          // the root first; references stay valid
  std::vector<size_t> queue;            // nodes to read, the next last
  std::unordered_set<uint32_t> starts;  // of every directory met
  size_t reading = 0;
  uint64_t files = 0;  // once the walk is done
  const char* refused = nullptr;
  bool cancelled = false;

  Walk(ImageContext& image_, int joliet_, const SearchCriteria& criteria_, bool collect_,
       const std::atomic<uint8_t>* stop_)
      : image(image_),
        joliet(joliet_),
        criteria(criteria_),
        collect(collect_),
        pattern(criteria_.name_pattern),
        stop(stop_) {}
};

// One worker: its own buffers, its own Rock Ridge reader, and its part of
// the sums.
class Worker {
 public:
  explicit Worker(Walk& walk) : walk_(walk), joliet_(walk.joliet), rock_(&walk.image) {
    const uint64_t file_size = walk.image.ImageFile() ? walk.image.ImageFile()->file_size() : 0;
    image_sectors_ = file_size / iso::kSectorBytes;
    entries_limit_ = file_size / iso::kDrMinLength + 1024;
    budget_ = rock_.budget_left();
  }

  // Reads directories until none is left, one is refused or the walk is
  // stopped.
  void Run();

  // Counts an entry's extent of `bytes` from `start`, as its load
  // reserves and counts it.
  const char* TakeExtent(uint32_t start, uint64_t bytes);

  std::vector<Extent> extents;
  uint64_t entries = 0;  // records made entries of
  uint64_t files = 0;    // those that are no directories
  uint64_t total = 0;    // sectors the image's running total counts for them
  // Continuation bytes the Rock Ridge reads took.
  uint64_t continuation_bytes() const { return budget_ - rock_.budget_left(); }

 private:
  // Reads the directory's extent a chunk at a time, up to the first sector
  // after its first that holds no record, and takes its records.
  const char* ReadDirectory(Directory& dir, std::vector<Directory>& subdirs);
  const char* Child(Directory& parent, const uint8_t* record, size_t length,
                    std::vector<Directory>& subdirs);
  // Adds the subdirectories found to the shared nodes and the queue.
  const char* Publish(size_t parent, std::vector<Directory>& subdirs);

  Walk& walk_;
  const int joliet_;
  RockLoader rock_;
  uint64_t image_sectors_ = 0;
  // The loader's bound on the entries of a tree; each worker stops at it,
  // the sum is checked at the end.
  uint64_t entries_limit_ = 0;
  uint64_t budget_ = 0;
  std::vector<uint8_t> data_;  // the chunk of a directory's extent read last
  iso::RockRecord rock_record_;
  std::string name_;
  // The bytes of the directory being read as the loader sizes it.
  uint32_t dir_bytes_ = 0;
};

const char* Worker::TakeExtent(uint32_t start, uint64_t bytes) {
  const auto count = static_cast<uint32_t>(iso::SectorsFor(bytes));
  total += count;
  if (bytes == 0) return nullptr;  // nothing reserved
  if (uint64_t{start} + count > image_sectors_) return "an extent runs past the image's end";
  extents.push_back({start, count});
  return nullptr;
}

const char* Worker::Child(Directory& parent, const uint8_t* record, size_t length,
                          std::vector<Directory>& subdirs) {
  if (++entries > entries_limit_) return "more entries than the image can hold";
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
  const bool directory = iso::HasFlag(record, iso::RecordFlag::kDirectory);
  if (!directory && iso::HasFlag(record, iso::RecordFlag::kMultiExtent))
    return "a file of several sections";
  const uint32_t data_length = iso::GetLe32(record + iso::kDrDataLength);
  const uint32_t start = iso::GetLe32(record + iso::kDrExtent);
  if (directory) {
    if (parent.depth >= DravoISONodeTree::kMaxDepth) return "a directory nested too deep";
    if (data_length == 0) return "a directory without an extent";
    if (record[iso::kDrExtAttrLength] != 0) return "extended attribute record";
  }
  if (const char* why = TakeExtent(start, data_length)) return why;

  const std::string_view name = LoadedEntryName(rock, joliet_, record, name_);
  dir_bytes_ = PlaceLoadedRecord(dir_bytes_, joliet_, name);
  if (!directory) ++files;

  size_t match = kNoMatch;
  if (walk_.collect && (parent.depth == 1 || walk_.criteria.include_subfolders) &&
      PassesNameAndDate(walk_.criteria, walk_.pattern, name, record + iso::kDrRecordingTime)) {
    match = parent.matches.size();
    RecordMatch& m = parent.matches.emplace_back();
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
    Directory& sub = subdirs.emplace_back();
    sub.location = std::move(location);
    sub.start = start;
    sub.sectors = static_cast<uint32_t>(iso::SectorsFor(data_length));
    sub.depth = parent.depth + 1;
    sub.match = match;
  }
  return nullptr;
}

const char* Worker::ReadDirectory(Directory& dir, std::vector<Directory>& subdirs) {
  if (uint64_t{dir.start} + dir.sectors > image_sectors_)
    return "a directory extent runs past the image's end";
  dir_bytes_ = DravoISONodeTree::kEmptyDirBytes;
  if (const char* why = ForEachLoadedRecord(walk_.image, dir.start, dir.sectors, data_,
                                            [&](const uint8_t* record, size_t length) {
                                              return Child(dir, record, length, subdirs);
                                            }))
    return why;
  // The loader sizes a directory by the records its children take.
  const uint64_t size = iso::SectorBytesFor(dir_bytes_);
  if (size > UINT32_MAX) return "a directory too large";
  total += size / iso::kSectorBytes;
  dir.size = static_cast<uint32_t>(size);
  return nullptr;
}

const char* Worker::Publish(size_t parent, std::vector<Directory>& subdirs) {
  std::lock_guard<std::mutex> hold(walk_.lock);
  Directory& dir = walk_.nodes[parent];
  for (Directory& sub : subdirs) {
    // A directory met twice (a cycle, or shared) is loaded once by the
    // loader and left out where it is met again.
    if (!walk_.starts.insert(sub.start).second) return "a directory extent is used twice";
    sub.parent = parent;
    dir.subdirs.push_back(walk_.nodes.size());
    walk_.nodes.push_back(std::move(sub));
  }
  // Depth first, the first subdirectory next.
  for (auto it = dir.subdirs.rbegin(); it != dir.subdirs.rend(); ++it) walk_.queue.push_back(*it);
  return nullptr;
}

void Worker::Run() {
  std::vector<Directory> subdirs;
  std::unique_lock<std::mutex> hold(walk_.lock);
  for (;;) {
    walk_.changed.wait(hold, [this] {
      return walk_.refused != nullptr || walk_.cancelled || !walk_.queue.empty() ||
             walk_.reading == 0;
    });
    if (walk_.stop && walk_.stop->load(std::memory_order_relaxed)) walk_.cancelled = true;
    if (walk_.refused != nullptr || walk_.cancelled || walk_.queue.empty()) {
      walk_.changed.notify_all();
      return;
    }
    const size_t index = walk_.queue.back();
    walk_.queue.pop_back();
    ++walk_.reading;
    Directory& dir = walk_.nodes[index];
    hold.unlock();
    subdirs.clear();
    const char* why = nullptr;
    try {
      why = ReadDirectory(dir, subdirs);
      if (why == nullptr) why = Publish(index, subdirs);
    } catch (const std::bad_alloc&) {
      why = "not enough memory";
    }
    hold.lock();
    --walk_.reading;
    if (why != nullptr && walk_.refused == nullptr) walk_.refused = why;
    walk_.changed.notify_all();
  }
}

// The walk of the whole tree: null when every directory was read and the
// sums pass the loader's checks; else why the loader is needed.
const char* RunWalk(Walk& walk, const uint8_t* record, std::vector<RecordMatch>& matches) {
  if (!walk.criteria.find_text.empty()) return "a text to find needs the files' data";
  // The root's record as the loader takes it from a descriptor.
  if (record[iso::kDrLength] != iso::kDrMinLength ||
      iso::kDrId + record[iso::kDrIdLength] > iso::kDrMinLength)
    return "invalid root directory record";
  const uint32_t length = iso::GetLe32(record + iso::kDrDataLength);
  if (length == 0) return "empty root directory";
  if (record[iso::kDrExtAttrLength] != 0) return "extended attribute record";
  Directory& root = walk.nodes.emplace_back();
  root.location.push_back('/');
  root.start = iso::GetLe32(record + iso::kDrExtent);
  root.sectors = static_cast<uint32_t>(iso::SectorsFor(length));
  walk.starts.insert(root.start);
  walk.queue.push_back(0);

  Worker first(walk);
  if (const char* why = first.TakeExtent(root.start, length)) return why;
  // Two workers: the directories are read side by side.
  Worker second(walk);
  std::thread helper;
  try {
    helper = std::thread([&second] { second.Run(); });
  } catch (const std::system_error&) {
    // One worker does it all.
  }
  first.Run();
  if (helper.joinable()) helper.join();
  if (walk.cancelled) return nullptr;
  if (walk.refused != nullptr) return walk.refused;

  // The sums, as the loader would have reached them in its order.
  ImageContext& image = walk.image;
  const uint64_t file_size = image.ImageFile() ? image.ImageFile()->file_size() : 0;
  if (first.entries + second.entries > file_size / iso::kDrMinLength + 1024)
    return "more entries than the image can hold";
  walk.files = first.files + second.files;
  if (first.continuation_bytes() + second.continuation_bytes() > file_size)
    return "Rock Ridge continuation areas larger than the image";
  const uint64_t capacity = image.sector_map.capacity();
  if (image.total_sectors.load() + first.total + second.total > capacity)
    return "more sectors than an image can hold";
  // The sector map takes every extent in any order when each pair is the
  // same extent or apart, all of them inside the map, with room for the
  // largest shared one once the rest are held.
  std::vector<Extent> extents;
  for (const SectorExtent& e : image.sector_map.Snapshot())
    if (e.used) extents.push_back({e.start, e.count});
  extents.insert(extents.end(), first.extents.begin(), first.extents.end());
  extents.insert(extents.end(), second.extents.begin(), second.extents.end());
  SortByStart(extents);
  uint64_t used = 0;
  uint64_t largest_shared = 0;
  for (size_t i = 0; i < extents.size(); ++i) {
    const Extent& e = extents[i];
    if (uint64_t{e.start} + e.count > capacity) return "an extent lies outside the sector map";
    if (i > 0) {
      const Extent& before = extents[i - 1];
      if (before.start == e.start) {
        if (before.count != e.count) return "extents overlap";
        largest_shared = std::max<uint64_t>(largest_shared, e.count);
        continue;
      }
      if (uint64_t{before.start} + before.count > e.start) return "extents overlap";
    }
    used += e.count;
  }
  if (used + largest_shared > capacity) return "more sectors than an image can hold";

  // The directories' sizes into their own matches, then the matches
  // directory by directory, depth first.
  for (const Directory& dir : walk.nodes)
    if (dir.match != kNoMatch) walk.nodes[dir.parent].matches[dir.match].size = dir.size;
  std::vector<size_t> pending{0};
  while (!pending.empty()) {
    Directory& dir = walk.nodes[pending.back()];
    pending.pop_back();
    for (RecordMatch& m : dir.matches) matches.push_back(std::move(m));
    for (auto it = dir.subdirs.rbegin(); it != dir.subdirs.rend(); ++it) pending.push_back(*it);
  }
  return nullptr;
}

}  // namespace

const char* ForEachLoadedRecord(ImageContext& image, uint32_t start, uint32_t sectors,
                                std::vector<uint8_t>& data,
                                const std::function<const char*(const uint8_t*, size_t)>& child) {
  int counted = 0;
  uint32_t next = start;
  uint32_t left = sectors;
  // A chunk at a time, as records never cross a sector.
  for (bool first = true; left > 0; first = false) {
    const uint32_t count = std::min(left, kChunkSectors);
    if (image.ReadSectorsToBuffer(next, count, data) != kOk ||
        data.size() != size_t{count} * iso::kSectorBytes)
      return "unreadable directory";
    next += count;
    left -= count;
    // A sector that starts without a record, after the extent's first,
    // ends the directory.
    if (const size_t in_use = iso::DirectoryBytesInUse(data.data(), data.size(), first);
        in_use < data.size()) {
      data.resize(in_use);
      left = 0;
    }
    iso::DirectoryRecordWalker walk(data.data(), data.size());
    for (iso::DirectoryRecord record; walk.Next(&record);) {
      if (record.fault == iso::RecordFault::kCrossesSector)
        return "a record crosses its sector's end";
      if (++counted <= 2) continue;  // "." and ".."
      if (record.fault != iso::RecordFault::kNone) return "invalid directory record";
      if (const char* why = child(record.data, record.length)) return why;
    }
  }
  if (counted < 2) return "a directory without \".\" and \"..\"";
  return nullptr;
}

RecordSearchResult SearchRecords(ImageContext& image, const uint8_t* root_record, int joliet_names,
                                 const SearchCriteria& criteria, std::vector<RecordMatch>& matches,
                                 std::string* why, const std::atomic<uint8_t>* stop) {
  const size_t kept = matches.size();
  const char* refused = nullptr;
  bool cancelled = false;
  try {
    Walk walk(image, joliet_names, criteria, true, stop);
    refused = RunWalk(walk, root_record, matches);
    cancelled = walk.cancelled;
  } catch (const std::bad_alloc&) {
    refused = "not enough memory";
  }
  if (refused == nullptr && !cancelled) return RecordSearchResult::kDone;
  matches.resize(kept);
  if (cancelled) return RecordSearchResult::kCancelled;
  if (why) *why = refused;
  return RecordSearchResult::kRefused;
}

const char* CheckRecords(ImageContext& image, const uint8_t* root_record, int joliet_names,
                         uint64_t* files) {
  try {
    const SearchCriteria none;
    std::vector<RecordMatch> matches;
    Walk walk(image, joliet_names, none, false, nullptr);
    if (const char* why = RunWalk(walk, root_record, matches)) return why;
    *files = walk.files;
    return nullptr;
  } catch (const std::bad_alloc&) {
    return "not enough memory";
  }
}

std::string_view LoadedEntryName(const iso::RockRecord& rock, int joliet_names,
                                 const uint8_t* record, std::string& buffer) {
  // The Rock Ridge name as SetRockRidge takes it, else the identifier as
  // the entry's load and set_name make it.
  if (rock.name.size() > DravoISONodeObject::kMaxPosixNameLength) {
    buffer = CutUtf8(rock.name, DravoISONodeObject::kMaxPosixNameLength);
    return buffer;
  }
  if (!rock.name.empty()) return rock.name;
  const auto* id = record + iso::kDrId;
  const size_t id_length = record[iso::kDrIdLength];  // within the record (the walker's rule)
  std::string_view name;
  if (joliet_names == 0) {  // IdentifierToAnsi without a copy
    name = std::string_view(reinterpret_cast<const char*>(id), id_length);
  } else {
    buffer = IdentifierToAnsi(joliet_names, id, id_length);
    name = buffer;
  }
  return WithoutVersion(joliet_names, name);
}

uint32_t PlaceLoadedRecord(uint32_t dir_bytes, int joliet_names, std::string_view name) {
  // The records the directory's size counts (RecomputeSize: the Joliet
  // ones for a Joliet tree).
  return DravoISONodeTree::PlaceRecord(
      dir_bytes, joliet_names == 1 ? DravoISONodeTree::JolietRecordSize(JolietLength(name))
                                   : DravoISONodeTree::IsoRecordSize(name.size()));
}

RecordMatch MatchOfEntry(const DravoISONodeObject& entry, const std::string& location) {
  RecordMatch m;
  m.location = location;
  m.name = entry.name();
  m.directory = entry.IsDirectory();
  m.size = entry.data_length();
  std::copy_n(entry.record_time(), 6, m.record_time);
  m.gmt_offset = entry.gmt_offset();
  return m;
}

}  // namespace dravo
