// The kernel-driver route (0) and the ASPI route (2). They serve systems
// older than the one this program runs on, so cdcInitialize never switches
// them on here; their logic runs against two small interfaces: a control
// device that answers control codes, and an ASPI entry-point pair.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "drive/drive_layer.h"

namespace dravo {

// Control codes of the driver's control device.
enum DriverControlCode : uint32_t {
  kDriverGetVersion = 0x42400,
  kDriverListDrives = 0x42404,
  kDriverExecute = 0x42408,
};
inline constexpr uint32_t kDriverMinVersion = 0x100;
inline constexpr uint32_t kDriverRecordBytes = 72;    // one listed drive
inline constexpr uint32_t kDriverRequestHeader = 56;  // CDC_DRIVER_REQUEST before sense
inline constexpr uint32_t kDriverListBuffer = 10240;

// The driver's control device: one buffered control call.
class ControlDevice {
 public:
  virtual ~ControlDevice() = default;
  // Sends `code` with `input`; fills at most `output_size` bytes of
  // `output` and sets `returned`. False when the call fails.
  virtual bool Control(uint32_t code, const void* input, uint32_t input_size, void* output,
                       uint32_t output_size, uint32_t* returned) = 0;
};

// CDC_DRIVER_REQUEST: one little-endian buffer for input and output.
struct DriverRequestLayout {
  static constexpr uint32_t kDrive = 0, kTotalLength = 4, kStatus = 8, kTimeout = 12,
                            kDirection = 16, kDataLength = 20, kDataOffset = 24, kSenseLength = 28,
                            kSenseOffset = 32, kCdbLength = 36, kCdb = 40;
};
// Builds the buffer for a request (sense and data areas copied in).
std::vector<uint8_t> BuildDriverRequest(uint32_t drive, const CDC_SCSI_REQUEST& request);

// A manual-reset event for ASPI post-processing.
class AspiEvent {
 public:
  void Set();
  void Wait();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool set_ = false;
};

// ASPI status and command values.
enum AspiValue : uint8_t {
  kSsPending = 0x00,
  kSsComp = 0x01,
  kSsNoAdapters = 0xE8,
  kScHaInquiry = 0,
  kScGetDevType = 1,
  kScExecScsiCmd = 2,
  kScGetSetTimeouts = 8,
  kSrbDirIn = 0x08,
  kSrbDirOut = 0x10,
  kSrbEventNotify = 0x40,
};
inline constexpr uint8_t kAspiSenseBytes = 14;

// The fields of the ASPI request blocks the program sets or reads, one
// record for all four commands it uses.
struct AspiRequestBlock {
  uint8_t command = 0;
  uint8_t status = kSsPending;
  uint8_t adapter = 0;
  uint8_t flags = 0;
  uint8_t target = 0;
  uint8_t lun = 0;
  // SRB_HAInquiry
  uint8_t adapter_unique[16] = {};
  // SRB_GDEVBlock
  uint8_t device_type = 0;
  // SRB_ExecSCSICmd
  uint32_t buffer_length = 0;
  uint8_t* buffer = nullptr;
  uint8_t sense_length = 0;
  uint8_t cdb_length = 0;
  uint8_t adapter_status = 0;
  uint8_t target_status = 0;
  AspiEvent* post_proc = nullptr;
  uint8_t cdb[16] = {};
  uint8_t sense[kAspiSenseBytes + 2] = {};
  // SRB_GetSetTimeouts
  uint32_t timeout = 0;  // half-seconds
};

// The two entry points of the ASPI library.
struct AspiLibrary {
  std::function<uint32_t()> GetASPI32SupportInfo;
  std::function<uint32_t(AspiRequestBlock*)> SendASPI32Command;
};

// What the operating system offers the layer at start-up. The default is
// this system: NT-family rules with no special route.
struct LegacyPlatform {
  bool known = true;  // false: neither family; nothing is set up
  bool nt = true;     // false: the Windows 9x family
  uint32_t major_version = 5;
  bool events_available = true;  // ASPI waits on events, else polls
  // Installs and starts the driver service; true when it runs.
  std::function<bool()> install_driver;
  // Opens the driver's control device; null when it is missing.
  std::function<std::unique_ptr<ControlDevice>()> open_control_device;
  // Loads the ASPI library; null when it cannot be found.
  std::function<std::shared_ptr<AspiLibrary>()> load_aspi;
  // The layer's only messages (ASPI start-up failures).
  std::function<void(const std::string& text, const std::string& caption)> message_box;
};

uint32_t cdcInitialize(const LegacyPlatform& platform);

bool cdcLoadBackEnd();
bool cdcInstallDriver();
bool cdcLoadAspi();
bool cdcOpenControlDevice();
void cdcCloseControlDevice();
bool cdcEnumDriverDevices(std::vector<CDC_CDROM_INFO>& list);
bool cdcEnumAspiDevices(std::vector<CDC_CDROM_INFO>& list);
bool cdcExecDriver(uint32_t drive, CDC_SCSI_REQUEST* request);
bool cdcExecAspi(uint32_t route_value, CDC_SCSI_REQUEST* request);
bool cdcAspiSend(AspiRequestBlock* block);

}  // namespace dravo
