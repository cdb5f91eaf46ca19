// Searching an image by name and date straight from its directory records,
// without building its entry tree: the records of the tree an open would
// load are read directory by directory and each entry is named, sized and
// timed as the tree loader would make it, so that the matches are the
// ones SearchJob finds in the loaded tree, in the same order.
//
// Only plain images are walked. The walk gives up, and the caller loads
// the tree instead, at anything the loader treats specially: a record it
// would leave out (invalid, crossing its sector, a directory loaded twice,
// too deep, outside the image, extents the sector map would refuse, more
// entries or sectors than an image can hold), files of several sections,
// Rock Ridge relocations or fields the reader dropped, extended attribute
// records. When it finishes, the tree load would have left nothing out.
//
// Two workers (the caller's thread and one more) read the directories
// side by side; the image's sector reads must allow that, as the image
// control's do.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "search/search.h"

namespace dravo {

class DravoISONodeObject;
class ImageContext;

// An entry that passed, as SearchJob's on_match would see it.
struct RecordMatch {
  std::string location;  // its directory: "/" or /DIR/SUB
  std::string name;
  bool directory = false;
  uint64_t size = 0;  // data_length() of the entry the loader would make
  uint8_t record_time[6] = {};
  int8_t gmt_offset = 0;
};

// What the tree's search found, as the record walk would have told it.
RecordMatch MatchOfEntry(const DravoISONodeObject& entry, const std::string& location);

enum class RecordSearchResult { kDone, kRefused, kCancelled };

// Walks the tree whose root directory record (in a volume descriptor, 34
// bytes) is `root_record`, its identifiers read as Joliet names when
// `joliet_names` is 1, Rock Ridge names taken as `image.rock_ridge` says.
// `image` holds the opened image's descriptors and nothing of a tree (its
// sector map reserves the descriptor area only). Matches for `criteria`
// (name pattern and dates; a text criterion is refused) are appended to
// `matches` in SearchJob's order. kRefused with the reason in `why` when
// the image needs the tree loader; kCancelled when `stop` was set.
RecordSearchResult SearchRecords(ImageContext& image, const uint8_t* root_record, int joliet_names,
                                 const SearchCriteria& criteria, std::vector<RecordMatch>& matches,
                                 std::string* why, const std::atomic<uint8_t>* stop = nullptr);

}  // namespace dravo
