/*
 * Exercises the drive layer on this system: how a request becomes a pass-through frame, how device
 * nodes and disc files named in DRAVO_VIRTUAL_DRIVES are scanned into the device list, which
 * duplicates are dropped, and how releasing the scanned drives empties the list. Each test starts
 * from an initialized layer with no device nodes and no environment drives, and shuts it down
 * afterwards.
 */
#include <gtest/gtest.h>
#include <scsi/sg.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>

#include "drive/drive_layer.h"
#include "drive/mmc_commands.h"
#include "drive/recording_target.h"
#include "drive/virtual_disc.h"
#include "drive/virtual_drive.h"
#include "support/fixtures.h"

namespace dravo {
namespace {

class DriveLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    // Cleared before initializing so that virtual drives from the environment of the test run
    // never enter the list.
    unsetenv("DRAVO_VIRTUAL_DRIVES");
    cdcSetDeviceNodes({});
    cdcInitialize();
  }
  void TearDown() override {
    unsetenv("DRAVO_VIRTUAL_DRIVES");
    cdcShutdown();
  }
};

std::vector<CDC_CDROM_INFO> Listed() {
  std::vector<CDC_CDROM_INFO> list;
  EXPECT_TRUE(cdcCopyDeviceList(list));
  return list;
}

TEST_F(DriveLayer, PassThroughFrameFollowsTheRequest) {
  uint8_t data[64];
  uint8_t sense[18];
  std::memset(sense, 0xAB, sizeof sense);
  CDC_SCSI_REQUEST r;
  r.timeout = 7200;
  r.cdb_length = 10;
  PassThroughFrame f = MakePassThroughFrame(r);
  EXPECT_EQ(f.dxfer_direction, SG_DXFER_NONE);
  EXPECT_EQ(f.dxferp, nullptr);
  EXPECT_EQ(f.mx_sb_len, 18);  // no sense buffer: 18 all the same
  EXPECT_EQ(f.cmd_len, 10);
  // The timeout is given in seconds and carried in milliseconds: 7200 s becomes 7,200,000 ms.
  EXPECT_EQ(f.timeout_ms, 7200000u);
  EXPECT_EQ(f.sense[0], 0);

  r.data_buffer = data;
  r.data_length = sizeof data;
  r.sense_buffer = sense;
  r.sense_length = 14;
  f = MakePassThroughFrame(r);
  EXPECT_EQ(f.dxfer_direction, SG_DXFER_FROM_DEV);
  EXPECT_EQ(f.dxfer_len, 64u);
  EXPECT_EQ(f.dxferp, data);
  EXPECT_EQ(f.mx_sb_len, 14);
  EXPECT_EQ(f.sense[13], 0xAB);  // the caller's sense is copied in first
  // Bytes past the caller's sense length stay zero.
  EXPECT_EQ(f.sense[14], 0);

  r.direction = 1;
  // Direction 1 turns the transfer toward the device, and a sense length of 40 is cut to 18 in the
  // frame.
  r.sense_length = 40;
  EXPECT_EQ(MakePassThroughFrame(r).dxfer_direction, SG_DXFER_TO_DEV);
  EXPECT_EQ(MakePassThroughFrame(r).mx_sb_len, 18);
  r.data_length = 0;  // a buffer without length moves no data
  EXPECT_EQ(MakePassThroughFrame(r).dxfer_direction, SG_DXFER_NONE);
}

TEST_F(DriveLayer, DeviceNodesThatDoNotAnswerAreUnknownDrives) {
  test::TempDir dir;
  test::WriteText(dir / "sr0", "not a drive");
  // Only the plain file is expected in the list: the missing path and the directory are skipped,
  // and a node that gives no inquiry reply is named as an unknown drive with a 65536-byte transfer
  // limit.
  cdcSetDeviceNodes({dir / "missing", dir.path(), dir / "sr0"});
  cdcScanDriveLetters();
  auto list = Listed();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].device, dir / "sr0");
  EXPECT_EQ(list[0].IdentificationText(), "Unknown CD-ROM Driver");
  EXPECT_EQ(list[0].drive_handle->route, kRouteDeviceNode);
  EXPECT_EQ(list[0].max_transfer, 65536u);
  // The same model again is listed once.
  cdcScanDriveLetters();
  EXPECT_EQ(Listed().size(), 1u);
  // Commands on it are not delivered (no SG_IO on a plain file).
  uint8_t reply[256];
  EXPECT_FALSE(cdcInquiry(list[0].drive_handle, reply));
  cdcReleaseDriveLetters();
  EXPECT_TRUE(Listed().empty());
}

TEST_F(DriveLayer, DuplicatesByIdentificationIgnoringCase) {
  CDC_CDROM_INFO a, b;
  std::memcpy(a.identification, "PLEXTOR CD-R   PX-W4824A", 24);
  std::memcpy(b.identification, "plextor cd-r   px-w4824a", 24);
  a.raw_value = 7;
  // The record's raw value becomes the handle's route value; the second record differs only in
  // case, so it is refused as a duplicate even though it comes by another route.
  EXPECT_TRUE(cdcAddDevice(kRouteDriver, a));
  EXPECT_EQ(a.drive_handle->route_value, 7u);
  EXPECT_FALSE(cdcAddDevice(kRouteAspi, b));
  EXPECT_EQ(Listed().size(), 1u);
  // Releasing the scanned drives keeps driver and ASPI drives.
  cdcReleaseDriveLetters();
  EXPECT_EQ(Listed().size(), 1u);
  // Unknown routes are not executed.
  CDC_HANDLE1 odd;
  odd.route = 9;
  CDC_SCSI_REQUEST r;
  EXPECT_FALSE(cdcExecute(&odd, &r));
}

TEST_F(DriveLayer, DrivesOfOneModelAreAllListedAndOneDriveFoundTwiceOnce) {
  test::TempDir dir;
  // Two nodes that both answer as the same (unknown) model, and a link to
  // the first one.
  test::WriteText(dir / "sr0", "not a drive");
  test::WriteText(dir / "sr1", "not a drive either");
  // cdrom resolves to the same file as sr0, and same.disc resolves to the same file as a.disc, so
  // each is expected to be dropped as one drive found twice, while sr0 and sr1 stay as two drives
  // of one model.
  ASSERT_EQ(::symlink((dir / "sr0").c_str(), (dir / "cdrom").c_str()), 0);
  ASSERT_TRUE(VirtualDisc::CreateBlank(dir / "a.disc", DiscKind::kCdR, 1000, nullptr));
  ASSERT_TRUE(VirtualDisc::CreateBlank(dir / "b.disc", DiscKind::kCdRw, 1000, nullptr));
  ASSERT_EQ(::symlink((dir / "a.disc").c_str(), (dir / "same.disc").c_str()), 0);
  cdcSetDeviceNodes({dir / "sr0", dir / "sr1", dir / "cdrom"});
  setenv("DRAVO_VIRTUAL_DRIVES",
         (dir / "a.disc" + ":" + dir / "b.disc" + ":" + dir / "same.disc").c_str(), 1);
  cdcScanDriveLetters();
  std::vector<std::string> names;
  for (const CDC_CDROM_INFO& d : Listed()) names.push_back(d.ListName());
  // Drives sharing an identification are told apart in ListName by their device in parentheses:
  // the node path, or the disc file's name for a virtual drive.
  EXPECT_EQ(names, (std::vector<std::string>{
                       "Unknown CD-ROM Driver (" + dir / "sr0" + ")",
                       "Unknown CD-ROM Driver (" + dir / "sr1" + ")",
                       "DRAVO Virtual CD-RW (a.disc)",
                       "DRAVO Virtual CD-RW (b.disc)",
                   }));
  cdcReleaseDriveLetters();
  EXPECT_TRUE(Listed().empty());
}

TEST_F(DriveLayer, VirtualDrivesFromTheEnvironment) {
  test::TempDir dir;
  ASSERT_TRUE(VirtualDisc::CreateBlank(dir / "a.disc", DiscKind::kCdR, 1000, nullptr));
  ASSERT_TRUE(VirtualDisc::CreateBlank(dir / "b.disc", DiscKind::kCdRw, 1000, nullptr));
  setenv("DRAVO_VIRTUAL_DRIVES",
         (dir / "a.disc" + ":" + dir / "b.disc" + "::" + dir / "a.disc").c_str(), 1);
  cdcScanDriveLetters();
  auto list = Listed();
  ASSERT_EQ(list.size(), 2u);  // one drive per disc file
  EXPECT_EQ(list[0].device, "virtual:" + dir / "a.disc");
  // The identification is the fixed 24-byte field, padded with spaces.
  EXPECT_EQ(std::string(list[1].identification, 24), "DRAVO   Virtual CD-RW   ");
  EXPECT_EQ(list[1].reserved[0], 0);
  DiscState b = ReadDiscState(list[1].drive_handle);
  EXPECT_TRUE(b.present);
  EXPECT_TRUE(b.erasable);
  EXPECT_TRUE(b.blank);
  EXPECT_EQ(b.capacity_frames, 1150u);
  cdcReleaseDriveLetters();
  EXPECT_TRUE(Listed().empty());
}

}  // namespace
}  // namespace dravo
