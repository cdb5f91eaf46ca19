// Finding entries of an image's tree by name pattern, by text inside files
// and by date, below one directory, as a job of the shared contract: the
// walk runs on any thread, reports each directory it enters as status and
// each match through a callback, and stops when cancelled. It holds the
// image's tree lock shared while it runs, so an edit stops it first
// (tree/tree_lock.h).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/operation.h"
#include "base/times.h"

namespace dravo {

class DravoISONodeObject;
class DravoISONodeTree;

struct SearchCriteria {
  // Glob of "*" and "?" matched against the whole name without regard to
  // ASCII letter case; empty matches every name.
  std::string name_pattern;
  // Bytes to find inside files, ASCII letters in either case; empty
  // matches every entry, else directories never match.
  std::string find_text;
  // Bounds on the record time, as UnixTime of its calendar fields read as
  // UTC (the way every time of this program is shown): entries later than
  // `before` or earlier than `after` are left out.
  std::optional<UnixTime> after;
  std::optional<UnixTime> before;
  bool include_subfolders = true;
};

// True when `name` matches `pattern` in full: "*" any run of characters,
// "?" exactly one, other characters themselves without regard to letter
// case. A mismatch after "?" goes back to the last "*", as any glob does.
bool MatchName(std::string_view pattern, std::string_view name);

// A name pattern taken apart once for the many names it is matched
// against: Matches(name) is MatchName(pattern, name). The runs between the
// stars are matched each at its leftmost place after the one before, the
// first at the name's start and the last at its end.
class NamePattern {
 public:
  explicit NamePattern(std::string_view pattern = {});
  bool Matches(std::string_view name) const;
  bool empty() const { return empty_; }

 private:
  // A run between two stars: its bytes folded, "?" for any byte, and the
  // places in it of its first and last other bytes (a run of "?" only has
  // none).
  struct Run {
    std::string bytes;
    size_t first = 0;
    size_t last = 0;
    bool wild = true;
  };
  // True when `run` (folded, "?" for any byte) matches the name at `at`.
  static bool RunAt(std::string_view name, size_t at, const std::string& run);
  // The first place from `at` up to `limit` where `run` matches, or a
  // place past `limit`.
  static size_t Find(std::string_view name, size_t at, size_t limit, const Run& run);
  bool empty_ = true;
  bool star_ = false;        // at least one "*"
  std::string head_, tail_;  // before the first "*" and after the last
  std::vector<Run> middle_;  // the runs between, none empty
};

// True when the data of `file` holds `text` (ASCII letters in either
// case). Unreadable data and local files that cannot be opened do not
// match. `stop` (optional) ends the scan early, without a match.
bool FileContainsText(const DravoISONodeObject& file, std::string_view text,
                      const std::atomic<uint8_t>* stop = nullptr);

// The record time of an entry as the bounds compare it.
UnixTime SearchTime(const DravoISONodeObject& entry);

// True when an entry named `name` whose record time (the six calendar
// bytes of its directory record) is `record_time` passes the name pattern
// and the date bounds of `criteria`; the text is not looked at.
// `pattern` is criteria.name_pattern taken apart.
bool PassesNameAndDate(const SearchCriteria& criteria, const NamePattern& pattern,
                       std::string_view name, const uint8_t record_time[6]);

// A search as a job (base/operation.h): it asks nothing; a cancel stops
// the walk at the next entry (kCancelled), with the matches so far
// reported.
class SearchJob : public Operation {
 public:
  SearchJob() = default;
  SearchJob(DravoISONodeTree& root, SearchCriteria criteria)
      : root_(&root), criteria_(std::move(criteria)) {}

  // Called on the worker's thread for each entry that passed, with the
  // path of the directory it lies in ("/" or /DIR/SUB). The entry is valid
  // until the job ends and no longer: an edit of the tree waits for the
  // walk to stop (tree/tree_lock.h), so a caller that hands entries to
  // another thread must drain them before it edits.
  std::function<void(DravoISONodeObject& entry, const std::string& location)> on_match;

  // Walks `root` (and below it with include_subfolders), directory by
  // directory: the matches among one directory's children in order, then
  // those of its subdirectories, depth first. Status "Searching PATH ..."
  // as each directory is entered. Returns 0; cancelled() tells a stop.
  // Run() walks the root and criteria the job was built with (none: no
  // match); Run(root, criteria) takes them first.
  int Run() override;
  int Run(DravoISONodeTree& root, const SearchCriteria& criteria);

  uint64_t matches() const { return matches_; }

 private:
  void SearchDirectory(DravoISONodeTree& dir, const SearchCriteria& criteria);
  bool Passes(const DravoISONodeObject& entry, const SearchCriteria& criteria) const;
  DravoISONodeTree* root_ = nullptr;
  SearchCriteria criteria_;
  uint64_t matches_ = 0;
  NamePattern pattern_;
};

// "YYYY-MM-DD" or "YYYY-MM-DDTHH:MM" (also with a blank instead of "T") as
// UnixTime of those calendar fields in UTC; nullopt when it is not a date.
std::optional<UnixTime> ParseSearchDate(std::string_view text);

}  // namespace dravo
