// Burning an image to a blank CD-R/RW as one track-at-once data track, and
// erasing a CD-RW, as jobs shared by the burn dialog and the command line;
// plus the refresh that decides what the dialog offers for a drive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/operation.h"
#include "drive/drive_layer.h"
#include "drive/mmc_commands.h"

namespace dravo {

inline constexpr uint16_t kNoSpeedChosen = 0xFFFF;
inline constexpr uint32_t kWriteParametersBytes = 60;

// The write parameters page (05h) as sent with MODE SELECT(10).
std::vector<uint8_t> WriteParameters(bool test_write, bool mode1);

// What the burn dialog shows and enables for the chosen drive.
struct WriterState {
  bool writer = false;  // capabilities read and the drive writes CD-R or CD-RW
  bool writes_cdrw = false;
  bool test_write = false;
  std::vector<SpeedChoice> speeds;
  int chosen_speed = -1;  // index into speeds, -1 for none
  DiscState disc;
  std::string disc_label;  // "CD-R disc in", "No CD-R/RW disc in", ...
  bool label_red = true;
  bool burn_enabled = false;
  bool erase_enabled = false;
};

// The dialog's refresh for `drive` (null: none chosen). `previous_speed` is
// the index chosen before (-1 none); a larger index than the new list
// chooses the last item.
WriterState RefreshWriter(CDC_HANDLE1* drive, int previous_speed, bool have_image_path);

// A burn, or with `erase` an erase, as a job (base/operation.h).
// result_code is an engine error code, 1 until the job has run. The status
// text names the step ("Close Session ...") or the sectors written so far
// ("N / M"); the position counts sectors. Run() first refreshes what the
// drive and its disc allow now (RefreshWriter with `speed_index` and the
// image path): when that refuses the burn or the erase, the job ends there
// with result 1, burn_allowed or erase_allowed false and the refresh in
// writer(), the disc left in; else it runs RunBurn or RunErase. A cancel
// stops a burn between writes (kCancelled); an erase cannot be stopped.
class BurnJob : public Operation {
 public:
  explicit BurnJob(OperationQuery& query = DefaultAnswers()) : Operation(query) { result_code = 1; }
  int Run() override;
  // What the refresh at the start of Run() found.
  const WriterState& writer() const { return writer_; }

  bool erase = false;
  int speed_index = -1;  // the chosen speed's place in the refresh's list
  CDC_HANDLE1* drive = nullptr;
  uint32_t max_transfer = kMaxTransfer;
  std::string image_path;
  bool test_write = false;
  bool mode1 = true;
  bool burn_proof = false;  // kept for the dialog; no command depends on it
  uint16_t write_speed = kNoSpeedChosen;
  bool burn_allowed = false;   // from the refresh at the start of the job
  bool erase_allowed = false;  // likewise, for an erase

 private:
  WriterState writer_;
};

// Burns `image_path`; leaves 0, or 1 (drive refused or not ready), 2 (no
// image), 5 (short read of the image), 24 (image larger than the disc).
// The disc is ejected at the end whatever happened.
void RunBurn(BurnJob& job);
// Minimal blank of a CD-RW when allowed (status "Erasing now ..."); 0 when
// the drive accepted it.
void RunErase(BurnJob& job);

}  // namespace dravo
