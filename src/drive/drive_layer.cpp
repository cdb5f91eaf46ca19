/*
 * Keeps the process-wide list of CD drives and sends SCSI commands to them. A scan opens device
 * nodes (a list that was set, DRAVO_DEVICE_NODES, or /dev/sr0 to /dev/sr31) and the disc files
 * named in DRAVO_VIRTUAL_DRIVES, then identifies each one with INQUIRY. cdcAddDevice records a
 * drive unless it is already listed under another name. Each listed drive has a CDC_HANDLE1 owned
 * by the shared LayerState, its device record points at that handle, and cdcExecute routes a
 * request by the handle's route. cdcReleaseDriveLetters and cdcShutdown close the node descriptors
 * and drop the handles.
 */
#include "drive/drive_layer.h"

#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "drive/layer_state.h"
#include "drive/mmc_commands.h"
#include "drive/mmc_records.h"
#include "drive/virtual_drive.h"

namespace dravo {

namespace detail {
// One LayerState serves the whole process and is built on first use; every function here reads and
// changes it through this call.
LayerState& Layer() {
  static LayerState state;
  return state;
}
}  // namespace detail

using detail::Layer;

namespace {

constexpr char kUnknownDrive[] = "Unknown CD-ROM Driver";
constexpr char kVirtualPrefix[] = "virtual:";

// Compares exactly 24 bytes, ignoring case, and does not stop at a terminator, so both arrays must
// hold at least that many bytes.
bool SameIdentification(const char* a, const char* b) {
  for (int i = 0; i < 24; ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// What tells one drive from another whatever name it was found under: the
// device number of a device node, else the file (a disc file, or a node
// that is a plain file in tests).
struct DriveIdentity {
  bool known = false;
  bool special = false;  // a character or block device
  dev_t dev = 0, rdev = 0;
  ino_t ino = 0;
};

DriveIdentity IdentityOf(uint32_t route, uint32_t route_value, const std::string& device) {
  struct stat st {};
  // A device node is checked through its open descriptor; other routes stat the path with the
  // virtual prefix removed. A failed call leaves the identity unknown, and an unknown identity
  // never matches.
  const int rc = route == kRouteDeviceNode ? ::fstat(static_cast<int>(route_value), &st)
                                           : ::stat(DriveSourcePath(device).c_str(), &st);
  if (rc != 0) return {};
  DriveIdentity id;
  id.known = true;
  id.special = S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode);
  id.dev = st.st_dev;
  id.rdev = st.st_rdev;
  id.ino = st.st_ino;
  return id;
}

// The same drive found twice: one node under two names (/dev/sr0 and
// /dev/cdrom), one disc file named twice.
bool SameDrive(const CDC_CDROM_INFO& listed, uint32_t route, const CDC_CDROM_INFO& info) {
  if (!listed.device.empty() && listed.device == info.device) return true;
  const DriveIdentity a =
      IdentityOf(listed.drive_handle->route, listed.drive_handle->route_value, listed.device);
  const DriveIdentity b = IdentityOf(route, info.raw_value, info.device);
  if (!a.known || !b.known || a.special != b.special) return false;
  // Device nodes match by the device number they stand for, so /dev/cdrom linked to /dev/sr0 is
  // one drive. Files match by filesystem and inode.
  return a.special ? a.rdev == b.rdev : a.dev == b.dev && a.ino == b.ino;
}

bool IsScannedRoute(uint32_t route) {
  return route == kRouteDeviceNode || route == kRouteTarget;
}

bool IsDuplicate(uint32_t route, const CDC_CDROM_INFO& info) {
  for (const CDC_CDROM_INFO& d : Layer().devices) {
    const uint32_t listed_route = d.drive_handle->route;
    // Nodes and virtual drives are told apart by what they are, so that two
    // drives of one model are both listed.
    if (IsScannedRoute(route) && IsScannedRoute(listed_route)) {
      if (SameDrive(d, route, info)) return true;
      continue;
    }
    // The driver and ASPI routes name no device: a drive they found is
    // known again under its letter only by its identification.
    if (route == kRouteTarget || listed_route == kRouteTarget) continue;
    // Here neither side is a virtual target, and at least one side comes from the driver or ASPI
    // route. Matching identification text, ignoring case, makes it a duplicate.
    if (SameIdentification(d.identification, info.identification)) return true;
  }
  return false;
}

// The drive-like entries a dialog registers for its lifetime.
bool IsScanned(const CDC_HANDLE1* h) {
  return IsScannedRoute(h->route);
}

void DropHandle(CDC_HANDLE1* h) {
  // Only a device-node handle owns a descriptor. Removing the handle frees it, so any device
  // record that still points at it must be dropped too.
  if (h->route == kRouteDeviceNode) ::close(static_cast<int>(h->route_value));
  auto& handles = Layer().handles;
  handles.erase(std::remove_if(handles.begin(), handles.end(),
                               [h](const std::unique_ptr<CDC_HANDLE1>& p) { return p.get() == h; }),
                handles.end());
}

// "a:b:c" -> a, b, c (empty parts dropped).
std::vector<std::string> SplitPaths(const std::string& all) {
  std::vector<std::string> paths;
  size_t start = 0;
  // The loop runs once past the last separator so that the final part is taken, and empty parts
  // are skipped: "a::b:" gives a and b, and "" gives nothing.
  while (start <= all.size()) {
    size_t end = all.find(':', start);
    if (end == std::string::npos) end = all.size();
    if (end > start) paths.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return paths;
}

}  // namespace

std::string DriveSourcePath(const std::string& device) {
  // Strips a leading "virtual:", so "virtual:/img/d.iso" gives "/img/d.iso"; any other name comes
  // back unchanged. sizeof counts the terminator, hence the - 1.
  return device.rfind(kVirtualPrefix, 0) == 0 ? device.substr(sizeof kVirtualPrefix - 1) : device;
}

std::string CDC_CDROM_INFO::IdentificationText() const {
  return std::string(identification, strnlen(identification, sizeof identification));
}

std::string CDC_CDROM_INFO::ListName() const {
  // Vendor and product are padded with blanks: one blank between words.
  std::string name;
  for (char c : IdentificationText()) {
    if (c == ' ') {
      if (!name.empty() && name.back() != ' ') name += ' ';
    } else {
      name += c;
    }
  }
  while (!name.empty() && name.back() == ' ') name.pop_back();
  if (device.empty()) return name;
  // A node keeps its full path while a virtual drive shows only its file name. For example, "AB
  // CD  " on /dev/sr0 gives "AB CD (/dev/sr0)". A path that ends in '/' is kept whole.
  std::string where = device;
  if (device.rfind(kVirtualPrefix, 0) == 0) {
    where = DriveSourcePath(device);
    const size_t slash = where.find_last_of('/');
    if (slash != std::string::npos && slash + 1 < where.size()) where.erase(0, slash + 1);
  }
  return name + " (" + where + ")";
}

bool cdcIsInitialized() {
  return Layer().initialized != 0;
}

void cdcSetDeviceNodes(std::vector<std::string> nodes) {
  // A list that was set takes precedence even when it is empty; cdcDeviceNodes then ignores the
  // environment and the default nodes.
  Layer().nodes = std::move(nodes);
  Layer().nodes_set = true;
}

std::vector<std::string> cdcDeviceNodes() {
  if (Layer().nodes_set) return Layer().nodes;
  if (const char* env = std::getenv("DRAVO_DEVICE_NODES")) return SplitPaths(env);
  std::vector<std::string> nodes;
  for (int i = 0; i < 32; ++i) nodes.push_back("/dev/sr" + std::to_string(i));
  return nodes;
}

uint32_t cdcInitialize() {
  return cdcInitialize(LegacyPlatform{});
}

void cdcScanDriveLetters() {
  for (const std::string& node : cdcDeviceNodes()) {
    struct stat st {};
    if (::stat(node.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    CDC_CDROM_INFO info;
    if (!cdcOpenDriveLetter(node, info)) continue;
    // A duplicate gets no handle, so its descriptor is closed here; from now on an added node's
    // descriptor belongs to its handle.
    if (!cdcAddDevice(kRouteDeviceNode, info)) ::close(static_cast<int>(info.raw_value));
  }
  const char* virtual_drives = std::getenv("DRAVO_VIRTUAL_DRIVES");
  for (const std::string& path : SplitPaths(virtual_drives ? virtual_drives : "")) {
    CDC_CDROM_INFO info;
    cdcIdentifyTarget(OpenVirtualDrive(path), kVirtualPrefix + path, info);
    cdcAddDevice(kRouteTarget, info);
  }
}

void cdcReleaseDriveLetters() {
  auto& devices = Layer().devices;
  // The index moves on only past a kept entry, because erasing shifts the next entry into place. h
  // is read before its record is erased.
  for (size_t i = 0; i < devices.size();) {
    CDC_HANDLE1* h = devices[i].drive_handle;
    if (!IsScanned(h)) {
      ++i;
      continue;
    }
    DropHandle(h);
    devices.erase(devices.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

bool cdcCopyDeviceList(std::vector<CDC_CDROM_INFO>& list) {
  list = Layer().devices;
  return true;
}

bool cdcAddDevice(uint32_t route, CDC_CDROM_INFO& info) {
  if (IsDuplicate(route, info)) return false;
  auto handle = std::make_unique<CDC_HANDLE1>();
  handle->route = route;
  handle->route_value = info.raw_value;
  handle->target = info.target;
  // Set before the record is copied into the list, so both the list's copy and the caller's info
  // point at the new handle. The pointer stays valid while the handle is in Layer().handles,
  // because moving a unique_ptr does not move what it owns.
  info.drive_handle = handle.get();
  Layer().handles.push_back(std::move(handle));
  Layer().devices.push_back(info);
  return true;
}

// A fresh record for the drive behind `probe`, named by its INQUIRY data or
// "Unknown CD-ROM Driver" when it does not answer.
static CDC_CDROM_INFO Identify(CDC_HANDLE1& probe, const std::string& device) {
  CDC_CDROM_INFO info;
  uint8_t reply[256];
  // The identification field is filled from the vendor field of the 256-byte reply onward. A drive
  // that does not answer gets the fixed name with its terminator.
  if (cdcInquiry(&probe, reply))
    std::memcpy(info.identification, reply + mmc::kInqVendor, sizeof info.identification);
  else
    std::memcpy(info.identification, kUnknownDrive, sizeof kUnknownDrive);
  info.raw_value = probe.route_value;
  info.max_transfer = kMaxTransfer;
  info.device = device;
  info.target = probe.target;
  return info;
}

bool cdcOpenDriveLetter(const std::string& path, CDC_CDROM_INFO& info) {
  // O_NONBLOCK lets a drive with no disc be opened. The descriptor goes to info.raw_value, and the
  // caller owns it even when the drive did not answer INQUIRY.
  const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  CDC_HANDLE1 probe;
  probe.route = kRouteDeviceNode;
  probe.route_value = static_cast<uint32_t>(fd);
  info = Identify(probe, path);
  return true;
}

void cdcIdentifyTarget(std::shared_ptr<ScsiTarget> target, const std::string& device,
                       CDC_CDROM_INFO& info) {
  CDC_HANDLE1 probe;
  probe.route = kRouteTarget;
  probe.target = std::move(target);
  info = Identify(probe, device);
}

bool cdcExecute(CDC_HANDLE1* drive, CDC_SCSI_REQUEST* request) {
  if (!drive || !request) return false;
  switch (drive->route) {
    case kRouteDriver:
      // The driver route is used only while special routes are on in the layer state, and an
      // unknown route fails.
      return Layer().special_routes && cdcExecDriver(drive->route_value, request);
    case kRouteDeviceNode:
      return cdcExecPassThrough(static_cast<int>(drive->route_value), request);
    case kRouteAspi:
      return cdcExecAspi(drive->route_value, request);
    case kRouteTarget:
      return drive->target && drive->target->Execute(*request);
    default:
      return false;
  }
}

PassThroughFrame MakePassThroughFrame(const CDC_SCSI_REQUEST& request) {
  PassThroughFrame f;
  const bool has_data = request.data_buffer && request.data_length > 0;
  // Direction 0 means data comes from the device. With no buffer or a zero length there is no data
  // phase, whatever the direction.
  f.dxfer_direction = !has_data                ? SG_DXFER_NONE
                      : request.direction == 0 ? SG_DXFER_FROM_DEV
                                               : SG_DXFER_TO_DEV;
  f.cmd_len = static_cast<unsigned char>(std::min<uint32_t>(request.cdb_length, 16));
  f.mx_sb_len = static_cast<unsigned char>(
      request.sense_buffer ? std::min(request.sense_length, kSenseBytes) : kSenseBytes);
  f.dxfer_len = has_data ? request.data_length : 0;
  f.dxferp = has_data ? request.data_buffer : nullptr;
  // Seconds become milliseconds and saturate: 30 gives 30000, and anything above UINT32_MAX / 1000
  // gives UINT32_MAX.
  f.timeout_ms = request.timeout > UINT32_MAX / 1000 ? UINT32_MAX : request.timeout * 1000;
  if (request.sense_buffer && request.sense_length > 0)
    std::memcpy(f.sense, request.sense_buffer, std::min(request.sense_length, kSenseBytes));
  return f;
}

bool cdcExecPassThrough(int fd, CDC_SCSI_REQUEST* request) {
  PassThroughFrame f = MakePassThroughFrame(*request);
  sg_io_hdr_t hdr{};
  hdr.interface_id = 'S';
  hdr.dxfer_direction = f.dxfer_direction;
  hdr.cmd_len = f.cmd_len;
  hdr.mx_sb_len = f.mx_sb_len;
  hdr.dxfer_len = f.dxfer_len;
  hdr.dxferp = f.dxferp;
  hdr.cmdp = request->cdb;
  hdr.sbp = f.sense;
  hdr.timeout = f.timeout_ms;
  if (::ioctl(fd, SG_IO, &hdr) < 0) return false;
  // A request that never reached the device (no connection, bus reset,
  // timeout) did not complete at the transport level.
  if (hdr.host_status != 0) return false;
  // The device's own status byte is not checked here. A command the device rejected still returns
  // true, with its sense data copied back for the caller to examine.
  if (request->sense_buffer && request->sense_length > 0)
    std::memcpy(request->sense_buffer, f.sense, std::min(request->sense_length, kSenseBytes));
  request->status = 1;
  return true;
}

void cdcShutdown() {
  cdcCloseControlDevice();
  Layer().initialized = 0;
  // Every device-node descriptor is closed and every handle freed, so device records copied
  // earlier now hold pointers to freed handles.
  for (auto& h : Layer().handles)
    if (h->route == kRouteDeviceNode) ::close(static_cast<int>(h->route_value));
  Layer().handles.clear();
  Layer().devices.clear();
}

}  // namespace dravo
