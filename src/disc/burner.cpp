/*
 * Burns an image to a blank disc as one data track, and blanks a CD-RW, both run through BurnJob.
 * Run() first calls RefreshWriter to learn what the drive and disc allow now, then calls RunBurn
 * or RunErase. A burn sends the write parameters page with MODE SELECT and writes the image with
 * WRITE(10) from sector address 0. It then flushes the drive's cache, sends the page again and
 * closes the session, and RunBurn ejects the disc. A failure leaves an engine error code in
 * result_code, and a refused command also passes the drive's reason to NoteRefusal.
 */
#include "disc/burner.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "base/errors.h"
#include "base/failure_detail.h"
#include "containers/dravo_file.h"

namespace dravo {

namespace {

constexpr uint32_t kBlock = kUserDataBytes;

std::string Progress(uint32_t written, uint32_t total) {
  char text[32];
  std::snprintf(text, sizeof text, "%u / %u", written, total);
  return text;
}

void Status(BurnJob& job, const std::string& text, uint32_t position) {
  job.SetPosition(position);
  job.SetStatus(text);
}

// Writes the image; true when every sector reached the drive. Leaves the
// result code on a refused write or a short read.
bool WriteImage(BurnJob& job, DravoFile& image, uint32_t sectors) {
  // Whole sectors per WRITE(10): the job's limit, capped at kMaxTransfer, divided by the sector
  // size with the remainder dropped. For example, a 10000-byte limit with 2048-byte sectors gives
  // 4. A limit below one sector ends the burn with the kFailed that Burn set.
  const uint32_t per_write = std::min<uint32_t>(job.max_transfer, kMaxTransfer) / kBlock;
  if (per_write == 0) return false;
  std::vector<uint8_t> buffer(size_t{per_write} * kBlock);
  job.SetRange(0, sectors);
  Status(job, Progress(0, sectors), 0);
  uint32_t written = 0;
  // The cancel flag is read only between writes, so a write already sent is never interrupted. The
  // sector address given to the drive is the number of sectors written so far.
  while (!job.cancelled() && written < sectors) {
    const uint32_t n = std::min(per_write, sectors - written);
    const size_t bytes = size_t{n} * kBlock;
    if (image.Read(buffer.data(), bytes) != bytes) {
      job.result_code = kReadFailed;
      return false;
    }
    SenseData sense;
    if (!cdcWrite10(job.drive, written, static_cast<uint16_t>(n), buffer.data(),
                    static_cast<uint32_t>(bytes), &sense)) {
      job.result_code = kFailed;  // the drive refused the write
      NoteRefusal("Writing sector " + std::to_string(written), sense);
      return false;
    }
    written += n;
    Status(job, Progress(written, sectors), written);
  }
  return written == sectors && !job.cancelled();
}

void Burn(BurnJob& job) {
  // Set first so that every early return below reports kFailed unless a step sets another code.
  job.result_code = kFailed;
  if (!job.burn_allowed) return;
  cdcRezeroUnit(job.drive);
  CDC_DISC_INFO info;
  if (!cdcReadDiscInfo(job.drive, info)) return;
  const uint32_t frames = MsfFrames(info.last_leadout_msf);

  std::unique_ptr<DravoFile> image = NewImageContainer(job.image_path);
  // Read-only: burning never changes the image, which may sit on
  // read-only media.
  if (!image->Open(job.image_path, "rb")) {
    job.result_code = kNotAnImage;
    return;
  }
  image->Seek(0, kSeekEnd);
  const uint64_t bytes = image->Tell();
  image->Seek(0, kSeekBegin);
  // The sector count must fit the drive's 32-bit addresses; the division drops a trailing partial
  // sector.
  if (bytes / kBlock > UINT32_MAX) {
    job.result_code = kNoDiskSpace;
    return;
  }
  const uint32_t sectors = static_cast<uint32_t>(bytes / kBlock);
  if (!ImageFitsDisc(sectors, frames)) {
    job.result_code = kNoDiskSpace;
    return;
  }
  const std::vector<uint8_t> params = WriteParameters(job.test_write, job.mode1);
  if (!cdcModeSelect(job.drive, true, false, params.data(), kWriteParametersBytes)) return;
  cdcSetSpeed(job.drive, 0xFFFF, job.write_speed);

  const bool complete = WriteImage(job, *image, sectors);
  SenseData sense;
  // The cache is synced even after a failed or cancelled write, so the sectors the drive already
  // accepted are written out.
  cdcSyncCache(job.drive, &sense);
  if (sense.Refused()) {
    job.result_code = kFailed;
    // A refused write already said why.
    if (FailureDetail().empty()) NoteRefusal("Writing the drive's cache to the disc", sense);
    return;
  }
  // A short read, a refused write or a cancel keeps its code (kFailed for a cancel), and the
  // session is not closed.
  if (!complete) return;
  Status(job, "Close Session ...", sectors);
  if (!cdcModeSelect(job.drive, true, false, params.data(), kWriteParametersBytes)) return;
  cdcCloseTrackSession(job.drive, false, false, true, &sense);
  job.result_code = sense.Refused() ? kFailed : kOk;
  NoteRefusal("Closing the session", sense);
}

}  // namespace

std::vector<uint8_t> WriteParameters(bool test_write, bool mode1) {
  std::vector<uint8_t> p(kWriteParametersBytes, 0);
  // Mode parameter header (8 bytes, zero), then the write parameters page.
  p[8] = 0x05;
  p[9] = 0x32;
  p[10] = test_write ? 0x11 : 0x01;  // track-at-once, test write bit 0x10
  p[11] = 0xC4;                      // next session allowed; data track, uninterrupted
  p[12] = mode1 ? 8 : 10;            // Mode 1 / Mode 2 form 1, 2048 bytes
  p[22] = 0x00;                      // audio pause length 150
  p[23] = 0x96;
  if (!mode1) p[58] = 0x08;  // sub-header 00 00 08 00: form 1 data
  return p;
}

WriterState RefreshWriter(CDC_HANDLE1* drive, int previous_speed, bool have_image_path) {
  WriterState s;
  s.disc_label = "No CD-R/RW disc in";
  CDC_CAPABILITIES caps;
  std::vector<CDC_WRITE_SPEED_DESC> descriptors;
  if (!drive || !cdcReadWriteSpeeds(drive, caps, descriptors) || !IsWriter(caps)) return s;
  s.writer = true;
  s.writes_cdrw = caps.writes_cdrw;
  s.test_write = caps.test_write;
  s.erase_enabled = caps.writes_cdrw;
  s.burn_enabled = true;
  s.speeds = WriteSpeedChoices(caps, descriptors);
  // An earlier choice past the end of the new list picks the last speed: index 5 with 3 speeds
  // gives 2. A choice of -1, or an empty list, leaves -1, and that turns burning off.
  if (!s.speeds.empty() && previous_speed >= 0)
    s.chosen_speed = std::min(previous_speed, static_cast<int>(s.speeds.size()) - 1);
  if (s.chosen_speed < 0) s.burn_enabled = false;

  s.disc = ReadDiscState(drive);
  if (!s.disc.present) {
    s.erase_enabled = s.burn_enabled = false;
    return s;
  }
  s.label_red = false;
  if (s.disc.erasable) {
    s.disc_label = "CD-RW disc in";
  } else {
    s.disc_label = "CD-R disc in";
    s.erase_enabled = false;
  }
  if (!s.disc.blank) {
    s.burn_enabled = false;
    s.disc_label = s.disc.erasable ? "CD-RW disc in, but not blank" : "The disc is not blank";
    s.label_red = true;
  }
  // Without an image path only the burn is turned off; the label still describes the disc.
  if (!have_image_path) s.burn_enabled = false;
  return s;
}

void RunBurn(BurnJob& job) {
  ClearFailureDetail();
  Burn(job);
  cdcStartStopUnit(job.drive, true);
}

int BurnJob::Run() {
  // The disc may have changed since the front end last looked.
  writer_ = RefreshWriter(drive, speed_index, !image_path.empty());
  burn_allowed = !erase && writer_.burn_enabled;
  erase_allowed = erase && writer_.erase_enabled;
  if (!burn_allowed && !erase_allowed) {
    ClearFailureDetail();
    return Finish(kFailed);
  }
  if (erase)
    RunErase(*this);
  else
    RunBurn(*this);
  // Only a burn can report a cancel, and only when its result is not 0. An erase, or a burn that
  // reached 0 before the flag took effect, ends as kDone.
  const bool stopped = !erase && result_code != 0 && cancelled();
  return Finish(result_code, stopped ? Outcome::kCancelled : Outcome::kDone);
}

void RunErase(BurnJob& job) {
  ClearFailureDetail();
  job.result_code = kFailed;
  if (!job.erase_allowed) return;
  job.SetStatus("Erasing now ...");
  SenseData sense;
  // The erase counts as done only when the command completed and its sense data shows no refusal.
  if (cdcBlank(job.drive, false, &sense) && !sense.Refused()) job.result_code = kOk;
  NoteRefusal("Erasing the disc", sense);
}

}  // namespace dravo
