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
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "iso/rock_ridge.h"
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

// The same walk without a search: null when the tree loader would take
// every record of the tree as it lies, with `files` set to the entries
// that are no directories; else why the loader is needed.
const char* CheckRecords(ImageContext& image, const uint8_t* root_record, int joliet_names,
                         uint64_t* files);

// The records of the directory of `sectors` sectors from `start`, read a
// chunk at a time into `data` up to the first sector after its first that
// holds no record: each after "." and ".." is handed to `child`. Null, or
// why the loader would not take the directory as it lies (or why `child`
// stopped).
const char* ForEachLoadedRecord(ImageContext& image, uint32_t start, uint32_t sectors,
                                std::vector<uint8_t>& data,
                                const std::function<const char*(const uint8_t*, size_t)>& child);

// The rules by which the walks name and size entries as the loader does.
// The name of the entry made from `record` and its Rock Ridge fields
// `rock` (its name only is used); it may lie in `buffer`.
std::string_view LoadedEntryName(const iso::RockRecord& rock, int joliet_names,
                                 const uint8_t* record, std::string& buffer);
// `dir_bytes` (from DravoISONodeTree::kEmptyDirBytes) with the record a
// child named `name` takes in its directory's size.
uint32_t PlaceLoadedRecord(uint32_t dir_bytes, int joliet_names, std::string_view name);

}  // namespace dravo
