// Making an image from a data CD, or exporting its El Torito boot image,
// as a job: a gauge range and position, a cancel flag polled between
// chunks, and a result code the caller turns into a message.
#pragma once

#include <cstdint>
#include <string>

#include "base/job.h"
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

// result_code is a CdReadResult.
struct CdReadJob : Job {
  CDC_HANDLE1* drive = nullptr;
  int mode = 1;  // 1 make an image, anything else export the boot image
  std::string output;
  // With kCdCantCreateOutput or kCdOutputFailed: the engine code of the
  // output's failure (31, 24 for a full disk, 32 for a locked file), its
  // path and cause in the failure detail.
  int output_code = 0;
};

// Runs the job to its end on the calling thread. The output replaces an
// existing file only when it is complete; a cancel keeps the image read so
// far (result 0), a failure leaves the old file as it was.
void RunCdRead(CdReadJob& job);

// The message for a result code: "No CD in CD-ROM" ... "Failed to make ISO!".
std::string CdReadErrorText(uint32_t code);

}  // namespace dravo
