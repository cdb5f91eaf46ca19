/*
 * Carries out the kernel-driver and ASPI routes and the start-up that chooses between them, all
 * through the shared layer state and the platform hooks stored in it. cdcInitialize keeps the
 * platform, switches special routes on only for the 9x family or NT before major version 5, loads
 * the back end, lists its drives and registers them, then scans device nodes; with the default
 * platform it goes straight to the scan. Driver requests travel as one little-endian buffer that
 * the control device answers in place. ASPI requests travel as AspiRequestBlock records through
 * cdcAspiSend, which waits on an AspiEvent or polls, and retries.
 */
#include "drive/legacy_routes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

#include "base/byte_order.h"
#include "drive/layer_state.h"
#include "drive/mmc_commands.h"

namespace dravo {

using detail::Layer;

namespace {

// Silently does nothing when the platform supplies no message hook.
void ShowMessage(const std::string& text, const std::string& caption) {
  if (Layer().platform.message_box) Layer().platform.message_box(text, caption);
}

// Does not check Layer().aspi; its only caller, cdcEnumAspiDevices, has already returned false
// when it is empty.
uint32_t SendDirect(AspiRequestBlock* block) {
  return Layer().aspi->SendASPI32Command(block);
}

}  // namespace

// The flag is never cleared, so a Set that comes before Wait is not lost; each send in cdcAspiSend
// uses a fresh event.
void AspiEvent::Set() {
  std::lock_guard<std::mutex> lock(mutex_);
  set_ = true;
  cv_.notify_all();
}

// The predicate covers both spurious wake-ups and a Set that happened before the wait began.
void AspiEvent::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait(lock, [this] { return set_; });
}

uint32_t cdcInitialize(const LegacyPlatform& platform) {
  auto& layer = Layer();
  layer.platform = platform;
  // An unknown platform is stored but leaves the layer uninitialized and returns 0, so
  // cdcIsInitialized stays as it was.
  if (!platform.known) return 0;
  layer.nt = platform.nt;
  // With the default platform (NT, major version 5) this is false, so none of the legacy set-up
  // below runs.
  layer.special_routes = !(platform.nt && platform.major_version >= 5);
  if (layer.special_routes) {
    // Reinitializing tears down the previous driver or ASPI state before the back end is loaded
    // again.
    if (layer.initialized != 0) cdcShutdown();
    if (cdcLoadBackEnd()) {
      std::vector<CDC_CDROM_INFO> found;
      uint32_t route = kRouteAspi;
      bool listed = false;
      if (layer.nt) {
        route = kRouteDriver;
        // The control device must open and pass its version check before the driver can be asked
        // for its drives.
        listed = cdcOpenControlDevice() && cdcEnumDriverDevices(found);
      } else {
        listed = cdcEnumAspiDevices(found);
      }
      // A failed listing still lets the layer come up; only the device-node and virtual drives
      // from the scan are then present.
      if (listed)
        for (CDC_CDROM_INFO& info : found) cdcAddDevice(route, info);
    }
  }
  layer.initialized = kLayerInitialized;
  cdcScanDriveLetters();
  return kLayerInitialized;
}

bool cdcLoadBackEnd() {
  return Layer().nt ? cdcInstallDriver() : cdcLoadAspi();
}

bool cdcInstallDriver() {
  // The service manager's work (create "cdc" on demand, write the driver
  // file, start it when stopped) belongs to the platform.
  const auto& install = Layer().platform.install_driver;
  // Without an install hook the driver route counts as unavailable.
  return install && install();
}

bool cdcLoadAspi() {
  const auto& load = Layer().platform.load_aspi;
  std::shared_ptr<AspiLibrary> aspi = load ? load() : nullptr;
  // Both entry points must be present; a library missing either is treated like a missing library.
  if (!aspi || !aspi->GetASPI32SupportInfo || !aspi->SendASPI32Command) {
    ShowMessage("Not found wnaspi32.dll,Please install it!", "ERROR");
    return false;
  }
  Layer().aspi = aspi;
  // The support word carries the status in bits 8-15 and the adapter count in bits 0-7: 0x0102
  // gives status 1 (kSsComp) and 2 adapters.
  const uint32_t info = aspi->GetASPI32SupportInfo();
  const uint32_t status = (info >> 8) & 0xFF;
  const uint32_t adapters = info & 0xFF;
  if (status == kSsComp && adapters > 0) {
    AspiRequestBlock timeouts;
    timeouts.command = kScGetSetTimeouts;
    timeouts.adapter = 0xFF;
    timeouts.flags = 0x10;
    timeouts.target = 0xFF;
    timeouts.lun = 0xFF;
    timeouts.timeout = 14400;  // two hours in half-seconds
    aspi->SendASPI32Command(&timeouts);
    return true;
  }
  char caption[32];
  // A status of 0xE8 gives the caption "232(E8)".
  std::snprintf(caption, sizeof caption, "%u(%02X)", status, status);
  // The program's own message, worded as it always was; keep it as it stands.
  ShowMessage("Occur error when initializing aspi ", caption);
  // Dropping the library makes every later ASPI call return false at once.
  Layer().aspi.reset();
  return false;
}

bool cdcOpenControlDevice() {
  auto& layer = Layer();
  if (!layer.special_routes) return false;
  // Any previous control device is closed before a new one is opened.
  layer.control.reset();
  if (!layer.platform.open_control_device) return false;
  layer.control = layer.platform.open_control_device();
  if (!layer.control) return false;
  uint8_t version[4] = {};
  uint32_t returned = 0;
  if (!layer.control->Control(kDriverGetVersion, nullptr, 0, version, 4, &returned)) return false;
  // The version reply is read as a little-endian 32-bit value.
  return GetLe32(version) >= kDriverMinVersion;
}

void cdcCloseControlDevice() {
  if (Layer().special_routes) Layer().control.reset();
}

bool cdcEnumDriverDevices(std::vector<CDC_CDROM_INFO>& list) {
  auto& layer = Layer();
  if (!layer.special_routes || !layer.control) return false;
  list.clear();
  std::vector<uint8_t> buffer(kDriverListBuffer);
  for (;;) {
    // Zeroed on each pass so bytes the driver does not write read as zero.
    std::fill(buffer.begin(), buffer.end(), 0);
    uint32_t returned = 0;
    if (!layer.control->Control(kDriverListDrives, nullptr, 0, buffer.data(),
                                static_cast<uint32_t>(buffer.size()), &returned) ||
        returned < 8)
      return false;
    // The reply starts with the count of records sent and the total the driver has; records of
    // kDriverRecordBytes follow.
    const uint32_t count = GetLe32(buffer.data());
    const uint32_t total = GetLe32(buffer.data() + 4);
    if (count >= total) {
      // Only the records that arrived whole.
      const uint64_t fit = (std::min<uint64_t>(returned, buffer.size()) - 8) / kDriverRecordBytes;
      for (uint64_t i = 0; i < std::min<uint64_t>(count, fit); ++i) {
        const uint8_t* r = buffer.data() + 8 + i * kDriverRecordBytes;
        CDC_CDROM_INFO info;
        info.raw_value = GetLe32(r);
        info.max_transfer = GetLe32(r + 4);
        std::memcpy(info.identification, r + 8, 24);
        std::memcpy(info.reserved, r + 32, 40);
        list.push_back(info);
      }
      return true;
    }
    // Example: 200 drives need 200 * 72 + 8 = 14408 bytes, more than the first 10240, so the
    // listing is asked for again.
    const uint64_t needed = uint64_t{total} * kDriverRecordBytes + 8;
    // If the buffer is already that large and the driver still reports too few, the loop stops
    // here instead of asking forever.
    if (buffer.size() >= needed) return false;
    buffer.assign(needed, 0);
  }
}

bool cdcEnumAspiDevices(std::vector<CDC_CDROM_INFO>& list) {
  list.clear();
  auto& aspi = Layer().aspi;
  if (!aspi) return false;
  const uint32_t info = aspi->GetASPI32SupportInfo();
  const uint32_t status = (info >> 8) & 0xFF;
  // No adapters is not an error; the listing then succeeds with whatever the adapter loop finds.
  if (status != kSsComp && status != kSsNoAdapters) return false;
  const uint32_t adapters = info & 0xFF;
  for (uint32_t ha = 0; ha < adapters; ++ha) {
    AspiRequestBlock inquiry;
    inquiry.command = kScHaInquiry;
    inquiry.adapter = static_cast<uint8_t>(ha);
    SendDirect(&inquiry);
    if (inquiry.status != kSsComp) continue;
    uint32_t targets = inquiry.adapter_unique[3];
    // Any other target count from the adapter's unique bytes falls back to 8.
    if (targets != 8 && targets != 16) targets = 8;
    for (uint32_t t = 0; t < targets; ++t) {
      AspiRequestBlock dev;
      dev.command = kScGetDevType;
      dev.adapter = static_cast<uint8_t>(ha);
      dev.target = static_cast<uint8_t>(t);
      SendDirect(&dev);
      // Only devices reporting type 5 are sent INQUIRY.
      if (dev.status != kSsComp || dev.device_type != 5) continue;
      uint8_t reply[256] = {};
      AspiRequestBlock cmd;
      cmd.command = kScExecScsiCmd;
      cmd.adapter = static_cast<uint8_t>(ha);
      cmd.target = static_cast<uint8_t>(t);
      cmd.flags = kSrbDirIn;
      cmd.buffer_length = 255;
      cmd.buffer = reply;
      cmd.sense_length = kAspiSenseBytes;
      cmd.cdb_length = 6;
      const uint8_t cdb[6] = {kOpInquiry, 0, 0, 0, 0xFF, 0};
      std::memcpy(cmd.cdb, cdb, sizeof cdb);
      // The INQUIRY reply must confirm device type 5 in its low five bits as well.
      if (!cdcAspiSend(&cmd) || (reply[0] & 0x1F) != 5) continue;
      CDC_CDROM_INFO drive;
      // Adapter 1, target 3 gives 65539; cdcExecAspi splits this back with / 65536 and & 0xFF.
      drive.raw_value = ha * 65536 + t;
      drive.max_transfer = kMaxTransfer;
      std::memcpy(drive.identification, reply + 8, 24);
      list.push_back(drive);
    }
  }
  return true;
}

std::vector<uint8_t> BuildDriverRequest(uint32_t drive, const CDC_SCSI_REQUEST& request) {
  using L = DriverRequestLayout;
  // Layout after the 56-byte header: sense, then data. Sense 18 and data 2048 give 2122 bytes,
  // sense at 56, data at 74.
  const uint32_t sense = std::min(request.sense_length, kSenseBytes);
  // A request without a data buffer sends no data area, whatever its data_length says.
  const uint32_t data = request.data_buffer ? request.data_length : 0;
  std::vector<uint8_t> b(kDriverRequestHeader + sense + data, 0);
  PutLe32(&b[L::kDrive], drive);
  PutLe32(&b[L::kTotalLength], static_cast<uint32_t>(b.size()));
  PutLe32(&b[L::kTimeout], request.timeout);
  PutLe32(&b[L::kDirection], request.direction);
  PutLe32(&b[L::kDataLength], data);
  // An absent area gets offset 0.
  PutLe32(&b[L::kDataOffset], data ? kDriverRequestHeader + sense : 0);
  PutLe32(&b[L::kSenseLength], sense);
  PutLe32(&b[L::kSenseOffset], sense ? kDriverRequestHeader : 0);
  // At most 16 command bytes are copied; the status field is left zero for the driver to fill.
  const uint32_t cdb = std::min<uint32_t>(request.cdb_length, 16);
  PutLe32(&b[L::kCdbLength], cdb);
  std::memcpy(&b[L::kCdb], request.cdb, cdb);
  if (sense && request.sense_buffer)
    std::memcpy(&b[kDriverRequestHeader], request.sense_buffer, sense);
  if (data) std::memcpy(&b[kDriverRequestHeader + sense], request.data_buffer, data);
  return b;
}

bool cdcExecDriver(uint32_t drive, CDC_SCSI_REQUEST* request) {
  auto& layer = Layer();
  // Drive number 0 and requests without the expected size stamp are rejected before anything is
  // sent.
  if (!layer.initialized || !layer.special_routes || !request || drive == 0 || !layer.control ||
      request->size_stamp != kRequestSizeStamp)
    return false;
  std::vector<uint8_t> b = BuildDriverRequest(drive, *request);
  uint32_t returned = 0;
  const uint32_t size = static_cast<uint32_t>(b.size());
  // The same buffer is input and output, and the reply must cover all of it.
  if (!layer.control->Control(kDriverExecute, b.data(), size, b.data(), size, &returned) ||
      returned < size)
    return false;
  using L = DriverRequestLayout;
  // The sense length is read back from the reply, so the data area is found after however much
  // sense the driver left.
  const uint32_t sense = GetLe32(&b[L::kSenseLength]);
  if (request->sense_buffer && sense)
    std::memcpy(request->sense_buffer, &b[kDriverRequestHeader], std::min(sense, kSenseBytes));
  const uint32_t data = GetLe32(&b[L::kDataLength]);
  if (request->data_buffer && data)
    std::memcpy(request->data_buffer, &b[kDriverRequestHeader + sense], data);
  // This is the SCSI-port completion code that SendStatusOk in mmc_commands.cpp masks and tests.
  request->status = GetLe32(&b[L::kStatus]);
  return true;
}

bool cdcExecAspi(uint32_t route_value, CDC_SCSI_REQUEST* request) {
  if (!Layer().aspi || !request) return false;
  AspiRequestBlock block;
  block.command = kScExecScsiCmd;
  block.adapter = static_cast<uint8_t>(route_value / 65536);
  // Anything but direction 1 is sent as a read from the drive.
  block.flags = request->direction == 1 ? kSrbDirOut : kSrbDirIn;
  block.target = static_cast<uint8_t>(route_value & 0xFF);
  block.buffer_length = request->data_length;
  block.buffer = static_cast<uint8_t*>(request->data_buffer);
  block.sense_length = kAspiSenseBytes;
  block.cdb_length = static_cast<uint8_t>(std::min<uint32_t>(request->cdb_length, 16));
  std::memcpy(block.cdb, request->cdb, 16);
  if (!cdcAspiSend(&block)) return false;
  // At most 14 sense bytes come back on this route; any further caller sense bytes are left
  // untouched.
  if (request->sense_buffer && request->sense_length)
    std::memcpy(request->sense_buffer, block.sense,
                std::min<uint32_t>(request->sense_length, kAspiSenseBytes));
  // Set to 1 so this route reports completion like the SG_IO and target routes.
  request->status = 1;
  return true;
}

bool cdcAspiSend(AspiRequestBlock* block) {
  auto& layer = Layer();
  if (!layer.aspi) return false;
  int retries = 0;
  bool may_retry = true;
  for (;;) {
    if (layer.platform.events_available) {
      AspiEvent event;
      // The notify flag asks the library to set the event given as post_proc when the command
      // finishes.
      block->flags |= kSrbEventNotify;
      block->post_proc = &event;
      // Only a pending answer is waited on; any other return means the block is already finished.
      if (layer.aspi->SendASPI32Command(block) == kSsPending) event.Wait();
      block->post_proc = nullptr;
    } else {
      layer.aspi->SendASPI32Command(block);
      while (block->status == kSsPending) std::this_thread::yield();
    }
    if (block->status == kSsComp) return true;
    if (!may_retry) return false;
    // A check condition (target status 2) with sense key 6, UNIT ATTENTION, is not retried.
    if (block->target_status == 2 && (block->sense[2] & 0x0F) == 6) return false;
    // Retries stop after the eleventh failure, so a command is sent at most 12 times before false.
    if (++retries > 10) may_retry = false;
  }
}

}  // namespace dravo
