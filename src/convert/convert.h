// Whole-file conversions between image formats, and copying a boot floppy.
// Each runs as a job (base/operation.h): it reports a gauge range and
// position, polls its cancel flag between blocks of sectors, asks its
// query before it replaces a file, and leaves an engine error code; it
// finishes OK only when the whole output was written.
#pragma once

#include <string>

#include "base/operation.h"

namespace dravo {

enum class Conversion { kIsoToBin, kBinToIso, kAnyToIso, kAnyToBin, kFloppy };

// result_code is the engine error code, 1 until the worker has finished.
// A cancel leaves the old output (if any) as it was (kCancelled); a file in
// the output's place (or the CUE sheet's) that the query says not to
// replace ends the job before anything is written (kDeclined, result 0).
class ConvertJob : public Operation {
 public:
  ConvertJob() { result_code = 1; }
  // `source` is the floppy device for kFloppy.
  ConvertJob(OperationQuery& query, Conversion kind, std::string source, std::string output)
      : Operation(query), kind_(kind), source_(std::move(source)), output_(std::move(output)) {
    result_code = 1;
  }
  // Runs the conversion the job was built with.
  int Run() override;
  bool finished_ok = false;  // true only when the conversion completed

  // For the conversions below: true when `path` may be written, that is no
  // regular file is there or the query says to replace it; else the job is
  // declined.
  bool MayReplace(const std::string& path);
  // Ends the job with `rc`; the outcome follows the cancel flag and a
  // declined question.
  int End(int rc);

 private:
  Conversion kind_ = Conversion::kIsoToBin;
  std::string source_, output_;
  bool declined_ = false;
};

// The refusals of an output before any conversion starts (the window asks
// before it runs the job, to let the user choose another output): an
// output that is the source (kOutputIsInput), and for a BIN (`raw`) one
// whose CUE sheet could not stand beside it (kWriteFailed); the path and
// reason in the failure detail.
int CheckOutputs(const std::string& source, const std::string& output, bool raw);

// Plain ISO -> raw Mode 1 BIN with a CUE sheet beside it.
int IsoToBin(ConvertJob& job, const std::string& source, const std::string& output);
// Raw BIN -> plain ISO (user data from the primary descriptor's sector on,
// after a zeroed system area).
int BinToIso(ConvertJob& job, const std::string& source, const std::string& output);
// Any image the containers read -> plain ISO / raw Mode 1 BIN with CUE.
int AnyToIso(ConvertJob& job, const std::string& source, const std::string& output);
int AnyToBin(ConvertJob& job, const std::string& source, const std::string& output);

// The CUE sheet's path for a BIN: the name's extension replaced by "cue".
std::string CueSheetPath(const std::string& bin_path);

// Copies a floppy disk (a device, or a regular file standing in for one)
// into a boot image file: 1.2, 1.44 or 2.88 MB.
int ReadFloppy(ConvertJob& job, const std::string& device, const std::string& output);

}  // namespace dravo
