/*
 * Builds SCSI Multimedia Commands as request records, sends them through cdcExecute and turns the
 * replies into the layer's records: TOC entries, disc information, capability pages and write
 * speeds. Every command goes through the file-local Command helper, which fills the common fields
 * and points the request's sense at its own buffer; the public functions differ in whether they
 * judge success by delivery alone, by a clean sense byte 2, or by the completion code. Sense data
 * is turned into readable text for failure messages, and small helpers derive speed choices, disc
 * state and capacity from these replies.
 */
#include "drive/mmc_commands.h"
#include "base/byte_order.h"
#include "base/failure_detail.h"
#include "drive/mmc_records.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace dravo {

namespace {

// Where the i-th track descriptor of a READ TOC reply starts.
size_t DescriptorAt(size_t i) {
  return mmc::kTocHeaderBytes + mmc::kTocDescriptorBytes * i;
}

// A request with the fields every command shares.
struct Command {
  // The request's sense_buffer points at this object's own sense member, so a Command has to be
  // used where it was built; a copy would still point at the original.
  CDC_SCSI_REQUEST request;
  SenseData sense;

  // The given bytes fill the start of the CDB and the rest stays zero, so {kOpReadCd} with length
  // 12 sends only the opcode until the caller sets more bytes.
  Command(std::initializer_list<uint8_t> cdb, uint32_t cdb_length, bool with_sense) {
    request.timeout = kCommandTimeout;
    request.cdb_length = cdb_length;
    std::copy(cdb.begin(), cdb.end(), request.cdb);
    if (with_sense) {
      request.sense_length = kSenseBytes;
      request.sense_buffer = sense.bytes;
    }
  }
  // Direction 0 with a buffer reads from the drive; without a call to Data the request carries no
  // data.
  void Data(uint32_t direction, void* buffer, uint32_t length) {
    request.direction = direction;
    request.data_buffer = buffer;
    request.data_length = length;
  }
  bool Send(CDC_HANDLE1* drive) { return cdcExecute(drive, &request); }
  // Delivered, and the whole sense byte 2 is zero.
  bool SendAccepted(CDC_HANDLE1* drive) { return Send(drive) && !sense.Refused(); }
  // Delivered with the SCSI-port codes of success or data over/underrun.
  bool SendStatusOk(CDC_HANDLE1* drive) {
    if (!Send(drive)) return false;
    // Bits 6 and 7 are masked off, so 0x52 counts as 0x12. The SG_IO and target routes always
    // report 1, so there this tests delivery only.
    const uint32_t s = request.status & ~0xC0u;
    return s == 1 || s == 0x12;
  }
  void CopySense(SenseData* out) const {
    if (out) *out = sense;
  }
};

// MODE SENSE(10) of page 2Ah; `page` receives the page from its code byte.
bool ReadCapabilitiesPage(CDC_HANDLE1* drive, uint8_t (&page)[256], CDC_CAPABILITIES& caps) {
  // The allocation length in CDB bytes 7-8 is 0x0100, the 256-byte reply. No sense is asked for,
  // so only delivery is checked.
  Command c({kOpModeSense10, 0x00, 0x2A, 0, 0, 0, 0, 0x01, 0x00, 0}, 10, false);
  uint8_t reply[256] = {};
  c.Data(0, reply, sizeof reply);
  if (!c.Send(drive)) return false;
  const uint32_t descriptors = GetBe16(reply + mmc::kModeBlockDescriptorLength);
  // The page follows the mode header and any block descriptors: a descriptor length of 8 moves it
  // 8 bytes further.
  const uint32_t page_at = mmc::kModeHeaderBytes + descriptors;
  if (page_at >= sizeof reply) return false;
  std::memset(page, 0, sizeof page);
  // Only the part of the reply after the page's start is copied; the tail of the page stays zero.
  std::memcpy(page, reply + page_at, sizeof reply - page_at);
  // The top two bits of the code byte are not part of the page code and are masked off.
  if ((page[mmc::kCapPageCode] & 0x3F) != mmc::kCapabilitiesPage) return false;
  caps = CDC_CAPABILITIES{};
  caps.reads_cdr = page[mmc::kCapReads] & 1;
  caps.reads_cdrw = (page[mmc::kCapReads] >> 1) & 1;
  caps.reads_method2 = (page[mmc::kCapReads] >> 2) & 1;
  caps.writes_cdr = page[mmc::kCapWrites] & 1;
  caps.writes_cdrw = (page[mmc::kCapWrites] >> 1) & 1;
  caps.test_write = (page[mmc::kCapWrites] >> 2) & 1;
  caps.max_read_speed = GetBe16(page + mmc::kCapMaxReadSpeed);
  caps.buffer_size = GetBe16(page + mmc::kCapBufferSize);
  caps.current_read_speed = GetBe16(page + mmc::kCapCurrentReadSpeed);
  // For a drive that writes neither CD-R nor CD-RW the write speeds stay zero.
  if (caps.writes_cdr || caps.writes_cdrw) {
    caps.max_write_speed = GetBe16(page + mmc::kCapMaxWriteSpeed);
    caps.current_write_speed = GetBe16(page + mmc::kCapCurrentWriteSpeed);
  }
  caps.lock_supported = page[mmc::kCapMechanism] & 1;
  caps.locked = (page[mmc::kCapMechanism] >> 1) & 1;
  return true;
}

const char* SenseKeyName(uint8_t key) {
  static const char* const kNames[16] = {
      "NO SENSE",       "RECOVERED ERROR", "NOT READY",      "MEDIUM ERROR",
      "HARDWARE ERROR", "ILLEGAL REQUEST", "UNIT ATTENTION", "DATA PROTECT",
      "BLANK CHECK",    "VENDOR SPECIFIC", "COPY ABORTED",   "ABORTED COMMAND",
      "EQUAL",          "VOLUME OVERFLOW", "MISCOMPARE",     "RESERVED"};
  // Only the low four bits are used, so any byte maps to one of the 16 names.
  return kNames[key & 0x0F];
}

struct AdditionalSense {
  uint8_t asc, ascq;
  const char* text;
};
// The additional sense codes a CD drive reports most (SPC-3 annex D).
constexpr AdditionalSense kAdditionalSense[] = {
    {0x04, 0x00, "LOGICAL UNIT NOT READY"},
    {0x04, 0x01, "LOGICAL UNIT IS IN PROCESS OF BECOMING READY"},
    {0x04, 0x07, "LOGICAL UNIT NOT READY, OPERATION IN PROGRESS"},
    {0x0C, 0x00, "WRITE ERROR"},
    {0x11, 0x00, "UNRECOVERED READ ERROR"},
    {0x20, 0x00, "INVALID COMMAND OPERATION CODE"},
    {0x21, 0x00, "LOGICAL BLOCK ADDRESS OUT OF RANGE"},
    {0x21, 0x02, "INVALID ADDRESS FOR WRITE"},
    {0x24, 0x00, "INVALID FIELD IN CDB"},
    {0x26, 0x00, "INVALID FIELD IN PARAMETER LIST"},
    {0x28, 0x00, "NOT READY TO READY CHANGE, MEDIUM MAY HAVE CHANGED"},
    {0x29, 0x00, "POWER ON, RESET, OR BUS DEVICE RESET OCCURRED"},
    {0x2C, 0x00, "COMMAND SEQUENCE ERROR"},
    {0x30, 0x00, "INCOMPATIBLE MEDIUM INSTALLED"},
    {0x30, 0x05, "CANNOT WRITE MEDIUM - INCOMPATIBLE FORMAT"},
    {0x3A, 0x00, "MEDIUM NOT PRESENT"},
    {0x64, 0x00, "ILLEGAL MODE FOR THIS TRACK"},
    {0x72, 0x00, "SESSION FIXATION ERROR"},
    {0x73, 0x00, "CD CONTROL ERROR"},
};

}  // namespace

// Key 2 with 3Ah/00h gives "NOT READY, MEDIUM NOT PRESENT (02/3A/00)"; a pair not in the table
// gives only the key name and the code.
std::string SenseText(const SenseData& sense) {
  std::string text = SenseKeyName(sense.Key());
  for (const AdditionalSense& a : kAdditionalSense) {
    if (a.asc == sense.Asc() && a.ascq == sense.Ascq()) {
      text += ", ";
      text += a.text;
      break;
    }
  }
  char code[16];
  std::snprintf(code, sizeof code, " (%02X/%02X/%02X)", sense.Key(), sense.Asc(), sense.Ascq());
  return text + code;
}

void NoteRefusal(const std::string& what, const SenseData& sense) {
  // Nothing is recorded when the drive accepted the command.
  if (sense.Refused()) SetFailureText(what + ": " + SenseText(sense));
}

bool cdcInquiry(CDC_HANDLE1* drive, uint8_t reply[256]) {
  Command c({kOpInquiry, 0, 0, 0, 0xFF, 0}, 6, true);
  // Zeroed first so bytes the drive does not return read as zero.
  std::memset(reply, 0, 256);
  c.Data(0, reply, 256);
  return c.SendAccepted(drive);
}

bool cdcTestUnitReady(CDC_HANDLE1* drive, bool& ready) {
  if (!cdcIsInitialized()) return false;
  Command c({kOpTestUnitReady, 0, 0, 0, 0, 0}, 6, true);
  // Direction 1 with no data buffer: the command carries no data.
  c.request.direction = 1;
  if (!c.Send(drive)) return false;
  // Ready needs the masked completion code to be exactly 1 and a clean sense byte 2; a code of
  // 0x12 does not count here.
  if ((c.request.status & ~0xC0u) == 1 && !c.sense.Refused()) {
    ready = true;
    return true;
  }
  // NOT READY is a valid answer (ready false, result true); every other outcome returns false and
  // leaves `ready` unchanged.
  if (c.sense.Key() == 2) {
    ready = false;
    return true;
  }
  return false;
}

bool cdcRezeroUnit(CDC_HANDLE1* drive) {
  Command c({kOpRezeroUnit, 0, 0, 0, 0, 0}, 6, true);
  return c.SendAccepted(drive);
}

bool cdcStartStopUnit(CDC_HANDLE1* drive, bool eject) {
  // Byte 4 sets the load/eject bit, with the start bit for loading (0x03) and without it for
  // ejecting (0x02).
  Command c({kOpStartStopUnit, 0, 0, 0, static_cast<uint8_t>(eject ? 0x02 : 0x03), 0}, 6, true);
  c.request.direction = 1;
  return c.SendAccepted(drive);
}

bool cdcReadToc(CDC_HANDLE1* drive, uint8_t& first_track, uint8_t& last_track,
                std::vector<CDC_TOC_DESC>& toc) {
  if (!cdcIsInitialized()) return false;
  uint8_t reply[200] = {};
  // `first_track` is the track the TOC starts from on input and the disc's first track on output;
  // 0xC8 asks for the 200 bytes of `reply`.
  Command lba({kOpReadToc, 0x00, 0, 0, 0, 0, first_track, 0, 0xC8, 0}, 10, true);
  lba.Data(0, reply, sizeof reply);
  // An empty reply (length field 0) is a missing answer, not a TOC: a
  // blank disc answers so on routes that report every completion as 1.
  if (!lba.SendStatusOk(drive) || GetBe16(reply + mmc::kTocDataLength) == 0) return false;
  toc.clear();
  first_track = reply[mmc::kTocFirst];
  last_track = reply[mmc::kTocLast];
  // A reply whose last track is below its first gives no entries.
  const size_t count = last_track >= first_track ? last_track - first_track + 1u : 0;
  // A descriptor is taken only if it ends inside the 200-byte reply.
  for (size_t i = 0; i < count && DescriptorAt(i + 1) <= sizeof reply; ++i) {
    const uint8_t* d = reply + DescriptorAt(i);
    CDC_TOC_DESC desc;
    desc.adr = d[mmc::kTdAdrControl] >> 4;
    desc.control = d[mmc::kTdAdrControl] & 0x0F;
    desc.track = d[mmc::kTdTrack];
    desc.start_lba = GetBe32(d + mmc::kTdStart);
    toc.push_back(desc);
  }
  uint8_t times[200] = {};
  // The same TOC again with the MSF bit (0x02) in byte 1, so each entry's start time sits where
  // its address was.
  Command msf({kOpReadToc, 0x02, 0, 0, 0, 0, first_track, 0, 0xC8, 0}, 10, true);
  msf.Data(0, times, sizeof times);
  // If only this second read fails, `toc` and the track numbers have already been replaced but the
  // call returns false.
  if (!msf.SendStatusOk(drive) || GetBe16(times + mmc::kTocDataLength) == 0) return false;
  for (size_t i = 0; i < toc.size(); ++i)
    std::memcpy(toc[i].start_msf + 1, times + DescriptorAt(i) + mmc::kTdStartMsf, 3);
  return true;
}

bool cdcReadSessionInfo(CDC_HANDLE1* drive, uint8_t session, uint8_t reply[32]) {
  // Format 1 in byte 2 asks for session information; 0x20 matches the 32-byte reply.
  Command c({kOpReadToc, 0x00, 0x01, 0, 0, 0, session, 0, 0x20, 0}, 10, true);
  std::memset(reply, 0, 32);
  c.Data(0, reply, 32);
  if (c.SendStatusOk(drive)) return true;
  // A failed read leaves the reply all zero rather than partly filled.
  std::memset(reply, 0, 32);
  return false;
}

bool cdcReadDiscInfo(CDC_HANDLE1* drive, CDC_DISC_INFO& info) {
  if (!cdcIsInitialized()) return false;
  uint8_t reply[255] = {};
  Command c({kOpReadDiscInformation, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0}, 10, false);
  c.Data(0, reply, sizeof reply);
  // No sense is asked for; a reply whose length field is zero is rejected as in cdcReadToc.
  if (!c.Send(drive) || GetBe16(reply + mmc::kDiDataLength) == 0) return false;
  info = CDC_DISC_INFO{};
  // Disc status is in bits 0-1, the last session's state in bits 2-3, the erasable flag in bit 4.
  info.disc_status = reply[mmc::kDiStatus] & 3;
  info.last_session_state = (reply[mmc::kDiStatus] >> 2) & 3;
  info.erasable = (reply[mmc::kDiStatus] >> 4) & 1;
  info.first_track = reply[mmc::kDiFirstTrack];
  info.session_count = reply[mmc::kDiSessions];
  info.last_session_first_track = reply[mmc::kDiLastSessionFirstTrack];
  info.last_session_last_track = reply[mmc::kDiLastSessionLastTrack];
  info.disc_type = reply[mmc::kDiDiscType];
  info.disc_id = GetBe32(reply + mmc::kDiDiscId);
  // Each address is a four-byte field whose first byte is skipped, leaving minute, second, frame.
  std::memcpy(info.last_leadin_msf, reply + mmc::kDiLastLeadInStart + 1, 3);
  std::memcpy(info.last_leadout_msf, reply + mmc::kDiLastLeadOutStart + 1, 3);
  return true;
}

bool cdcReadCapabilities(CDC_HANDLE1* drive, CDC_CAPABILITIES& caps) {
  if (!cdcIsInitialized()) return false;
  uint8_t page[256];
  return ReadCapabilitiesPage(drive, page, caps);
}

bool cdcReadWriteSpeeds(CDC_HANDLE1* drive, CDC_CAPABILITIES& caps,
                        std::vector<CDC_WRITE_SPEED_DESC>& speeds) {
  // Cleared first, so a failed page read leaves no stale speeds.
  speeds.clear();
  uint8_t page[256];
  if (!ReadCapabilitiesPage(drive, page, caps)) return false;
  // Speed descriptors are read only when the page is longer than a page without them.
  if (page[mmc::kCapPageLength] > mmc::kCapPageLengthWithoutSpeeds) {
    const uint32_t count = GetBe16(page + mmc::kCapSpeedDescriptorCount);
    auto at = [](size_t i) {
      return mmc::kCapSpeedDescriptors + mmc::kCapSpeedDescriptorBytes * i;
    };
    // The reported count is cut so that each descriptor ends inside the 256-byte page.
    for (uint32_t i = 0; i < count && at(i + 1) <= sizeof page; ++i) {
      const uint8_t* d = page + at(i);
      CDC_WRITE_SPEED_DESC desc;
      desc.rotation_control = d[mmc::kSdRotationControl];
      desc.write_speed = GetBe16(d + mmc::kSdWriteSpeed);
      speeds.push_back(desc);
    }
  }
  return true;
}

bool cdcModeSelect(CDC_HANDLE1* drive, bool page_format, bool save_pages, const uint8_t* params,
                   uint16_t length) {
  // Byte 1 carries the page-format bit (0x10) and the save-pages bit (0x01).
  const uint8_t flags = static_cast<uint8_t>((page_format ? 0x10 : 0) | (save_pages ? 0x01 : 0));
  Command c({kOpModeSelect10, flags, 0, 0, 0, 0, 0, 0, 0, 0}, 10, true);
  // The parameter list length goes big-endian into bytes 7-8 and should match `length` in the data
  // area.
  PutBe16(c.request.cdb + 7, length);
  // The parameters are only sent to the drive; the cast only fits the request's non-const pointer.
  c.Data(1, const_cast<uint8_t*>(params), length);
  return c.SendAccepted(drive);
}

bool cdcSetSpeed(CDC_HANDLE1* drive, uint16_t read_speed, uint16_t write_speed) {
  // SET CD SPEED puts the read speed in bytes 2-3 and the write speed in bytes 4-5; no sense is
  // asked for, so the result is delivery alone.
  Command c({kOpSetCdSpeed}, 12, false);
  PutBe16(c.request.cdb + 2, read_speed);
  PutBe16(c.request.cdb + 4, write_speed);
  return c.Send(drive);
}

bool cdcReadCd(CDC_HANDLE1* drive, uint32_t start, uint32_t blocks, void* buffer,
               uint32_t buffer_length, SenseData* sense) {
  // The block count is cut to what the buffer holds: a buffer for 10 blocks with 32 asked reads
  // 10.
  if (buffer_length / kUserDataBytes < blocks) blocks = buffer_length / kUserDataBytes;
  Command c({kOpReadCd}, 12, true);
  PutBe32(c.request.cdb + 2, start);
  // The count is 24 bits in bytes 6-8; higher bits are dropped.
  c.request.cdb[6] = static_cast<uint8_t>(blocks >> 16);
  c.request.cdb[7] = static_cast<uint8_t>(blocks >> 8);
  c.request.cdb[8] = static_cast<uint8_t>(blocks);
  c.request.cdb[9] = 0x10;  // user data only, any sector type, no sub-channel
  c.Data(0, buffer, buffer_length);
  const bool accepted = c.SendAccepted(drive);
  // Sense is handed back whether or not the drive accepted the read.
  c.CopySense(sense);
  return accepted;
}

bool cdcWrite10(CDC_HANDLE1* drive, uint32_t start, uint16_t blocks, const void* data,
                uint32_t length, SenseData* sense) {
  Command c({kOpWrite10}, 10, true);
  PutBe32(c.request.cdb + 2, start);
  // `blocks` and `length` are set separately; the caller keeps the byte length in step with the
  // block count.
  PutBe16(c.request.cdb + 7, blocks);
  c.Data(1, const_cast<void*>(data), length);
  const bool accepted = c.SendAccepted(drive);
  c.CopySense(sense);
  return accepted;
}

bool cdcSyncCache(CDC_HANDLE1* drive, SenseData* sense) {
  // Sense is asked for only when the caller wants it; the result is delivery alone and the caller
  // judges the sense.
  Command c({kOpSynchronizeCache}, 10, sense != nullptr);
  const bool delivered = c.Send(drive);
  c.CopySense(sense);
  return delivered;
}

bool cdcCloseTrackSession(CDC_HANDLE1* drive, bool immediate, bool close_track, bool close_session,
                          SenseData* sense) {
  Command c({kOpCloseTrackSession}, 10, true);
  // Byte 1 is the immediate bit; byte 2 holds close-track in bit 0 and close-session in bit 1, so
  // both give 3.
  c.request.cdb[1] = immediate ? 1 : 0;
  c.request.cdb[2] = static_cast<uint8_t>((close_track ? 1 : 0) | (close_session ? 2 : 0));
  c.request.direction = 1;
  const bool delivered = c.Send(drive);
  c.CopySense(sense);
  return delivered;
}

bool cdcBlank(CDC_HANDLE1* drive, bool immediate, SenseData* sense) {
  // Blanking type 1 in the low bits, with 0x10 added for immediate return.
  Command c({kOpBlank, static_cast<uint8_t>(immediate ? 0x11 : 0x01)}, 12, true);
  c.request.direction = 1;
  const bool delivered = c.Send(drive);
  c.CopySense(sense);
  return delivered;
}

bool IsWriter(const CDC_CAPABILITIES& caps) {
  return caps.writes_cdr || caps.writes_cdrw;
}

std::vector<SpeedChoice> WriteSpeedChoices(const CDC_CAPABILITIES& caps,
                                           const std::vector<CDC_WRITE_SPEED_DESC>& speeds) {
  std::vector<SpeedChoice> choices;
  if (!speeds.empty()) {
    for (const CDC_WRITE_SPEED_DESC& d : speeds)
      choices.push_back({std::to_string(d.write_speed / kKbPerX) + "X", d.write_speed});
    return choices;
  }
  // Without descriptors the choices are the even multiples up to the maximum: a maximum of 8 ×
  // kKbPerX gives 2X, 4X, 6X, 8X; below 2X none.
  const uint32_t top = caps.max_write_speed / kKbPerX;
  for (uint32_t x = 2; x <= top; x += 2)
    choices.push_back({std::to_string(x) + "X", static_cast<uint16_t>(x * kKbPerX)});
  return choices;
}

uint32_t MsfFrames(const uint8_t msf[3]) {
  // 75 frames a second and 60 seconds a minute give 4500 a minute: 74:30:00 is 74 × 4500 + 30 × 75
  // = 335250.
  return msf[0] * 4500u + msf[1] * 75u + msf[2];
}

DiscState ReadDiscState(CDC_HANDLE1* drive) {
  DiscState state;
  bool ready = false;
  CDC_DISC_INFO info;
  // Any failed step, or a drive that is not ready, returns the default state, which marks no disc
  // present.
  if (!cdcTestUnitReady(drive, ready) || !ready || !cdcReadDiscInfo(drive, info)) return state;
  state.present = true;
  state.erasable = info.erasable != 0;
  // Blank needs both an empty disc status and an empty last session.
  state.blank = info.disc_status == 0 && info.last_session_state == 0;
  state.capacity_frames = MsfFrames(info.last_leadout_msf);
  return state;
}

bool ImageFitsDisc(uint32_t sectors, uint32_t frames) {
  // Under 150 sectors the lead-in allowance would wrap; such an image fits
  // when the disc's capacity covers it.
  if (sectors < 150) return frames >= sectors;
  // Example: 1000 sectors fit 851 frames (851 > 850) but not 850.
  return frames > sectors - 150;
}

}  // namespace dravo
