// Shared pieces of the dravoiso-cli subcommands.
#pragma once

#include <signal.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace dravo {
class DravoISOControl;
class DravoISONodeObject;
enum class TreeSource;
}  // namespace dravo

namespace dravo::cli {

// Exit status for a command-line usage error (BSD sysexits EX_USAGE).
inline constexpr int kExitUsage = 64;

// Prints "ERROR: " and the code's text (or the bare code when it has no
// text) to standard error and returns the code as the exit status.
int Fail(int code);

// While it lives, Ctrl-C sets `flag` (a job's cancel flag) instead of
// ending the process.
class InterruptCancels {
 public:
  explicit InterruptCancels(std::atomic<uint8_t>& flag);
  ~InterruptCancels();
  InterruptCancels(const InterruptCancels&) = delete;
  InterruptCancels& operator=(const InterruptCancels&) = delete;

 private:
  struct sigaction old_ {};
};

// A control for the rest of the process. The process ends right after the
// command, so its tree is left to the exit rather than freed entry by entry.
DravoISOControl& ProcessControl();

// Prints on standard error a warning for each group of entries the image's
// loader left out (after OpenImage).
void WarnLoadCuts(const DravoISOControl& control);

// Commands that can read an image's directory records without loading its
// tree: "records" in the environment variable `variable` refuses to fall
// back to the tree, "tree" always loads it (for tests and measurements).
enum class RecordWalk { kAny, kRecords, kTree };
RecordWalk RecordWalkSetting(const char* variable);

// An entry's record time as ISO 8601 with its offset from UTC; empty when
// the record holds no valid time (IsValidRecordTime).
std::string RecordTimeIso8601(const DravoISONodeObject& entry);
// The same for the six calendar bytes of a record and its offset (in 15
// minute steps; one outside -48..52 counts as none).
std::string RecordTimeIso8601(const uint8_t time[6], int8_t gmt_offset);
// A record time for a JSON listing: its ISO 8601 text, or null when the
// record holds no valid time.
template <typename Json>
Json RecordTimeJson(const uint8_t time[6], int8_t gmt_offset) {
  const std::string text = RecordTimeIso8601(time, gmt_offset);
  return text.empty() ? Json() : Json(text);
}

// --fs auto|udf|iso|joliet: which file system of the image the command
// reads its tree from (the choice ProcessControl's next OpenImage takes).
CLI::Option* AddFsOption(CLI::App* command, std::string* fs);
TreeSource TreeSourceOf(const std::string& fs);
inline constexpr char kFsHelp[] =
    "Tree to read: auto (default: UDF when the ISO 9660/Joliet tree lacks files UDF has, else "
    "Rock Ridge, Joliet, ISO 9660), udf, iso (ISO 9660 with its Rock Ridge names), joliet";

// Each subcommand registers itself and stores the action to run after
// parsing into `action`.
using Action = std::function<int()>;
void AddImageCommands(CLI::App& app, Action& action);
void AddTreeCommands(CLI::App& app, Action& action);
void AddEditCommands(CLI::App& app, Action& action);
void AddConvertCommands(CLI::App& app, Action& action);
void AddDriveCommands(CLI::App& app, Action& action);
void AddSearchCommand(CLI::App& app, Action& action);

}  // namespace dravo::cli
