// Listing an image straight from its directory records, in the order and
// with the names, sizes, times and Rock Ridge fields the loaded tree would
// show: each directory's records are read when the walk enters it, and
// what is held is one directory's entries for each level the walk is in.
//
// It lists only images whose records the tree loader takes as they lie:
// the caller checks that first with CheckRecords (search/record_search.h)
// and loads the tree for anything it refuses.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "iso/rock_ridge.h"

namespace dravo {

class ImageContext;

// One entry as the loaded tree holds it.
struct ListedRecord {
  explicit ListedRecord(const std::string& entry_path) : path(entry_path) {}
  const std::string& path;  // "/DIR/NAME"
  std::string_view name;
  bool directory = false;
  uint64_t size = 0;          // data_length(): a directory's as the loader sizes it
  uint32_t start_sector = 0;  // start_sector(): 0 for an entry without data
  const uint8_t* record_time = nullptr;
  int8_t gmt_offset = 0;
  const iso::PosixAttributes* posix = nullptr;  // with Rock Ridge, as posix()
  std::string_view identifier;                  // its record's, as stored (";1" and all)
};

// Hands `visit` the entries below the root directory whose record (in a
// volume descriptor) is `root_record`, in the tree's order: each entry,
// then with `recursive` everything below it. Names are read as Joliet
// names when `joliet_names` is 1, Rock Ridge fields as `image.rock_ridge`
// says. Null when done; else why it stopped (a directory that cannot be
// read, or a visitor that returned false).
const char* ListRecords(ImageContext& image, const uint8_t* root_record, int joliet_names,
                        bool recursive, const std::function<bool(const ListedRecord&)>& visit);

}  // namespace dravo
