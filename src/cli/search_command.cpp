// search: entries below a directory of an image by name, text and date,
// listed the way the window's search lists them.
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "cli/cli.h"
#include "cli/progress.h"
#include "engine/control.h"
#include "engine/editing.h"
#include "search/search.h"
#include "tree/directory.h"

namespace dravo::cli {

namespace {

struct SearchArgs {
  std::string image;
  std::string dir = "/";
  std::string name;
  std::string text;
  std::string after;
  std::string before;
  bool no_subdirs = false;
  bool json = false;
};

int BadDate(const std::string& option, const std::string& text) {
  std::fprintf(stderr, "ERROR: %s: \"%s\" is not a date (YYYY-MM-DD or YYYY-MM-DDTHH:MM)\n",
               option.c_str(), text.c_str());
  return kExitUsage;
}

int RunSearch(const SearchArgs& args) {
  SearchCriteria criteria;
  criteria.name_pattern = args.name;
  criteria.find_text = args.text;
  criteria.include_subfolders = !args.no_subdirs;
  if (!args.after.empty() && !(criteria.after = ParseSearchDate(args.after)))
    return BadDate("--after", args.after);
  if (!args.before.empty() && !(criteria.before = ParseSearchDate(args.before)))
    return BadDate("--before", args.before);

  DravoISOControl& control = ProcessControl();
  if (int rc = control.OpenImage(args.image); rc != kOk) return Fail(rc);
  WarnLoadCuts(control);
  DravoISONodeObject* start = FindEntry(*control.root, args.dir);
  if (start == nullptr || !start->IsDirectory()) {
    std::fprintf(stderr, "ERROR: %s: no such directory in the image\n", args.dir.c_str());
    return kFailed;
  }

  SearchJob job;
  std::string out;
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  job.on_match = [&](DravoISONodeObject& entry, const std::string& location) {
    std::string path = location == "/" ? "/" + entry.name() : location + "/" + entry.name();
    if (args.json) {
      items.push_back({{"path", path},
                       {"name", entry.name()},
                       {"location", location},
                       {"type", entry.IsDirectory() ? "dir" : "file"},
                       {"size", entry.data_length()},
                       {"time", RecordTimeIso8601(entry)}});
      return;
    }
    AppendPrintable(out, path);
    out += '\n';
    if (out.size() > (1 << 16)) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    }
  };
  {
    InterruptCancels interrupt(job.cancel_requested);
    job.Run(*static_cast<DravoISONodeTree*>(start), criteria);
  }
  if (args.json) {
    out = items.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  if (job.cancelled()) {
    std::fprintf(stderr, "Cancelled\n");
    return 130;
  }
  return kOk;
}

}  // namespace

void AddSearchCommand(CLI::App& app, Action& action) {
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
  cmd->callback([&action, args] { action = [args] { return RunSearch(*args); }; });
}

}  // namespace dravo::cli
