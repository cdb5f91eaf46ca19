// Virtual drives for the window's disc dialogs: a fixture that lists the
// drives the dialogs will scan, and drives that are slow, silent or
// announce fewer speeds.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/byte_order.h"
#include "disc/burner.h"
#include "drive/drive_layer.h"
#include "drive/mmc_commands.h"
#include "drive/mmc_records.h"
#include "drive/virtual_drive.h"
#include "support/fixtures.h"

namespace dravo::test {

// A drive that answers nothing: listed, but no writer and no reader.
class DeadDrive : public ScsiTarget {
 public:
  bool Execute(CDC_SCSI_REQUEST&) override { return false; }
};

// A virtual drive that takes `ms` milliseconds for each command with
// operation code `opcode`, and counts the commands it is sent.
class SlowDrive : public ScsiTarget {
 public:
  SlowDrive(const std::string& disc, uint8_t opcode, int ms)
      : inner_(OpenVirtualDrive(disc)), opcode_(opcode), ms_(ms) {}
  bool Execute(CDC_SCSI_REQUEST& r) override {
    ++counts_[r.cdb[0]];
    if (r.cdb[0] == opcode_) std::this_thread::sleep_for(std::chrono::milliseconds(ms_));
    return inner_->Execute(r);
  }
  int Count(uint8_t opcode) const { return counts_[opcode].load(); }

 private:
  std::shared_ptr<ScsiTarget> inner_;
  uint8_t opcode_;
  int ms_;
  std::atomic<int> counts_[256] = {};
};

// A virtual drive that refuses every command with operation code
// `opcode`, with the sense key, ASC and ASCQ given as 0xKKAAQQ.
class RefusingDrive : public ScsiTarget {
 public:
  RefusingDrive(const std::string& disc, uint8_t opcode, uint32_t sense)
      : inner_(OpenVirtualDrive(disc)), opcode_(opcode), sense_(sense) {}
  bool Execute(CDC_SCSI_REQUEST& r) override {
    if (r.cdb[0] != opcode_) return inner_->Execute(r);
    r.status = 1;
    if (r.sense_buffer && r.sense_length >= 14) {
      r.sense_buffer[0] = 0x70;
      r.sense_buffer[2] = static_cast<uint8_t>(sense_ >> 16);
      r.sense_buffer[12] = static_cast<uint8_t>(sense_ >> 8);
      r.sense_buffer[13] = static_cast<uint8_t>(sense_);
    }
    return true;
  }

 private:
  std::shared_ptr<ScsiTarget> inner_;
  uint8_t opcode_;
  uint32_t sense_;
};

// A virtual drive whose capabilities page announces only its first
// `speeds` write speed descriptors.
class FewSpeedsDrive : public ScsiTarget {
 public:
  FewSpeedsDrive(const std::string& disc, uint16_t speeds)
      : inner_(OpenVirtualDrive(disc)), speeds_(speeds) {}
  bool Execute(CDC_SCSI_REQUEST& r) override {
    const bool ok = inner_->Execute(r);
    auto* reply = static_cast<uint8_t*>(r.data_buffer);
    const size_t at = mmc::kModeHeaderBytes + mmc::kCapSpeedDescriptorCount;
    if (ok && r.cdb[0] == kOpModeSense10 && reply && r.data_length >= at + 2 &&
        GetBe16(reply + at) > speeds_)
      PutBe16(reply + at, speeds_);
    return ok;
  }

 private:
  std::shared_ptr<ScsiTarget> inner_;
  uint16_t speeds_;
};

// The drive layer with no device nodes; the drives a dialog scans are set
// per test. `image` is a small sample image.
class DriveSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    cdcSetDeviceNodes({});
    cdcInitialize();
    unsetenv("DRAVO_VIRTUAL_DRIVES");
    image = MakeSampleIso(dir);
  }
  void TearDown() override {
    unsetenv("DRAVO_VIRTUAL_DRIVES");
    cdcShutdown();
  }
  // The dialogs' scans find virtual drives with these disc files.
  void UseDiscs(const std::vector<std::string>& discs) {
    std::string list;
    for (const std::string& d : discs) list += (list.empty() ? "" : ":") + d;
    setenv("DRAVO_VIRTUAL_DRIVES", list.c_str(), 1);
  }
  // A drive registered before the dialog scans; the dialog releases it.
  void AddTarget(std::shared_ptr<ScsiTarget> target, const std::string& name) {
    CDC_CDROM_INFO info;
    cdcIdentifyTarget(std::move(target), "test:" + name, info);
    cdcAddDevice(kRouteTarget, info);
  }
  // Burns `iso` onto the disc file as the command line does.
  static void BurnDirectly(const std::string& disc, const std::string& iso) {
    CDC_HANDLE1 drive;
    drive.route = kRouteTarget;
    drive.target = OpenVirtualDrive(disc);
    const WriterState s = RefreshWriter(&drive, 0, true);
    BurnJob job;
    job.drive = &drive;
    job.image_path = iso;
    job.write_speed = s.speeds.empty() ? kNoSpeedChosen : s.speeds[0].value;
    job.burn_allowed = s.burn_enabled;
    RunBurn(job);
    ASSERT_EQ(job.result_code, 0);
  }
  // An image of one file of `mib` MiB of random bytes.
  std::string MakeImage(const std::string& name, int mib) {
    const std::string tree = dir / (name + ".d");
    const std::string path = dir / name;
    EXPECT_EQ(
        test::Run("mkdir " + Quote(tree) + " && head -c " + std::to_string(mib * 1048576 - 65536) +
                  " /dev/urandom >" + Quote(tree + "/f") + " && genisoimage -quiet -o " +
                  Quote(path) + " " + Quote(tree)),
        0);
    return path;
  }

  TempDir dir;
  std::string image;
};

}  // namespace dravo::test
