/*
 * Tests the two older command routes of the drive layer against fakes. One route is a kernel
 * driver reached through a control device on NT major version 4. The other is an ASPI manager on
 * the non-NT family. LegacyRoutes builds a LegacyPlatform whose callbacks hand out the fakes, and
 * cdcInitialize chooses routes from its version fields. Each test then inspects the listed drives
 * and the bytes or command blocks the fakes received. SetUp shuts the layer down first, so every
 * test initializes with its own platform.
 */
#include "drive/legacy_routes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "drive/mmc_commands.h"
#include "support/fixtures.h"

namespace dravo {
namespace {

// Reads and writes 32-bit little-endian values, the byte order of every field the fake driver
// reads or writes.
uint32_t Le32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24;
}
void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Plays the kernel driver behind its control device.
struct FakeDriver : ControlDevice {
  uint32_t version = 0x100;
  std::vector<std::string> drives;       // identifications
  uint32_t reported_total = UINT32_MAX;  // drive count claimed; default drives.size()
  // Output size of each list request in order, showing how the layer grows its buffer.
  std::vector<uint32_t> list_buffer_sizes;
  // Copy of the whole input buffer of the last execute request.
  std::vector<uint8_t> last_request;
  bool Control(uint32_t code, const void* input, uint32_t input_size, void* output,
               uint32_t output_size, uint32_t* returned) override {
    auto* out = static_cast<uint8_t*>(output);
    if (code == kDriverGetVersion) {
      PutLe32(out, version);
      *returned = 4;
      return true;
    }
    if (code == kDriverListDrives) {
      list_buffer_sizes.push_back(output_size);
      const uint32_t total =
          reported_total == UINT32_MAX ? static_cast<uint32_t>(drives.size()) : reported_total;
      // Records that fit after the 8-byte header of count and total. The count written is the
      // smaller of that and the real drives, while total may claim more; this makes the layer ask
      // again with a larger buffer.
      const uint32_t fit = (output_size - 8) / kDriverRecordBytes;
      const uint32_t count = std::min<uint32_t>(fit, static_cast<uint32_t>(drives.size()));
      PutLe32(out, count);
      PutLe32(out + 4, total);
      for (uint32_t i = 0; i < count; ++i) {
        uint8_t* r = out + 8 + i * kDriverRecordBytes;
        // Each record holds the 1-based drive number, a maximum transfer of 131072 bytes and up to
        // 24 bytes of identification.
        PutLe32(r, i + 1);
        PutLe32(r + 4, 131072);
        std::memcpy(r + 8, drives[i].data(), std::min<size_t>(24, drives[i].size()));
      }
      *returned = 8 + count * kDriverRecordBytes;
      return true;
    }
    if (code == kDriverExecute) {
      const auto* in = static_cast<const uint8_t*>(input);
      // The fake reads the data and sense lengths and offsets (20, 24, 28, 32) from the output
      // buffer it writes into, so that buffer must already hold the request's layout when the
      // layer calls; status goes to offset 8.
      last_request.assign(in, in + input_size);
      // Answer: status 1, sense byte 2 = 6, data filled with 0x5A.
      PutLe32(out + 8, 1);
      // Sense byte 2 and the data are written only when their length field is nonzero, so a bare
      // request gets back status alone.
      if (Le32(out + 28)) out[Le32(out + 32) + 2] = 6;
      if (Le32(out + 20)) std::memset(out + Le32(out + 24), 0x5A, Le32(out + 20));
      *returned = output_size;
      return true;
    }
    return false;
  }
};

// Plays the ASPI manager: adapters with CD-ROM targets.
struct FakeAspi {
  uint32_t support = 0x0101;  // SS_COMP, one adapter
  // Targets on adapter 0 that report device type 5, the SCSI peripheral type for CD-ROM; every
  // other target reports 0.
  std::vector<int> cd_targets = {3};
  int exec_calls = 0;
  uint8_t fail_key = 0;  // nonzero: every exec fails with CHECK CONDITION and this key
  bool pending = false;  // answer SS_PENDING and complete from another thread
  std::vector<uint8_t> last_cdb;
  std::shared_ptr<AspiLibrary> Library() {
    auto lib = std::make_shared<AspiLibrary>();
    lib->GetASPI32SupportInfo = [this] { return support; };
    // Both library entry points call back into this object, so fields changed after initialization
    // reach later commands.
    lib->SendASPI32Command = [this](AspiRequestBlock* b) -> uint32_t { return Send(b); };
    return lib;
  }
  uint32_t Send(AspiRequestBlock* b) {
    switch (b->command) {
      case kScHaInquiry:
        b->adapter_unique[3] = 16;
        b->status = kSsComp;
        return kSsComp;
      case kScGetDevType:
        b->device_type =
            std::find(cd_targets.begin(), cd_targets.end(), b->target) != cd_targets.end() ? 5 : 0;
        b->status = kSsComp;
        return kSsComp;
      case kScGetSetTimeouts:
        b->status = kSsComp;
        return kSsComp;
      case kScExecScsiCmd:
        ++exec_calls;
        last_cdb.assign(b->cdb, b->cdb + b->cdb_length);
        // Shared by both ways of answering. A failure sets target status 2 (CHECK CONDITION) with
        // the sense key in byte 2. A success answers INQUIRY with device type 5 and 24 bytes of
        // vendor and product text at byte 8. Either way the post-processing event, when one is
        // given, is set last.
        auto finish = [this, b] {
          if (fail_key) {
            b->target_status = 2;
            b->sense[2] = fail_key;
            b->status = 4;  // SS_ERR
          } else {
            if (b->cdb[0] == kOpInquiry) {
              b->buffer[0] = 5;
              std::memcpy(b->buffer + 8, "ASPI    CD-ROM DRIVE    ", 24);
            }
            b->status = kSsComp;
          }
          if (b->post_proc) b->post_proc->Set();
        };
        // In pending mode the command is finished on a detached thread after SS_PENDING is
        // returned, so the layer can only read the block's outcome after the event is set.
        if (pending) {
          std::thread(finish).detach();
          return kSsPending;
        }
        finish();
        return b->status;
    }
    return 0;
  }
};

class LegacyRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    cdcSetDeviceNodes({});
    cdcShutdown();
  }
  void TearDown() override { cdcShutdown(); }

  // NT 4 platform: installing the driver only counts calls, and each open of the control device
  // returns a new Proxy over the same FakeDriver, so the fake's records outlive every device the
  // layer frees; a null driver makes the open fail.
  LegacyPlatform Nt4(std::shared_ptr<FakeDriver> driver) {
    LegacyPlatform p;
    p.major_version = 4;
    p.install_driver = [this] {
      ++installs;
      return true;
    };
    p.open_control_device = [driver]() -> std::unique_ptr<ControlDevice> {
      if (!driver) return nullptr;
      auto proxy = std::make_unique<Proxy>();
      proxy->real = driver;
      return proxy;
    };
    return p;
  }
  LegacyPlatform Win9x(FakeAspi& aspi) {
    LegacyPlatform p;
    p.nt = false;
    p.major_version = 4;
    // Captured by reference: the FakeAspi has to outlive the layer, which TearDown shuts down.
    p.load_aspi = [&aspi] { return aspi.Library(); };
    // Each message box is recorded as text|caption.
    p.message_box = [this](const std::string& text, const std::string& caption) {
      messages.push_back(text + "|" + caption);
    };
    return p;
  }
  std::vector<CDC_CDROM_INFO> Listed() {
    std::vector<CDC_CDROM_INFO> list;
    cdcCopyDeviceList(list);
    return list;
  }

  struct Proxy : ControlDevice {
    std::shared_ptr<FakeDriver> real;
    bool Control(uint32_t c, const void* i, uint32_t is, void* o, uint32_t os,
                 uint32_t* r) override {
      return real->Control(c, i, is, o, os, r);
    }
  };
  int installs = 0;
  std::vector<std::string> messages;
};

TEST_F(LegacyRoutes, ThisSystemNeverTouchesTheSpecialRoutes) {
  auto driver = std::make_shared<FakeDriver>();
  driver->drives = {"DRIVER  CD-ROM          "};
  LegacyPlatform p = Nt4(driver);
  // Major version 5 is not NT 4, so the driver is never installed, no driver drives are listed and
  // no control device opens, yet the layer still reports kLayerInitialized.
  p.major_version = 5;
  EXPECT_EQ(cdcInitialize(p), kLayerInitialized);
  EXPECT_EQ(installs, 0);
  EXPECT_TRUE(Listed().empty());
  EXPECT_FALSE(cdcOpenControlDevice());
  // Neither family: nothing is set up and commands refuse.
  cdcShutdown();
  LegacyPlatform unknown;
  unknown.known = false;
  // A platform outside both families returns 0 and leaves the layer uninitialized.
  EXPECT_EQ(cdcInitialize(unknown), 0u);
  EXPECT_FALSE(cdcIsInitialized());
}

TEST_F(LegacyRoutes, DriverDrivesAndTheirRequests) {
  auto driver = std::make_shared<FakeDriver>();
  driver->drives = {"DRIVER  CD-ROM          ", "Unknown CD-ROM Driver"};
  test::TempDir dir;
  test::WriteText(dir / "sr0", "x");  // a node that answers nothing: "Unknown CD-ROM Driver"
  cdcSetDeviceNodes({dir / "sr0"});
  ASSERT_EQ(cdcInitialize(Nt4(driver)), kLayerInitialized);
  EXPECT_EQ(installs, 1);
  auto list = Listed();
  ASSERT_EQ(list.size(), 2u);  // the node is the driver's second drive: not listed again
  EXPECT_EQ(list[0].drive_handle->route, kRouteDriver);
  // The route value is the driver's own 1-based drive number, and the transfer limit comes from
  // its record.
  EXPECT_EQ(list[0].drive_handle->route_value, 1u);
  EXPECT_EQ(list[0].max_transfer, 131072u);

  // A request travels in one buffer and its sense and data come back.
  uint8_t data[256] = {};
  uint8_t sense[18] = {};
  CDC_SCSI_REQUEST r;
  r.timeout = 7200;
  r.data_buffer = data;
  r.data_length = sizeof data;
  r.sense_buffer = sense;
  r.sense_length = 18;
  r.cdb_length = 6;
  r.cdb[0] = 0x12;
  r.cdb[4] = 0xFF;
  ASSERT_TRUE(cdcExecute(list[1].drive_handle, &r));
  const auto& b = driver->last_request;
  // The request travels as one buffer: a 56-byte header, then the sense area, then the data. The
  // header holds the drive number at 0 (2 for the second drive) and the total size at 4. It holds
  // the timeout at 12, direction at 16, data length and offset at 20 and 24, sense length and
  // offset at 28 and 32. The CDB length is at 36 and the CDB itself starts at 40.
  ASSERT_EQ(b.size(), 56u + 18 + 256);
  EXPECT_EQ(Le32(&b[0]), 2u);
  EXPECT_EQ(Le32(&b[4]), 56u + 18 + 256);
  EXPECT_EQ(Le32(&b[12]), 7200u);
  EXPECT_EQ(Le32(&b[16]), 0u);
  EXPECT_EQ(Le32(&b[20]), 256u);
  EXPECT_EQ(Le32(&b[24]), 56u + 18);
  EXPECT_EQ(Le32(&b[28]), 18u);
  EXPECT_EQ(Le32(&b[32]), 56u);
  EXPECT_EQ(Le32(&b[36]), 6u);
  EXPECT_EQ(b[40], 0x12);
  // Status, sense byte 2 and the data come back from the fake's reply into the caller's request
  // and buffers.
  EXPECT_EQ(r.status, 1u);
  EXPECT_EQ(sense[2], 6);
  EXPECT_EQ(data[0], 0x5A);
  // No sense and no data: their offsets are zero.
  CDC_SCSI_REQUEST bare;
  bare.cdb_length = 6;
  ASSERT_TRUE(cdcExecute(list[0].drive_handle, &bare));
  EXPECT_EQ(driver->last_request.size(), 56u);
  EXPECT_EQ(Le32(&driver->last_request[24]), 0u);
  EXPECT_EQ(Le32(&driver->last_request[32]), 0u);
  // Refused: a wrong size stamp, drive number 0.
  bare.size_stamp = 48;
  EXPECT_FALSE(cdcExecute(list[0].drive_handle, &bare));
  bare.size_stamp = 52;
  EXPECT_FALSE(cdcExecDriver(0, &bare));
}

TEST_F(LegacyRoutes, DriverVersionAndEnumeration) {
  auto driver = std::make_shared<FakeDriver>();
  driver->drives = {"DRIVER  CD-ROM          "};
  driver->version = 0xFF;
  cdcInitialize(Nt4(driver));
  // A version of 0xFF gives no driver drives, while 0x100 below does.
  EXPECT_TRUE(Listed().empty());  // too old a driver

  // An 8-byte reply with counts 0 and 0: an empty list and success.
  driver->version = 0x100;
  driver->drives.clear();
  cdcInitialize(Nt4(driver));
  std::vector<CDC_CDROM_INFO> found(3);
  ASSERT_TRUE(cdcOpenControlDevice());
  // found starts with three entries, so success on an empty reply must also clear the vector.
  EXPECT_TRUE(cdcEnumDriverDevices(found));
  EXPECT_TRUE(found.empty());

  // 200 drives do not fit 10240 bytes: the buffer grows once to 200 * 72 + 8.
  for (int i = 0; i < 200; ++i) {
    char id[25];
    std::snprintf(id, sizeof id, "VENDOR  DRIVE %03d       ", i);
    driver->drives.push_back(id);
  }
  driver->list_buffer_sizes.clear();
  ASSERT_TRUE(cdcEnumDriverDevices(found));
  EXPECT_EQ(found.size(), 200u);
  // 10240 bytes hold (10240 - 8) / 72 = 142 records, fewer than the total of 200, so the layer
  // asks once more with exactly 200 * 72 + 8 = 14408 bytes.
  EXPECT_EQ(driver->list_buffer_sizes, (std::vector<uint32_t>{10240, 200 * 72 + 8}));
  // A driver that keeps claiming more than it returns: no driver drives.
  driver->reported_total = 1000;
  driver->drives.resize(10);
  // With a total of 1000 and only 10 records, the count never reaches the total however large the
  // buffer grows, and enumeration fails.
  EXPECT_FALSE(cdcEnumDriverDevices(found));
}

TEST_F(LegacyRoutes, AspiDrivesAndRetries) {
  FakeAspi aspi;
  ASSERT_EQ(cdcInitialize(Win9x(aspi)), kLayerInitialized);
  EXPECT_TRUE(messages.empty());
  auto list = Listed();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].drive_handle->route, kRouteAspi);
  EXPECT_EQ(list[0].drive_handle->route_value, 3u);  // adapter 0, target 3
  EXPECT_EQ(list[0].IdentificationText(), "ASPI    CD-ROM DRIVE    ");

  CDC_HANDLE1* drive = list[0].drive_handle;
  aspi.pending = true;  // completion through the post-processing event
  uint8_t reply[256];
  // Expected to succeed although SS_PENDING came back first; completion arrives only through the
  // event set on the other thread.
  EXPECT_TRUE(cdcInquiry(drive, reply));
  aspi.pending = false;

  aspi.exec_calls = 0;
  aspi.fail_key = 6;  // UNIT ATTENTION: sent once
  // Every rezero fails through CHECK CONDITION; the call counts show how many sends each sense key
  // gets.
  EXPECT_FALSE(cdcRezeroUnit(drive));
  EXPECT_EQ(aspi.exec_calls, 1);
  aspi.exec_calls = 0;
  aspi.fail_key = 3;  // anything else: twelve times
  EXPECT_FALSE(cdcRezeroUnit(drive));
  EXPECT_EQ(aspi.exec_calls, 12);
}

TEST_F(LegacyRoutes, AspiStartUpMessages) {
  FakeAspi aspi;
  aspi.support = 0xE800;  // SS_NO_ADAPTERS
  cdcInitialize(Win9x(aspi));
  // The caption carries the status byte 0xE8 from the support value in decimal and hex, and no
  // drives are listed.
  EXPECT_EQ(messages, (std::vector<std::string>{"Occur error when initializing aspi |232(E8)"}));
  EXPECT_TRUE(Listed().empty());

  messages.clear();
  LegacyPlatform missing = Win9x(aspi);
  missing.load_aspi = [] { return std::shared_ptr<AspiLibrary>(); };
  EXPECT_EQ(cdcInitialize(missing), kLayerInitialized);  // the layer works without it
  EXPECT_EQ(messages,
            (std::vector<std::string>{"Not found wnaspi32.dll,Please install it!|ERROR"}));
}

}  // namespace
}  // namespace dravo
