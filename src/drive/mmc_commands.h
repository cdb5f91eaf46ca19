// The MMC commands the program sends, one small function each, with the
// records their answers are parsed into and the rules the burn dialog and
// the command line derive from them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "drive/drive_layer.h"
#include "iso/iso9660.h"

namespace dravo {

inline constexpr uint32_t kCommandTimeout = 7200;              // seconds
inline constexpr uint32_t kUserDataBytes = iso::kSectorBytes;  // one block of user data

// SCSI operation codes (MMC-5 / SPC-3).
enum MmcOpcode : uint8_t {
  kOpTestUnitReady = 0x00,
  kOpRezeroUnit = 0x01,
  kOpInquiry = 0x12,
  kOpStartStopUnit = 0x1B,
  kOpWrite10 = 0x2A,
  kOpSynchronizeCache = 0x35,
  kOpReadToc = 0x43,
  kOpReadDiscInformation = 0x51,
  kOpModeSelect10 = 0x55,
  kOpModeSense10 = 0x5A,
  kOpCloseTrackSession = 0x5B,
  kOpBlank = 0xA1,
  kOpSetCdSpeed = 0xBB,
  kOpReadCd = 0xBE,
};

// One track of the table of contents.
struct CDC_TOC_DESC {
  uint8_t adr = 0;
  uint8_t control = 0;  // bit value 4: data track
  uint8_t track = 0;
  uint32_t start_lba = 0;
  uint8_t start_msf[4] = {};  // 0, minute, second, frame
  bool IsData() const { return (control & 4) != 0; }
};

// One write speed the drive announces.
struct CDC_WRITE_SPEED_DESC {
  uint8_t reserved = 0;
  uint8_t rotation_control = 0;
  uint16_t write_speed = 0;  // kilobytes per second
};

// READ DISC INFORMATION, parsed.
struct CDC_DISC_INFO {
  uint8_t disc_status = 0;         // 0 empty, 1 incomplete, 2 complete, 3 other
  uint8_t last_session_state = 0;  // 0 empty
  uint8_t erasable = 0;
  uint8_t first_track = 0;
  uint8_t session_count = 0;
  uint8_t last_session_first_track = 0;
  uint8_t last_session_last_track = 0;
  uint8_t disc_type = 0;
  uint32_t disc_id = 0;
  uint8_t reserved1 = 0;
  uint8_t last_leadin_msf[3] = {};
  uint8_t reserved2 = 0;
  uint8_t last_leadout_msf[3] = {};
};

// Mode page 2Ah (CD/DVD capabilities and mechanical status), parsed.
struct CDC_CAPABILITIES {
  uint8_t reads_cdr = 0;
  uint8_t reads_cdrw = 0;
  uint8_t reads_method2 = 0;
  uint8_t reserved1[3] = {};
  uint8_t writes_cdr = 0;
  uint8_t writes_cdrw = 0;
  uint8_t test_write = 0;
  uint8_t reserved2[3] = {};
  uint16_t max_read_speed = 0;
  uint16_t buffer_size = 0;
  uint16_t current_read_speed = 0;
  uint16_t max_write_speed = 0;
  uint16_t current_write_speed = 0;
  uint8_t lock_supported = 0;
  uint8_t locked = 0;
};

// Fixed-format sense data of a command that asked for it.
struct SenseData {
  uint8_t bytes[kSenseBytes] = {};
  bool Refused() const { return bytes[2] != 0; }
  uint8_t Key() const { return bytes[2] & 0x0F; }
  uint8_t Asc() const { return bytes[12]; }
  uint8_t Ascq() const { return bytes[13]; }
};
// "NOT READY, MEDIUM NOT PRESENT (02/3A/00)" and the like.
std::string SenseText(const SenseData& sense);
// Records the drive's refusal as the cause of a failure
// ("Reading sector 20: MEDIUM ERROR, UNRECOVERED READ ERROR (03/11/00)");
// sense that refuses nothing records nothing.
void NoteRefusal(const std::string& what, const SenseData& sense);

// Each returns true when the command was accepted by its own test.
bool cdcInquiry(CDC_HANDLE1* drive, uint8_t reply[256]);
bool cdcTestUnitReady(CDC_HANDLE1* drive, bool& ready);
bool cdcRezeroUnit(CDC_HANDLE1* drive);
bool cdcStartStopUnit(CDC_HANDLE1* drive, bool eject);
bool cdcReadToc(CDC_HANDLE1* drive, uint8_t& first_track, uint8_t& last_track,
                std::vector<CDC_TOC_DESC>& toc);
// `reply` receives the 32-byte answer, or zeros when it was refused.
bool cdcReadSessionInfo(CDC_HANDLE1* drive, uint8_t session, uint8_t reply[32]);
bool cdcReadDiscInfo(CDC_HANDLE1* drive, CDC_DISC_INFO& info);
bool cdcReadCapabilities(CDC_HANDLE1* drive, CDC_CAPABILITIES& caps);
bool cdcReadWriteSpeeds(CDC_HANDLE1* drive, CDC_CAPABILITIES& caps,
                        std::vector<CDC_WRITE_SPEED_DESC>& speeds);
bool cdcModeSelect(CDC_HANDLE1* drive, bool page_format, bool save_pages, const uint8_t* params,
                   uint16_t length);
bool cdcSetSpeed(CDC_HANDLE1* drive, uint16_t read_speed, uint16_t write_speed);
// With `sense`, the two leave the drive's sense data there.
bool cdcReadCd(CDC_HANDLE1* drive, uint32_t start, uint32_t blocks, void* buffer,
               uint32_t buffer_length, SenseData* sense = nullptr);
bool cdcWrite10(CDC_HANDLE1* drive, uint32_t start, uint16_t blocks, const void* data,
                uint32_t length, SenseData* sense = nullptr);
// With `sense`, the command also asks for sense data and leaves it there, so
// a job can tell a refused command from an accepted one; the result is
// still "delivered".
bool cdcSyncCache(CDC_HANDLE1* drive, SenseData* sense = nullptr);
bool cdcCloseTrackSession(CDC_HANDLE1* drive, bool immediate, bool close_track, bool close_session,
                          SenseData* sense = nullptr);
bool cdcBlank(CDC_HANDLE1* drive, bool immediate, SenseData* sense = nullptr);

// Rules the burn dialog and the command line derive from the answers.
inline constexpr uint32_t kKbPerX = 176;  // kilobytes per second of 1X

// A drive is a writer when its capabilities page can be read and it writes
// CD-R or CD-RW.
bool IsWriter(const CDC_CAPABILITIES& caps);

struct SpeedChoice {
  std::string label;  // "%dX"
  uint16_t value;     // kilobytes per second
};
// The drive's descriptors in its order, or 2X, 4X, ... up to the maximum
// write speed when it announced none.
std::vector<SpeedChoice> WriteSpeedChoices(const CDC_CAPABILITIES& caps,
                                           const std::vector<CDC_WRITE_SPEED_DESC>& speeds);

struct DiscState {
  bool present = false;  // a usable disc answered
  bool erasable = false;
  bool blank = false;
  uint32_t capacity_frames = 0;  // from the last possible lead-out start
};
DiscState ReadDiscState(CDC_HANDLE1* drive);
uint32_t MsfFrames(const uint8_t msf[3]);

// The image of `sectors` 2048-byte sectors fits a disc whose lead-out
// starts at `frames`.
bool ImageFitsDisc(uint32_t sectors, uint32_t frames);

}  // namespace dravo
