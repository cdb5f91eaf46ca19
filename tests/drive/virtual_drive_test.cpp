/*
 * Runs MMC commands through the cdc layer against a virtual drive that sits behind a route-target
 * handle and keeps its disc in a file. Each test builds a disc with VirtualDisc, either blank or
 * pressed, and opens a handle with Drive. It then drives the handle with the layer's command
 * helpers or with raw CDBs through Send. It checks replies, sense text and, after writes, the disc
 * file loaded back from disk. The fixture initializes the layer before each test and shuts it down
 * after.
 */
#include "drive/virtual_drive.h"

#include <gtest/gtest.h>

#include <cstring>

#include "drive/mmc_commands.h"
#include "drive/virtual_disc.h"
#include "support/fixtures.h"

namespace dravo {
namespace {

class VirtualDriveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty device-node list, then initialization: some commands check that the layer is
    // initialized, and these tests reach drives only through target handles.
    cdcSetDeviceNodes({});
    cdcInitialize();
  }
  void TearDown() override { cdcShutdown(); }

  // A missing disc file is not an error here: the drive opens with an empty tray, as
  // EmptyTrayAndEject expects.
  CDC_HANDLE1 Drive(const std::string& disc) {
    CDC_HANDLE1 h;
    h.route = kRouteTarget;
    h.target = OpenVirtualDrive(disc);
    return h;
  }
  // One command with sense; returns the sense (zeros when accepted).
  SenseData Send(CDC_HANDLE1& drive, std::vector<uint8_t> cdb, void* data = nullptr,
                 uint32_t length = 0, uint32_t direction = 0) {
    SenseData sense;
    CDC_SCSI_REQUEST r;
    r.timeout = 7200;
    // cdb_length follows the vector, so both 6-byte and 10-byte CDBs pass through. The request
    // must still complete with status 1 when the drive refuses it, because the refusal shows only
    // in the sense bytes.
    std::copy(cdb.begin(), cdb.end(), r.cdb);
    r.cdb_length = static_cast<uint32_t>(cdb.size());
    r.direction = direction;
    r.data_buffer = data;
    r.data_length = length;
    r.sense_buffer = sense.bytes;
    r.sense_length = 18;
    EXPECT_TRUE(cdcExecute(&drive, &r));
    EXPECT_EQ(r.status, 1u);
    return sense;
  }
  test::TempDir dir;
};

TEST_F(VirtualDriveTest, EmptyTrayAndEject) {
  CDC_HANDLE1 none = Drive(dir / "missing.disc");
  bool ready = true;
  ASSERT_TRUE(cdcTestUnitReady(&none, ready));
  EXPECT_FALSE(ready);
  // TEST UNIT READY (opcode 0x00) sent raw gives the sense behind the false ready flag.
  EXPECT_EQ(SenseText(Send(none, {0x00, 0, 0, 0, 0, 0})),
            "NOT READY, MEDIUM NOT PRESENT (02/3A/00)");
  uint8_t reply[256];
  ASSERT_TRUE(cdcInquiry(&none, reply));  // a drive answers INQUIRY without a disc
  // Byte 0 is the SCSI peripheral device type, 5 for a CD/DVD device. Bytes 8 to 31 hold the
  // vendor and product fields, compared here as one 24-byte string.
  EXPECT_EQ(reply[0], 5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(reply) + 8, 24), kVirtualIdentification);

  ASSERT_TRUE(VirtualDisc::CreateBlank(dir / "r.disc", DiscKind::kCdR, 5000, nullptr));
  CDC_HANDLE1 drive = Drive(dir / "r.disc");
  ASSERT_TRUE(cdcTestUnitReady(&drive, ready));
  EXPECT_TRUE(ready);
  // True ejects: the same handle then reports not ready. The eject is not kept in the disc file,
  // since a fresh handle on it finds the disc loaded.
  ASSERT_TRUE(cdcStartStopUnit(&drive, true));
  ASSERT_TRUE(cdcTestUnitReady(&drive, ready));
  EXPECT_FALSE(ready);
  // Opened again (another process, another scan): the disc is loaded.
  CDC_HANDLE1 again = Drive(dir / "r.disc");
  ASSERT_TRUE(cdcTestUnitReady(&again, ready));
  EXPECT_TRUE(ready);
  ASSERT_TRUE(cdcStartStopUnit(&drive, false));  // closing the tray loads it too
  ASSERT_TRUE(cdcTestUnitReady(&drive, ready));
  EXPECT_TRUE(ready);
}

TEST_F(VirtualDriveTest, WritesOnlyInSequenceThenCloses) {
  ASSERT_TRUE(VirtualDisc::CreateBlank(dir / "r.disc", DiscKind::kCdR, 100, nullptr));
  CDC_HANDLE1 drive = Drive(dir / "r.disc");
  // One 100-sector buffer serves every write, so any count up to 100 stays inside it. The lambda
  // builds WRITE(10) with a big-endian LBA in bytes 2-5 and the count in bytes 7-8, and direction
  // 1 sends the data to the drive.
  std::vector<uint8_t> block(100 * 2048, 0x11);
  auto write = [&](uint32_t lba, uint16_t n) {
    return Send(drive,
                {0x2A, 0, uint8_t(lba >> 24), uint8_t(lba >> 16), uint8_t(lba >> 8), uint8_t(lba),
                 0, uint8_t(n >> 8), uint8_t(n), 0},
                block.data(), n * 2048u, 1);
  };
  // The blank 100-block disc accepts only its next unwritten block. 5 is ahead of 0, so it is
  // refused. 0-1 and then 2 are written, and 2 again is behind. 3 plus 98 blocks would end at 101,
  // past the 100 blocks. 3-4 then complete a track of 5 blocks.
  EXPECT_EQ(SenseText(write(5, 1)), "ILLEGAL REQUEST, INVALID ADDRESS FOR WRITE (05/21/02)");
  EXPECT_FALSE(write(0, 2).Refused());
  EXPECT_FALSE(write(2, 1).Refused());
  EXPECT_TRUE(write(2, 1).Refused());  // already written
  EXPECT_EQ(SenseText(write(3, 98)),
            "ILLEGAL REQUEST, LOGICAL BLOCK ADDRESS OUT OF RANGE (05/21/00)");
  EXPECT_FALSE(write(3, 2).Refused());

  CDC_DISC_INFO info;
  ASSERT_TRUE(cdcReadDiscInfo(&drive, info));
  EXPECT_EQ(info.disc_status, 1);
  EXPECT_EQ(info.last_session_state, 1);  // open session
  // Reading back what was written; unwritten blocks are out of range.
  std::vector<uint8_t> back(5 * 2048);
  EXPECT_TRUE(cdcReadCd(&drive, 0, 5, back.data(), static_cast<uint32_t>(back.size())));
  EXPECT_EQ(back[5 * 2048 - 1], 0x11);
  // Blocks 4 and 5 are asked for, and block 5 was never written.
  EXPECT_FALSE(cdcReadCd(&drive, 4, 2, back.data(), static_cast<uint32_t>(back.size())));

  SenseData sense;
  ASSERT_TRUE(cdcCloseTrackSession(&drive, false, false, true, &sense));
  EXPECT_FALSE(sense.Refused());
  // After the close the count includes the new empty session that follows. A second close with
  // nothing written in between is a sequence error.
  ASSERT_TRUE(cdcReadDiscInfo(&drive, info));
  EXPECT_EQ(info.disc_status, 1);  // another session may follow
  EXPECT_EQ(info.last_session_state, 0);
  EXPECT_EQ(info.session_count, 2);
  ASSERT_TRUE(cdcCloseTrackSession(&drive, false, false, true, &sense));
  EXPECT_EQ(SenseText(sense), "ILLEGAL REQUEST, COMMAND SEQUENCE ERROR (05/2C/00)");
  // A CD-R cannot be blanked.
  ASSERT_TRUE(cdcBlank(&drive, false, &sense));
  // cdcBlank returns true because the command was carried; the refusal shows only as sense key 5.
  EXPECT_EQ(sense.Key(), 5);

  // Loading the file again checks what was kept on disk: one track of the five written blocks, in
  // an appendable state.
  VirtualDisc disc;
  ASSERT_TRUE(disc.Load(dir / "r.disc", nullptr));
  ASSERT_EQ(disc.tracks.size(), 1u);
  EXPECT_EQ(disc.tracks[0].length, 5u);
  EXPECT_STREQ(disc.StateName(), "appendable");
}

TEST_F(VirtualDriveTest, TocOfAPressedDisc) {
  const std::string iso = test::MakeSampleIso(dir);
  const uint32_t n = static_cast<uint32_t>(test::ReadAll(iso).size() / 2048);
  std::string error;
  // The pressed layout is a data track from the ISO, an audio track, then a second session whose
  // track is the same ISO.
  ASSERT_TRUE(VirtualDisc::Press(
      dir / "p.disc",
      {{PressItem::kData, iso, 0}, {PressItem::kAudio, "", 2}, {PressItem::kSession, iso, 0}},
      &error))
      << error;
  CDC_HANDLE1 drive = Drive(dir / "p.disc");
  uint8_t first = 1, last = 0;
  std::vector<CDC_TOC_DESC> toc;
  ASSERT_TRUE(cdcReadToc(&drive, first, last, toc));
  ASSERT_EQ(toc.size(), 3u);
  EXPECT_EQ(last, 3);
  EXPECT_TRUE(toc[0].IsData());
  EXPECT_FALSE(toc[1].IsData());
  // The audio track starts right after the n data blocks, and the third track starts after the
  // audio track and the session gap.
  EXPECT_EQ(toc[1].start_lba, n);
  EXPECT_EQ(toc[2].start_lba, n + 150 + VirtualDisc::kSessionGap);
  // MSF counts 75 frames a second and 4500 a minute, and it carries the usual 150-frame offset
  // over the LBA.
  EXPECT_EQ(toc[1].start_msf[1] * 4500u + toc[1].start_msf[2] * 75u + toc[1].start_msf[3], n + 150);
  uint8_t session[32];
  ASSERT_TRUE(cdcReadSessionInfo(&drive, 1, session));
  EXPECT_EQ(session[3], 2);  // last session
  EXPECT_EQ(session[6], 3);  // its first track
  CDC_DISC_INFO info;
  ASSERT_TRUE(cdcReadDiscInfo(&drive, info));
  // A pressed disc reports status 2 and session state 3, where the appendable CD-R above reported
  // 1.
  EXPECT_EQ(info.disc_status, 2);
  EXPECT_EQ(info.last_session_state, 3);
  // Audio blocks are not user data; a pressed disc takes no writes.
  std::vector<uint8_t> buffer(2048);
  EXPECT_FALSE(cdcReadCd(&drive, n, 1, buffer.data(), 2048));
  EXPECT_FALSE(cdcWrite10(&drive, 0, 1, buffer.data(), 2048));
}

}  // namespace
}  // namespace dravo
