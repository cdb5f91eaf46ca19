// The command line's one progress printer: it attaches to a Job, draws the
// job's progress on one line of standard error while that is a terminal,
// and prints the entries the job refused when it ends.
#pragma once

#include <cstdint>
#include <string>

#include "base/job.h"

namespace dravo::cli {

// Control characters in names would break one-line-per-entry output.
void AppendPrintable(std::string& out, const std::string& text);

class TerminalProgress {
 public:
  enum class Style {
    kPercent,  // "NN%" of the range (conversions, reading a CD)
    kSectors,  // "Saving N/M sectors" (saves)
    kEntry,    // the status (an entry's name) and "N/M" bytes (extraction)
    kSteps,    // the status alone; without a terminal each step is a line,
               // a count ("N / M") only at its start and end (burn, blank)
  };

  // Sets the job's callbacks. Each refused entry is printed at Finish as
  // `error_prefix` PATH: REASON, its detail (when any) on the next line.
  TerminalProgress(Job& job, Style style, std::string error_prefix = "ERROR: ");
  // Finishes, if Finish was not called.
  ~TerminalProgress();
  TerminalProgress(const TerminalProgress&) = delete;
  TerminalProgress& operator=(const TerminalProgress&) = delete;

  // Ends the progress line and prints the job's entry errors.
  void Finish();

  bool terminal() const { return terminal_; }

 private:
  void Draw();
  void Step(const std::string& text);

  Job& job_;
  Style style_;
  std::string error_prefix_;
  bool terminal_;
  bool shown_ = false;
  bool finished_ = false;
};

}  // namespace dravo::cli
