// Whole-file conversions between image formats, and copying a boot floppy.
// Each runs as a job: it reports a gauge range and position, polls a cancel
// flag between blocks of sectors, and leaves an engine error code; it
// finishes OK only when the whole output was written.
#pragma once

#include <string>

#include "base/job.h"

namespace dravo {

// result_code is the engine error code, 1 until the worker has finished.
struct ConvertJob : Job {
  ConvertJob() { result_code = 1; }
  bool finished_ok = false;  // true only when the conversion completed
};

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
