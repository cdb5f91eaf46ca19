// The drive access layer: the program's one road to optical drives. It keeps
// the list of drives found, one route record per drive, and carries SCSI
// Multimedia Commands to a drive as request records.
//
// Routes: 0 the kernel driver and 2 ASPI (older systems only, see
// legacy_routes.h), 1 an optical device node reached through Linux SG_IO,
// 3 an in-process SCSI target (the virtual drives, and test doubles).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dravo {

inline constexpr uint32_t kRequestSizeStamp = 52;
inline constexpr uint32_t kSenseBytes = 18;  // fixed-format sense, as requested
inline constexpr uint32_t kMaxTransfer = 65536;

// One command as callers fill it in. `cdcExecute` returns true when the
// request reached the drive and completed at the transport level; the
// drive's verdict is in the sense data (byte 2), `status` is 1 on the SG_IO
// and target routes and the SCSI-port completion code on the driver route.
struct CDC_SCSI_REQUEST {
  uint32_t size_stamp = kRequestSizeStamp;
  uint32_t status = 0;
  uint32_t timeout = 0;    // seconds
  uint32_t direction = 0;  // 0 from the drive (or no data), 1 to the drive
  uint32_t data_length = 0;
  void* data_buffer = nullptr;
  uint32_t sense_length = 0;  // 18 where a command asks for sense
  uint8_t* sense_buffer = nullptr;
  uint32_t cdb_length = 0;  // 6, 10 or 12
  uint8_t cdb[16] = {};
};

// Something that answers SCSI requests inside this process.
class ScsiTarget {
 public:
  virtual ~ScsiTarget() = default;
  // Same outcome convention as cdcExecute.
  virtual bool Execute(CDC_SCSI_REQUEST& request) = 0;
};

enum DriveRoute : uint32_t {
  kRouteDriver = 0,
  kRouteDeviceNode = 1,
  kRouteAspi = 2,
  kRouteTarget = 3,
};

// The route of one drive.
struct CDC_HANDLE1 {
  uint32_t route = 0;
  // Route 0: the driver's drive number; route 1: the open descriptor of the
  // device node; route 2: host adapter << 16 | target id; route 3: unused.
  uint32_t route_value = 0;
  std::shared_ptr<ScsiTarget> target;  // route 3
};

// One listed drive.
struct CDC_CDROM_INFO {
  CDC_HANDLE1* drive_handle = nullptr;  // set when registered
  uint32_t raw_value = 0;               // the route value before registration
  uint32_t max_transfer = kMaxTransfer;
  char identification[24] = {};  // INQUIRY bytes 8-31, no terminator
  uint8_t reserved[40] = {};     // first byte zero for the routes of this machine
  // Where the drive was found: a device node, or "virtual:" and a disc file.
  std::string device;
  std::shared_ptr<ScsiTarget> target;  // route 3, before registration

  // The identification as dialogs show it: up to its first zero byte.
  std::string IdentificationText() const;
  // How drive lists name it: the model, blanks collapsed, and where it was
  // found, "(/dev/sr1)" or the disc file's name for a virtual drive.
  std::string ListName() const;
};

// The file a drive named by `device` reads from: the disc file of a
// "virtual:" drive, else the device node itself.
std::string DriveSourcePath(const std::string& device);

// Layer state values.
inline constexpr uint32_t kLayerInitialized = 256;

// Starts the layer: on this system there are no special routes, so it only
// marks itself initialized and scans the device nodes. Returns 256.
uint32_t cdcInitialize();
bool cdcIsInitialized();
// Registers the optical device nodes (route 1) and the virtual drives named
// by DRAVO_VIRTUAL_DRIVES (route 3).
void cdcScanDriveLetters();
// Closes and drops every route-1 and route-3 drive.
void cdcReleaseDriveLetters();
// Empties `list` and appends a copy of every registered drive, in order; the
// copies share the route records.
bool cdcCopyDeviceList(std::vector<CDC_CDROM_INFO>& list);
bool cdcExecute(CDC_HANDLE1* drive, CDC_SCSI_REQUEST* request);
// Registers one drive; false (nothing changed) for a duplicate: the same
// node or disc file found again, or for the driver and ASPI routes a drive
// of the same identification.
bool cdcAddDevice(uint32_t route, CDC_CDROM_INFO& info);
// Opens a device node and identifies it by INQUIRY; false when it cannot be
// opened. A drive that does not answer is named "Unknown CD-ROM Driver".
bool cdcOpenDriveLetter(const std::string& path, CDC_CDROM_INFO& info);
// Identifies an in-process target as a route-3 drive.
void cdcIdentifyTarget(std::shared_ptr<ScsiTarget> target, const std::string& device,
                       CDC_CDROM_INFO& info);
// The SG_IO route of cdcExecute.
bool cdcExecPassThrough(int fd, CDC_SCSI_REQUEST* request);
// Tears the layer down (closes what it opened, empties its lists).
void cdcShutdown();

// The device nodes the scan examines, in order: those set here, else those
// DRAVO_DEVICE_NODES names (separated by ":"), else /dev/sr0 to /dev/sr31.
void cdcSetDeviceNodes(std::vector<std::string> nodes);
std::vector<std::string> cdcDeviceNodes();

// The sg_io_hdr fields the SG_IO route sets for a request, kept apart from
// the ioctl so they can be checked without a drive.
struct PassThroughFrame {
  int dxfer_direction = 0;  // SG_DXFER_NONE / _TO_DEV / _FROM_DEV
  unsigned char cmd_len = 0;
  unsigned char mx_sb_len = 0;
  unsigned int dxfer_len = 0;
  void* dxferp = nullptr;
  unsigned int timeout_ms = 0;
  uint8_t sense[kSenseBytes] = {};  // starts as a copy of the caller's sense
};
PassThroughFrame MakePassThroughFrame(const CDC_SCSI_REQUEST& request);

}  // namespace dravo
