#include "search/record_listing.h"

#include <new>
#include <utility>
#include <vector>

#include "iso/iso9660.h"
#include "search/record_search.h"
#include "tree/directory.h"
#include "tree/image_context.h"
#include "tree/rock_loader.h"

namespace dravo {

namespace {

// An entry of a directory read, as its line needs it.
struct Child {
  std::string name;
  std::string identifier;  // as its record stores it
  bool directory = false;
  uint32_t start = 0;   // its record's extent
  uint32_t length = 0;  // its record's data length
  uint8_t time[6] = {};
  int8_t gmt_offset = 0;
  iso::PosixAttributes posix;
};

// A directory the walk is in: its entries and the next one to hand on.
struct Level {
  std::string path;   // "" for the root
  uint64_t size = 0;  // as the loader sizes it
  std::vector<Child> children;
  size_t next = 0;
};

class Lister {
 public:
  Lister(ImageContext& image, int joliet) : image_(image), joliet_(joliet), rock_(&image) {}

  // Reads the records of the directory at `start` (`length` bytes in its
  // record) into `level`.
  const char* Read(uint32_t start, uint32_t length, Level* level) {
    level->children.clear();
    level->next = 0;
    uint32_t dir_bytes = DravoISONodeTree::kEmptyDirBytes;
    const char* why = ForEachLoadedRecord(
        image_, start, static_cast<uint32_t>(iso::SectorsFor(length)), data_,
        [&](const uint8_t* record, size_t size) -> const char* {
          iso::RockRecord rock;
          if (rock_.active()) rock_.Read(record, size, &rock);
          Child& c = level->children.emplace_back();
          c.name = LoadedEntryName(rock, joliet_, record, name_);
          dir_bytes = PlaceLoadedRecord(dir_bytes, joliet_, c.name);
          c.identifier.assign(reinterpret_cast<const char*>(record + iso::kDrId),
                              record[iso::kDrIdLength]);
          c.directory = iso::HasFlag(record, iso::RecordFlag::kDirectory);
          c.start = iso::GetLe32(record + iso::kDrExtent);
          c.length = iso::GetLe32(record + iso::kDrDataLength);
          std::copy_n(record + iso::kDrRecordingTime, 6, c.time);
          c.gmt_offset = static_cast<int8_t>(record[iso::kDrGmtOffset]);
          if (rock_.active()) c.posix = std::move(rock.attributes);
          return nullptr;
        });
    level->size = iso::SectorBytesFor(dir_bytes);
    return why;
  }

  const char* Run(const uint8_t* root_record, bool recursive,
                  const std::function<bool(const ListedRecord&)>& visit) {
    std::vector<Level> stack(1);
    if (const char* why = Read(iso::GetLe32(root_record + iso::kDrExtent),
                               iso::GetLe32(root_record + iso::kDrDataLength), &stack[0]))
      return why;
    std::string path;
    Level below;  // a subdirectory's entries, read before its line
    while (!stack.empty()) {
      Level& top = stack.back();
      if (top.next == top.children.size()) {
        stack.pop_back();
        continue;
      }
      Child& c = top.children[top.next++];
      path = top.path;
      path += '/';
      path += c.name;
      uint64_t size = c.length;
      if (c.directory) {
        if (const char* why = Read(c.start, c.length, &below)) return why;
        size = below.size;
      }
      ListedRecord entry(path);
      entry.name = c.name;
      entry.directory = c.directory;
      entry.size = size;
      entry.start_sector = c.length == 0 ? 0 : c.start;
      entry.record_time = c.time;
      entry.gmt_offset = c.gmt_offset;
      entry.posix = rock_.active() ? &c.posix : nullptr;
      entry.identifier = c.identifier;
      if (!visit(entry)) return "the listing was stopped";
      if (c.directory && recursive) {
        below.path = path;
        stack.push_back(std::move(below));  // `top` and `c` are not used after this
        below = Level();
      }
    }
    return nullptr;
  }

 private:
  ImageContext& image_;
  const int joliet_;
  RockLoader rock_;
  std::vector<uint8_t> data_;
  std::string name_;
};

}  // namespace

const char* ListRecords(ImageContext& image, const uint8_t* root_record, int joliet_names,
                        bool recursive, const std::function<bool(const ListedRecord&)>& visit) {
  try {
    return Lister(image, joliet_names).Run(root_record, recursive, visit);
  } catch (const std::bad_alloc&) {
    return "not enough memory";
  }
}

}  // namespace dravo
