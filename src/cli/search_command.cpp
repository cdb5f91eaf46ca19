// search: entries below a directory of an image by name, text and date,
// listed the way the window's search lists them.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/progress.h"
#include "engine/control.h"
#include "engine/editing.h"
#include "search/record_search.h"
#include "search/search.h"
#include "tree/directory.h"

namespace dravo::cli {

namespace {

// Filled by the parser; an empty after or before leaves that date bound unset, and fs picks the
// tree source.
struct SearchArgs {
  std::string image;
  std::string dir = "/";
  std::string name;
  std::string text;
  std::string after;
  std::string before;
  bool no_subdirs = false;
  bool json = false;
  std::string fs = "auto";
};

// Names the option and the accepted forms, and returns the usage status for the caller to pass on.
int BadDate(const std::string& option, const std::string& text) {
  std::fprintf(stderr, "ERROR: %s: \"%s\" is not a date (YYYY-MM-DD or YYYY-MM-DDTHH:MM)\n",
               option.c_str(), text.c_str());
  return kExitUsage;
}

// One match in the command's output: a line, or an item of the JSON array.
class MatchPrinter {
 public:
  explicit MatchPrinter(bool json) : json_(json) {}

  void Add(const RecordMatch& m) {
    // A match at location "/" named A gives "/A"; at "/DIR" it gives "/DIR/A", so the root adds no
    // second slash.
    const std::string path = m.location == "/" ? "/" + m.name : m.location + "/" + m.name;
    if (json_) {
      items_.push_back(
          {{"path", path},
           {"name", m.name},
           {"location", m.location},
           {"type", m.directory ? "dir" : "file"},
           {"size", m.size},
           {"time", RecordTimeJson<nlohmann::ordered_json>(m.record_time, m.gmt_offset)}});
      return;
    }
    AppendPrintable(out_, path);
    out_ += '\n';
    // Lines go out in batches of more than 64 KiB as matches come, while the JSON array is kept
    // whole until Finish.
    if (out_.size() > (1 << 16)) {
      std::fwrite(out_.data(), 1, out_.size(), stdout);
      out_.clear();
    }
  }

  // Writes what is left: the rest of the lines, or the whole array.
  void Finish() {
    if (json_) {
      // Invalid UTF-8 in names is replaced instead of making dump throw.
      out_ = items_.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    }
    std::fwrite(out_.data(), 1, out_.size(), stdout);
    out_.clear();
  }

 private:
  bool json_;
  std::string out_;
  nlohmann::ordered_json items_ = nlohmann::ordered_json::array();
};

// Searching by name and date reads the image's directory records as they
// lie (search/record_search.h) instead of loading its tree, when the image
// is plain enough for that (DRAVOISO_SEARCH_WALK: RecordWalkSetting).

// The search without the tree; nullopt when the tree must be loaded (`why`
// says why), else the exit status.
std::optional<int> SearchRecordsOnly(const SearchArgs& args, const SearchCriteria& criteria,
                                     std::string* why) {
  // The record walk here only starts at the root and never reads file data, so either case falls
  // back to the tree.
  if (args.dir != "/") {
    *why = "a directory other than /";
    return std::nullopt;
  }
  if (!criteria.find_text.empty()) {
    *why = "a text to find";
    return std::nullopt;
  }
  DravoISOControl& control = ProcessControl();
  // Opens without loading the tree; a fallback opens the image again in RunSearch.
  if (control.OpenImage(args.image, ImageLock::kNone, OpenTree::kSkip) != kOk) {
    *why = "the image did not open";
    return std::nullopt;
  }
  // Which tree an image with UDF shows is known once its trees are read.
  if (control.tree_source == TreeSource::kUdf ||
      (control.tree_source == TreeSource::kAuto && control.udf_found)) {
    *why = "an image with UDF";
    return std::nullopt;
  }
  std::vector<RecordMatch> matches;
  std::atomic<uint8_t> stop{0};
  RecordSearchResult result;
  {
    // The interrupt hook lasts only for the walk, and matches are gathered before any is printed,
    // so a refusal can still fall back without duplicate output.
    InterruptCancels interrupt(stop);
    result = SearchRecords(control, control.tree_record.data(), control.tree_names_joliet, criteria,
                           matches, why, &stop);
  }
  // On a refusal SearchRecords has filled `why`, and the caller chooses between loading the tree
  // and an error.
  if (result == RecordSearchResult::kRefused) return std::nullopt;
  if (result == RecordSearchResult::kCancelled) {
    std::fprintf(stderr, "Cancelled\n");
    return 130;
  }
  MatchPrinter printer(args.json);
  for (const RecordMatch& m : matches) printer.Add(m);
  printer.Finish();
  return kOk;
}

int RunSearch(const SearchArgs& args) {
  SearchCriteria criteria;
  criteria.name_pattern = args.name;
  criteria.find_text = args.text;
  criteria.include_subfolders = !args.no_subdirs;
  // An empty option leaves the bound unset; a text ParseSearchDate rejects ends with the usage
  // status before the image is opened.
  if (!args.after.empty() && !(criteria.after = ParseSearchDate(args.after)))
    return BadDate("--after", args.after);
  if (!args.before.empty() && !(criteria.before = ParseSearchDate(args.before)))
    return BadDate("--before", args.before);

  // Unset or unknown values give kAny: try the records, then quietly load the tree; "records"
  // turns a refusal into an error, "tree" skips the walk.
  const RecordWalk walk = RecordWalkSetting("DRAVOISO_SEARCH_WALK");
  if (walk != RecordWalk::kTree) {
    std::string why;
    if (std::optional<int> rc = SearchRecordsOnly(args, criteria, &why)) return *rc;
    if (walk == RecordWalk::kRecords) {
      std::fprintf(stderr, "ERROR: the search needs the image's tree: %s\n", why.c_str());
      return kFailed;
    }
  }

  DravoISOControl& control = ProcessControl();
  // Loads the whole tree this time; load-cut warnings go to standard error before any match is
  // printed.
  if (int rc = control.OpenImage(args.image); rc != kOk) return Fail(rc);
  WarnLoadCuts(control);
  DravoISONodeObject* start = FindEntry(*control.root, args.dir);
  // A missing path and a file path get the same message.
  if (start == nullptr || !start->IsDirectory()) {
    std::fprintf(stderr, "ERROR: %s: no such directory in the image\n", args.dir.c_str());
    return kFailed;
  }

  // The cast relies on the IsDirectory check above.
  SearchJob job(*static_cast<DravoISONodeTree*>(start), criteria);
  MatchPrinter printer(args.json);
  // Each match is handed to the printer as the job finds it, so text lines can appear while the
  // job still runs.
  job.on_match = [&](DravoISONodeObject& entry, const std::string& location) {
    printer.Add(MatchOfEntry(entry, location));
  };
  {
    InterruptCancels interrupt(job.cancel_requested);
    job.Run();
  }
  // Finish comes before the cancel check, so matches found before an interrupt are still written.
  printer.Finish();
  if (job.cancelled()) {
    std::fprintf(stderr, "Cancelled\n");
    return 130;
  }
  return kOk;
}

}  // namespace

void AddSearchCommand(CLI::App& app, Action& action) {
  // Shared so the parser's targets outlive this function inside the callbacks.
  auto args = std::make_shared<SearchArgs>();
  auto* cmd = app.add_subcommand(
      "search",
      "Find entries below DIR by name, text and date; one path a line, directory by directory");
  cmd->add_option("IMAGE", args->image, "Image file")->required();
  cmd->add_option("DIR", args->dir, "Directory inside the image to search (default /)");
  cmd->add_option("--name", args->name,
                  "Name pattern: * any run of characters, ? one character, any letter case");
  cmd->add_option("--text", args->text,
                  "Text the file's data must hold (ASCII letters in any case); "
                  "directories never match");
  cmd->add_option("--after", args->after,
                  "Leave out entries recorded before YYYY-MM-DD[THH:MM] (record time, UTC)");
  cmd->add_option("--before", args->before,
                  "Leave out entries recorded after YYYY-MM-DD[THH:MM] (record time, UTC)");
  cmd->add_flag("--no-subdirs", args->no_subdirs, "Test only the entries of DIR itself");
  cmd->add_flag("--json", args->json, "Print a JSON array");
  AddFsOption(cmd, &args->fs);
  cmd->callback([&action, args] {
    // The callback only stores the work; it runs after parsing, with the tree source set before
    // the search.
    action = [args] {
      ProcessControl().tree_source = TreeSourceOf(args->fs);
      return RunSearch(*args);
    };
  });
}

}  // namespace dravo::cli
