// Making an image from a data CD, or exporting its El Torito boot image,
// as a job (base/operation.h): a gauge range and position, a cancel flag
// polled between chunks, a question before a file is replaced, and a
// result code the caller turns into a message.
#pragma once

#include <cstdint>
#include <string>

#include "base/operation.h"
#include "drive/drive_layer.h"

namespace dravo {

enum CdReadResult : uint32_t {
  kCdReadOk = 0,
  kCdNoDisc = 1,
  kCdNoTrackInfo = 2,
  kCdAudio = 3,
  kCdSectorFailed = 4,
  kCdCantCreateOutput = 5,
  kCdNotBootable = 6,
  kCdInvalidBootVolume = 7,
  kCdOutputFailed = 8,  // writing the output file failed
};

// result_code is a CdReadResult. Run() runs the job to its end on the
// calling thread. The output replaces an existing file only when it is
// complete; a cancel keeps the image read so far (result 0, kCancelled), a
// failure leaves the old file as it was. An output that is what the drive
// reads from is refused (kCdCantCreateOutput with kOutputIsInput); a file
// in its place that the query says not to replace ends the job before the
// drive is asked anything (kDeclined, result 0).
class CdReadJob : public Operation {
 public:
  using Operation::Operation;
  int Run() override;

  CDC_HANDLE1* drive = nullptr;
  int mode = 1;  // 1 make an image, anything else export the boot image
  std::string output;
  // What the drive reads from (DriveSourcePath): its device node, or the
  // disc file of a virtual drive; empty when not known.
  std::string source;
  // With kCdCantCreateOutput or kCdOutputFailed: the engine code of the
  // output's failure (31, 24 for a full disk, 32 for a locked file, 33 for
  // the drive's own source), its path and cause in the failure detail.
  int output_code = 0;
};

// job.Run().
void RunCdRead(CdReadJob& job);

// The message for a result code: "No CD in CD-ROM" ... "Failed to make ISO!".
std::string CdReadErrorText(uint32_t code);

}  // namespace dravo
