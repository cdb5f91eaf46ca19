/*
 * Drives the burn and erase jobs against virtual drives backed by disc files, and checks the MMC
 * commands each job sends, the result codes and failure causes, and what ends up on the disc. Each
 * BurnTest case starts a fresh device layer in SetUp, builds a data image to burn, and shuts the
 * layer down in TearDown. The Burn helper works the way the dialog does: it refreshes the writer
 * state first and copies its speed list and burn permission into the job, so a refresh that
 * disallows burning also stops RunBurn. WatchedDrive records every opcode it receives and can
 * refuse a chosen command, which lets the tests assert exact command counts and order, such as the
 * eject coming last.
 */
#include <gtest/gtest.h>

#include "base/errors.h"
#include "base/failure_detail.h"
#include "disc/burner.h"
#include "disc/disc_fixtures.h"
#include "drive/mmc_commands.h"
#include "drive/virtual_disc.h"
#include "drive/virtual_drive.h"

namespace dravo {
namespace {

using test::WatchedDrive;

class BurnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cdcSetDeviceNodes({});
    cdcInitialize();
    image = test::MakeDataIso(dir);
    // The image length in 2048-byte sectors; the status lines and write counts below are checked
    // against it.
    sectors = static_cast<uint32_t>(test::ReadAll(image).size() / 2048);
  }
  void TearDown() override { cdcShutdown(); }

  // A job as the dialog starts it: its refresh decides whether it may run.
  uint32_t Burn(CDC_HANDLE1& drive, bool test_write = false, bool mode1 = true,
                const std::string& path = "") {
    // Speed index 0 picks the first offered speed, and true says an image path is set; the refresh
    // needs both before it enables burning.
    const WriterState state = RefreshWriter(&drive, 0, true);
    BurnJob job;
    job.drive = &drive;
    job.image_path = path.empty() ? image : path;
    job.test_write = test_write;
    job.mode1 = mode1;
    // If no speeds are offered, the job gets kNoSpeedChosen instead of reading from an empty list.
    job.write_speed = state.speeds.empty() ? kNoSpeedChosen : state.speeds[0].value;
    // The refresh's verdict is passed through, so a disc the refresh rejects makes RunBurn return
    // kFailed, as the not-blank case below shows.
    job.burn_allowed = state.burn_enabled;
    job.on_status = [&](const std::string& text) { statuses.push_back(text); };
    // For cancel tests the status callback is replaced, so statuses stays empty. It cancels on the
    // first status after data has been written, but not on the close-session status, so the cancel
    // lands while writing.
    if (cancel_after_first_chunk)
      job.on_status = [&job](const std::string& text) {
        if (job.position() > 0 && text != "Close Session ...") job.Cancel();
      };
    RunBurn(job);
    return job.result_code;
  }
  // Reloads the disc file apart from any drive, so the check sees what was saved.
  bool Blank(const std::string& disc) {
    VirtualDisc d;
    return d.Load(disc, nullptr) && d.Blank();
  }

  test::TempDir dir;
  std::string image;
  uint32_t sectors = 0;
  std::vector<std::string> statuses;
  bool cancel_after_first_chunk = false;
};

TEST_F(BurnTest, BurnsOneTrackAndReadsBack) {
  ASSERT_TRUE(VirtualDisc::CreateBlank(dir / "r.disc", DiscKind::kCdR, 359849, nullptr));
  auto watched = std::make_shared<WatchedDrive>(dir / "r.disc");
  CDC_HANDLE1 drive = test::HandleFor(watched);

  // Index -1 means no speed is chosen, so burning stays disabled even with a blank disc and an
  // image.
  const WriterState before = RefreshWriter(&drive, -1, true);
  EXPECT_TRUE(before.writer);
  EXPECT_EQ(before.disc_label, "CD-R disc in");
  EXPECT_FALSE(before.label_red);
  EXPECT_FALSE(before.erase_enabled);  // a CD-R in a CD-RW writer
  EXPECT_FALSE(before.burn_enabled);   // no speed chosen yet
  EXPECT_TRUE(RefreshWriter(&drive, 0, true).burn_enabled);
  EXPECT_FALSE(RefreshWriter(&drive, 0, false).burn_enabled);  // no image path
  // An index beyond the speed list is clamped to the last entry, which here is speed 5.
  EXPECT_EQ(RefreshWriter(&drive, 99, true).chosen_speed, 5);  // past the end: the last

  ASSERT_EQ(Burn(drive), 0u);
  // Status lines count sectors as "done / total". The first is 0 of all, the next-to-last is all
  // of all, and the close-session line comes last.
  EXPECT_EQ(statuses.front(), "0 / " + std::to_string(sectors));
  EXPECT_EQ(statuses[statuses.size() - 2],
            std::to_string(sectors) + " / " + std::to_string(sectors));
  EXPECT_EQ(statuses.back(), "Close Session ...");
  EXPECT_EQ(watched->opcodes.back(), kOpStartStopUnit);  // ejected
  // Data goes out in 32-sector WRITE(10) commands, rounded up: an image of 100 sectors would take
  // (100 + 31) / 32 = 4 writes.
  EXPECT_EQ(watched->Count(kOpWrite10), static_cast<int>((sectors + 31) / 32));
  EXPECT_EQ(watched->Count(kOpModeSelect10), 2);

  ASSERT_TRUE(ExtractDisc(dir / "r.disc", dir / "back.iso", nullptr));
  EXPECT_EQ(test::ReadAll(dir / "back.iso"), test::ReadAll(image));
  VirtualDisc disc;
  ASSERT_TRUE(disc.Load(dir / "r.disc", nullptr));
  // A finished burn leaves the disc appendable rather than closed, and the next refresh still
  // reports it as not blank.
  EXPECT_STREQ(disc.StateName(), "appendable");

  // The disc is ejected; opened again it is not blank and a burn is refused.
  CDC_HANDLE1 again = test::HandleFor(OpenVirtualDrive(dir / "r.disc"));
  const WriterState after = RefreshWriter(&again, 0, true);
  EXPECT_EQ(after.disc_label, "The disc is not blank");
  EXPECT_TRUE(after.label_red);
  // Burn's own refresh forbids this burn, so the job fails without writing.
  EXPECT_EQ(Burn(again), static_cast<uint32_t>(kFailed));
}

TEST_F(BurnTest, TestWriteLeavesTheDiscBlank) {
  ASSERT_TRUE(VirtualDisc::CreateBlank(dir / "r.disc", DiscKind::kCdR, 359849, nullptr));
  auto watched = std::make_shared<WatchedDrive>(dir / "r.disc");
  CDC_HANDLE1 drive = test::HandleFor(watched);
  ASSERT_EQ(Burn(drive, true), 0u);
  EXPECT_EQ(watched->Count(kOpCloseTrackSession), 1);  // still closed, then ejected
  EXPECT_EQ(watched->opcodes.back(), kOpStartStopUnit);
  // Test-write mode sends the same close and eject, but the disc file reloads as blank.
  EXPECT_TRUE(Blank(dir / "r.disc"));
}

TEST_F(BurnTest, CdRwBlanksAndBurnsAgain) {
  ASSERT_TRUE(VirtualDisc::CreateBlank(dir / "rw.disc", DiscKind::kCdRw, 359849, nullptr));
  {
    CDC_HANDLE1 drive = test::HandleFor(OpenVirtualDrive(dir / "rw.disc"));
    EXPECT_EQ(RefreshWriter(&drive, 0, true).disc_label, "CD-RW disc in");
    ASSERT_EQ(Burn(drive), 0u);
  }
  CDC_HANDLE1 drive = test::HandleFor(OpenVirtualDrive(dir / "rw.disc"));
  WriterState state = RefreshWriter(&drive, 0, true);
  // After a burn the same CD-RW is reported not blank: burning is refused, but erasing is offered.
  EXPECT_EQ(state.disc_label, "CD-RW disc in, but not blank");
  EXPECT_FALSE(state.burn_enabled);
  ASSERT_TRUE(state.erase_enabled);
  BurnJob erase;
  erase.drive = &drive;
  erase.erase_allowed = state.erase_enabled;
  // A stale failure text is planted so the check below proves that a successful erase clears it.
  SetFailureText("left from before");
  RunErase(erase);
  EXPECT_EQ(erase.result_code, 0);
  EXPECT_EQ(FailureDetail(), "");
  EXPECT_TRUE(Blank(dir / "rw.disc"));
  ASSERT_EQ(Burn(drive, false, false), 0u);  // Mode 2 / XA this time
  VirtualDisc disc;
  ASSERT_TRUE(disc.Load(dir / "rw.disc", nullptr));
  ASSERT_EQ(disc.tracks.size(), 1u);
  // A burn with mode1 false records the track with block type 10.
  EXPECT_EQ(disc.tracks[0].block_type, 10u);
  ASSERT_TRUE(ExtractDisc(dir / "rw.disc", dir / "back.iso", nullptr));
  EXPECT_EQ(test::ReadAll(dir / "back.iso"), test::ReadAll(image));
}

TEST_F(BurnTest, RefusalsEndTheBurnWithTheirCodes) {
  // Larger than the disc: the lead-out starts at capacity + 150 frames, and
  // an image of frames + 150 sectors is refused before anything is written.
  image = test::MakeBootIso(dir);  // a larger image: over 300 sectors
  sectors = static_cast<uint32_t>(test::ReadAll(image).size() / 2048);
  ASSERT_GT(sectors, 300u);
  // The capacity is 300 sectors short of the image. The space check refuses it with kNoDiskSpace
  // before any WRITE(10), and the disc is still ejected.
  ASSERT_TRUE(VirtualDisc::CreateBlank(dir / "small.disc", DiscKind::kCdR, sectors - 300, nullptr));
  auto small = std::make_shared<WatchedDrive>(dir / "small.disc");
  CDC_HANDLE1 small_drive = test::HandleFor(small);
  EXPECT_EQ(Burn(small_drive), static_cast<uint32_t>(kNoDiskSpace));
  EXPECT_EQ(ErrorText(kNoDiskSpace), "No enough disk space!");
  EXPECT_EQ(small->Count(kOpWrite10), 0);
  EXPECT_EQ(small->opcodes.back(), kOpStartStopUnit);
  // One sector more of capacity passes that test; the drive then refuses
  // the write past its end.
  ASSERT_TRUE(VirtualDisc::CreateBlank(dir / "small.disc", DiscKind::kCdR, sectors - 299, nullptr));
  CDC_HANDLE1 edge = test::HandleFor(OpenVirtualDrive(dir / "small.disc"));
  EXPECT_EQ(Burn(edge), static_cast<uint32_t>(kFailed));
  // Not an image.
  test::WriteText(dir / "x.iso", "nothing");
  ASSERT_TRUE(VirtualDisc::CreateBlank(dir / "r.disc", DiscKind::kCdR, 359849, nullptr));
  CDC_HANDLE1 drive = test::HandleFor(OpenVirtualDrive(dir / "r.disc"));
  // A file holding a few text bytes is rejected as kNotAnImage and is not burned.
  EXPECT_EQ(Burn(drive, false, true, dir / "x.iso"), static_cast<uint32_t>(kNotAnImage));

  // A write, a cache flush or a close the drive refuses is a failure, and
  // the drive's reason is its cause.
  struct Case {
    uint8_t opcode;
    int occurrence;
    const char* cause;
  } cases[] = {
      {kOpWrite10, 3, "Writing sector 64: MEDIUM ERROR, WRITE ERROR (03/0C/00)"},
      {kOpSynchronizeCache, 1,
       "Writing the drive's cache to the disc: MEDIUM ERROR, WRITE ERROR (03/0C/00)"},
      {kOpCloseTrackSession, 1, "Closing the session: MEDIUM ERROR, WRITE ERROR (03/0C/00)"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opcode);
    ASSERT_TRUE(VirtualDisc::CreateBlank(dir / "f.disc", DiscKind::kCdR, 359849, nullptr));
    auto watched = std::make_shared<WatchedDrive>(dir / "f.disc");
    watched->RefuseFrom(c.opcode, c.occurrence);
    CDC_HANDLE1 faulty = test::HandleFor(watched);
    // The stale text is planted so the expected cause must come from this run.
    SetFailureText("left from before");
    EXPECT_EQ(Burn(faulty), static_cast<uint32_t>(kFailed));
    EXPECT_EQ(FailureDetail(), c.cause);
    // Even after a failure the eject is the last command.
    EXPECT_EQ(watched->opcodes.back(), kOpStartStopUnit);
    if (c.opcode == kOpWrite10) {
      EXPECT_EQ(watched->Count(kOpWrite10), 3);  // stops at the refused write
      EXPECT_EQ(watched->Count(kOpCloseTrackSession), 0);
    }
  }
}

// An erase the drive refuses names the drive's reason.
TEST_F(BurnTest, RefusedEraseSaysWhy) {
  ASSERT_TRUE(VirtualDisc::CreateBlank(dir / "rw.disc", DiscKind::kCdRw, 359849, nullptr));
  {
    CDC_HANDLE1 drive = test::HandleFor(OpenVirtualDrive(dir / "rw.disc"));
    ASSERT_EQ(Burn(drive), 0u);
  }
  auto watched = std::make_shared<WatchedDrive>(dir / "rw.disc");
  // The first BLANK is refused with a sense value whose parts appear in the expected cause text.
  watched->RefuseFrom(kOpBlank, 1, 0x037300);
  CDC_HANDLE1 drive = test::HandleFor(watched);
  BurnJob erase;
  erase.drive = &drive;
  erase.erase_allowed = RefreshWriter(&drive, 0, true).erase_enabled;
  ASSERT_TRUE(erase.erase_allowed);
  RunErase(erase);
  EXPECT_EQ(erase.result_code, kFailed);
  EXPECT_EQ(FailureDetail(), "Erasing the disc: MEDIUM ERROR, CD CONTROL ERROR (03/73/00)");
  // The refused erase leaves the burned contents in place.
  EXPECT_FALSE(Blank(dir / "rw.disc"));
}

TEST_F(BurnTest, CancelLeavesTheSessionOpen) {
  ASSERT_TRUE(VirtualDisc::CreateBlank(dir / "r.disc", DiscKind::kCdR, 359849, nullptr));
  auto watched = std::make_shared<WatchedDrive>(dir / "r.disc");
  CDC_HANDLE1 drive = test::HandleFor(watched);
  // Cancels once the first 32-sector chunk has been written.
  cancel_after_first_chunk = true;
  EXPECT_EQ(Burn(drive), static_cast<uint32_t>(kFailed));
  EXPECT_EQ(watched->Count(kOpWrite10), 1);
  // After SYNCHRONIZE CACHE no MODE SELECT and no CLOSE: only the eject.
  const auto& ops = watched->opcodes;
  ASSERT_GE(ops.size(), 2u);
  // The cancelled burn flushes the cache, skips the close and ejects, so the disc reloads as open.
  EXPECT_EQ(ops[ops.size() - 2], kOpSynchronizeCache);
  EXPECT_EQ(ops.back(), kOpStartStopUnit);
  VirtualDisc disc;
  ASSERT_TRUE(disc.Load(dir / "r.disc", nullptr));
  EXPECT_STREQ(disc.StateName(), "open");
}

// Checks the write-parameters page for two flag combinations. The 8-byte header and most of the
// page are zero; only the bytes tested here carry values.
TEST(WriteParameters, ModesAndTestWrite) {
  const std::vector<uint8_t> m1 = WriteParameters(false, true);
  ASSERT_EQ(m1.size(), 60u);
  const std::vector<uint8_t> head(8, 0);
  EXPECT_EQ(std::vector<uint8_t>(m1.begin(), m1.begin() + 8), head);
  EXPECT_EQ(m1[8], 0x05);
  EXPECT_EQ(m1[9], 0x32);
  EXPECT_EQ(m1[10], 0x01);
  EXPECT_EQ(m1[11], 0xC4);
  EXPECT_EQ(m1[12], 8);
  EXPECT_EQ(m1[22], 0x00);
  EXPECT_EQ(m1[23], 0x96);
  EXPECT_EQ(std::vector<uint8_t>(m1.begin() + 56, m1.end()), std::vector<uint8_t>(4, 0));
  // With both flags flipped, bytes 10 and 12 change and the last four bytes gain a nonzero entry.
  const std::vector<uint8_t> m2 = WriteParameters(true, false);
  EXPECT_EQ(m2[10], 0x11);
  EXPECT_EQ(m2[12], 10);
  EXPECT_EQ(std::vector<uint8_t>(m2.begin() + 56, m2.end()), (std::vector<uint8_t>{0, 0, 8, 0}));
  int other = 0;
  // Every byte from 13 to 55, other than 22 and 23, must be zero in the second page.
  for (size_t i = 13; i < 56; ++i) other += i == 22 || i == 23 ? 0 : m2[i];
  EXPECT_EQ(other, 0);
}

// Run() refreshes first: a disc that cannot be burned or erased ends the
// job there, the disc left in the drive and the refresh's label kept; an
// allowed erase runs; a cancelled burn is the job's outcome.
TEST_F(BurnTest, TheJobsOwnRefreshDecides) {
  ASSERT_TRUE(VirtualDisc::CreateBlank(dir / "r.disc", DiscKind::kCdR, 359849, nullptr));
  {
    CDC_HANDLE1 drive = test::HandleFor(OpenVirtualDrive(dir / "r.disc"));
    ASSERT_EQ(Burn(drive), 0u);
  }
  struct Case {
    const char* what;
    bool erase;
    const char* label;
  };
  // A written CD-R can be neither burned again nor erased; in both cases the refresh label reads
  // that the disc is not blank.
  const Case cases[] = {{"burn onto a written CD-R", false, "The disc is not blank"},
                        {"erase a CD-R", true, "The disc is not blank"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto watched = std::make_shared<WatchedDrive>(dir / "r.disc");
    CDC_HANDLE1 drive = test::HandleFor(watched);
    BurnJob job;
    job.erase = c.erase;
    job.drive = &drive;
    job.image_path = image;
    // Run does its own refresh, so the job gets a speed index instead of a computed speed or
    // permission.
    job.speed_index = 0;
    EXPECT_EQ(job.Run(), kFailed);
    EXPECT_FALSE(job.burn_allowed || job.erase_allowed);
    EXPECT_EQ(job.writer().disc_label, c.label);
    // A refused job leaves the disc in the drive: no eject, no write and no blank is sent.
    EXPECT_EQ(watched->Count(kOpStartStopUnit), 0);
    EXPECT_EQ(watched->Count(kOpWrite10), 0);
    EXPECT_EQ(watched->Count(kOpBlank), 0);
  }

  ASSERT_TRUE(VirtualDisc::CreateBlank(dir / "rw.disc", DiscKind::kCdRw, 359849, nullptr));
  auto watched = std::make_shared<WatchedDrive>(dir / "rw.disc");
  CDC_HANDLE1 drive = test::HandleFor(watched);
  BurnJob burn;
  burn.drive = &drive;
  burn.image_path = image;
  burn.speed_index = 0;
  // Cancels on the first position past zero, that is, after the first chunk. Run still returns
  // kFailed, and outcome() tells the cancel apart from other failures.
  burn.on_position = [&](uint64_t at) {
    if (at > 0) burn.Cancel();
  };
  EXPECT_EQ(burn.Run(), kFailed);
  EXPECT_TRUE(burn.burn_allowed);
  EXPECT_EQ(burn.outcome(), Outcome::kCancelled);
  EXPECT_EQ(watched->Count(kOpWrite10), 1);
  EXPECT_EQ(watched->Count(kOpStartStopUnit), 1);  // the disc is ejected

  CDC_HANDLE1 again = test::HandleFor(OpenVirtualDrive(dir / "rw.disc"));  // after the eject
  BurnJob erase;
  erase.erase = true;
  erase.drive = &again;
  // A fresh handle is needed because the cancelled burn ejected the disc. This erase passes Run's
  // own refresh and succeeds.
  EXPECT_EQ(erase.Run(), 0);
  EXPECT_TRUE(erase.erase_allowed);
  EXPECT_EQ(erase.outcome(), Outcome::kDone);
  EXPECT_EQ(erase.status(), "Erasing now ...");
  EXPECT_TRUE(Blank(dir / "rw.disc"));
}

}  // namespace
}  // namespace dravo
