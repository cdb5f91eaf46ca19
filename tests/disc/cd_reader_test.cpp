/*
 * Exercises the CD read job against virtual discs pressed from track lists. In mode 1 the job
 * copies a disc into an image file, and in mode 0 it exports the disc's boot image. Read presses
 * the given items into a disc file and hands it to ReadDisc, which runs the job on a virtual drive
 * and stores the progress range and an optional cancel point in the fixture. The tests check
 * result codes and their message texts, the exact output bytes, failure causes taken from the
 * drive's sense data, and that failed reads keep any earlier output file. Cases backed by
 * WatchedDrive also check which commands reach the drive when the job asks before replacing a
 * file.
 */
#include "disc/cd_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "base/errors.h"
#include "base/failure_detail.h"
#include "disc/disc_fixtures.h"
#include "drive/mmc_commands.h"
#include "drive/virtual_disc.h"
#include "drive/virtual_drive.h"

namespace dravo {
namespace {

using test::Bytes;

class CdReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cdcSetDeviceNodes({});
    cdcInitialize();
  }
  void TearDown() override { cdcShutdown(); }

  // Presses a disc from the items and reads it. A failed pressing is flagged, but the read still
  // runs.
  uint32_t Read(const std::vector<PressItem>& items, int mode = 1, const std::string& out = "") {
    EXPECT_TRUE(VirtualDisc::Press(dir / "p.disc", items, nullptr));
    return ReadDisc(dir / "p.disc", mode, out);
  }
  uint32_t ReadDisc(const std::string& disc, int mode = 1, const std::string& out = "") {
    CDC_HANDLE1 drive = test::HandleFor(OpenVirtualDrive(disc));
    CdReadJob job;
    job.drive = &drive;
    job.mode = mode;
    // An empty out means the default out.iso in the temp dir.
    job.output = out.empty() ? dir / "out.iso" : out;
    // Only the maximum of the progress range is kept, so tests can check how many blocks the job
    // planned to read.
    job.on_range = [&](int64_t, int64_t maximum) { range = maximum; };
    job.on_position = [&](int64_t at) {
      // A cancel_at of 0 disables cancelling; otherwise the cancel is requested once the position
      // reaches that value.
      if (cancel_at && at >= cancel_at) job.cancel_requested = 1;
    };
    RunCdRead(job);
    return job.result_code;
  }
  test::TempDir dir;
  int64_t range = -1;
  int64_t cancel_at = 0;
};

TEST_F(CdReaderTest, SingleSessionImageIsReadWhole) {
  const std::string iso = test::MakeDataIso(dir);
  ASSERT_EQ(Read({{PressItem::kData, iso, 0}}), 0u);
  const Bytes original = test::ReadAll(iso);
  EXPECT_EQ(test::ReadAll(dir / "out.iso"), original);
  // The range equals the image length in 2048-byte blocks.
  EXPECT_EQ(range, static_cast<int64_t>(original.size() / 2048));
}

TEST_F(CdReaderTest, ErrorsAndTheirMessages) {
  const std::string iso = test::MakeDataIso(dir);
  // No disc.
  EXPECT_EQ(ReadDisc(dir / "none.disc"), kCdNoDisc);
  // A blank disc has no track information.
  ASSERT_TRUE(VirtualDisc::CreateBlank(dir / "b.disc", DiscKind::kCdR, 1000, nullptr));
  EXPECT_EQ(ReadDisc(dir / "b.disc"), kCdNoTrackInfo);
  // An audio first track.
  EXPECT_EQ(Read({{PressItem::kAudio, "", 3}, {PressItem::kData, iso, 0}}), kCdAudio);
  // The output cannot be created / written.
  EXPECT_EQ(Read({{PressItem::kData, iso, 0}}, 1, dir / "no/such/dir.iso"), kCdCantCreateOutput);
  // /dev/full can be opened but fails on write, and that failure is reported apart from a failed
  // create.
  EXPECT_EQ(Read({{PressItem::kData, iso, 0}}, 1, "/dev/full"), kCdOutputFailed);
  // A data CD without a boot record.
  EXPECT_EQ(Read({{PressItem::kData, iso, 0}}, 0), kCdNotBootable);

  // Codes 1 to 8 each have their own text; any other code, as 99 shows, falls back to the text for
  // code 8.
  const struct {
    uint32_t code;
    const char* text;
  } texts[] = {{1, "No CD in CD-ROM"},
               {2, "Can not read CD track information"},
               {3, "It's Audio CD"},
               {4, "Failed to Read CD Sector"},
               {5, "Can not create output file"},
               {6, "Not found boot volume,this is nonbootable CD!"},
               {7, "Unknown or Invalid boot volume"},
               {8, "Failed to make ISO!"},
               {99, "Failed to make ISO!"}};
  for (const auto& t : texts) EXPECT_EQ(CdReadErrorText(t.code), t.text);
}

TEST_F(CdReaderTest, MixedModeAudioBecomesZeros) {
  Bytes iso = test::ReadAll(test::MakeDataIso(dir));
  const uint32_t n = static_cast<uint32_t>(iso.size() / 2048);
  // The volume claims the audio track that follows (300 blocks) as well.
  const uint32_t total = n + 300;
  // Stores total at bytes 80–83 least significant first and at bytes 84–87 most significant first;
  // with i = 0 the low byte goes to 80 and to 87.
  for (int i = 0; i < 4; ++i) {
    iso[16 * 2048 + 80 + i] = static_cast<uint8_t>(total >> (8 * i));
    iso[16 * 2048 + 87 - i] = static_cast<uint8_t>(total >> (8 * i));
  }
  test::WriteAll(dir / "mixed.iso", iso);
  ASSERT_EQ(Read({{PressItem::kData, dir / "mixed.iso", 0}, {PressItem::kAudio, "", 4}}), 0u);
  Bytes expected = iso;
  // The expected output is the patched image padded with zeros up to total blocks, so the audio
  // blocks the volume claims come back as zeros.
  expected.resize(size_t{total} * 2048, 0);
  EXPECT_EQ(test::ReadAll(dir / "out.iso"), expected);
}

TEST_F(CdReaderTest, SecondSessionDescriptorsAtBlock16) {
  // Skipped where isoinfo is not installed, because the tree is checked through its listing.
  if (!test::HaveTool("isoinfo")) GTEST_SKIP() << "isoinfo missing";
  std::string first, second;
  uint32_t start = 0;
  test::MakeTwoSessions(dir, first, second, start);
  ASSERT_EQ(Read({{PressItem::kData, first, 0}, {PressItem::kSession, second, 0}}), 0u);
  const Bytes out = test::ReadAll(dir / "out.iso");
  const Bytes s2 = test::ReadAll(second);
  // The output runs from block 0 through the end of the second session, which starts at block
  // start.
  ASSERT_EQ(out.size(), (size_t{start} + s2.size() / 2048) * 2048);
  // Blocks 16.. of the image are the second session's descriptors, up to
  // and including the terminator.
  uint32_t k = 16;
  // Compares block by block from 16, stopping after the first descriptor whose type byte is 255.
  for (;; ++k) {
    const Bytes d(s2.begin() + k * 2048, s2.begin() + (k + 1) * 2048);
    EXPECT_EQ(Bytes(out.begin() + k * 2048, out.begin() + (k + 1) * 2048), d) << k;
    if (d[0] == 255) break;
  }
  // Its tree is the last session's: both files.
  const std::string listing = test::Capture("isoinfo -R -f -i " + test::Quote(dir / "out.iso"));
  EXPECT_NE(listing.find("/first.txt"), std::string::npos) << listing;
  EXPECT_NE(listing.find("/second.txt"), std::string::npos) << listing;
  // This file's contents exist only in the second session.
  EXPECT_EQ(test::Capture("isoinfo -R -x /second.txt -i " + test::Quote(dir / "out.iso")),
            "second session\n");
}

TEST_F(CdReaderTest, BootImageExport) {
  const std::string iso = test::MakeBootIso(dir);
  ASSERT_EQ(Read({{PressItem::kData, iso, 0}}, 0, dir / "boot.bif"), 0u);
  const Bytes image = test::ReadAll(iso);
  // Finds the catalog's block from the boot record, then the load block from the catalog entry.
  const uint32_t catalog = test::Le32At(image, 17 * 2048 + 71);
  const uint32_t load = test::Le32At(image, catalog * 2048 + 40);
  const Bytes bif = test::ReadAll(dir / "boot.bif");
  ASSERT_EQ(bif.size(), 1474560u);  // no emulation: 720 blocks whatever the entry says
  EXPECT_EQ(bif, Bytes(image.begin() + load * 2048, image.begin() + load * 2048 + 1474560));
  // The range reports the 720 blocks exported: 720 × 2048 = 1474560 bytes.
  EXPECT_EQ(range, 720);

  // An unknown media type (4) is an invalid boot volume.
  Bytes odd = image;
  odd[catalog * 2048 + 33] = 4;
  test::WriteAll(dir / "odd.iso", odd);
  EXPECT_EQ(Read({{PressItem::kData, dir / "odd.iso", 0}}, 0, dir / "odd.bif"),
            kCdInvalidBootVolume);
  // A boot record that is not El Torito.
  odd = image;
  // Overwrites 14 bytes from offset 7 of block 17, so the boot record's identifier no longer
  // matches.
  std::memcpy(&odd[17 * 2048 + 7], "SOMETHING ELSE", 14);
  test::WriteAll(dir / "odd.iso", odd);
  EXPECT_EQ(Read({{PressItem::kData, dir / "odd.iso", 0}}, 0, dir / "odd.bif"),
            kCdInvalidBootVolume);
}

// A read that fails after the output was opened leaves an earlier file of
// that name as it was, and no temporary file; an output failure names its
// path.
TEST_F(CdReaderTest, FailureKeepsTheEarlierFile) {
  Bytes image = test::ReadAll(test::MakeBootIso(dir));
  const uint32_t catalog = test::Le32At(image, 17 * 2048 + 71);
  // The boot image's load address past the end of the disc.
  image[catalog * 2048 + 40 + 3] = 0x7F;
  test::WriteAll(dir / "far.iso", image);
  test::WriteText(dir / "boot.bif", "earlier");
  EXPECT_EQ(Read({{PressItem::kData, dir / "far.iso", 0}}, 0, dir / "boot.bif"), kCdSectorFailed);
  EXPECT_EQ(test::ReadAll(dir / "boot.bif"), Bytes({'e', 'a', 'r', 'l', 'i', 'e', 'r'}));
  // Temporary outputs carry ".dravo-" in their names; none may be left in the directory.
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().find(".dravo-"), std::string::npos) << e.path();

  const std::string iso = test::MakeDataIso(dir);
  EXPECT_EQ(Read({{PressItem::kData, iso, 0}}, 1, "/dev/full"), kCdOutputFailed);
  // The cause is the output path followed by the system's error text.
  EXPECT_EQ(FailureDetail(), "/dev/full: No space left on device");
  EXPECT_EQ(Read({{PressItem::kData, iso, 0}}, 1, dir / "no/such/dir.iso"), kCdCantCreateOutput);
  EXPECT_EQ(FailureDetail(), dir / "no/such/dir.iso: No such file or directory");
}

// A sector the drive refuses fails the read with the drive's reason as its
// cause; so does one past the end of the disc.
TEST_F(CdReaderTest, RefusedSectorSaysWhy) {
  const std::string iso = test::MakeBootIso(dir);
  ASSERT_TRUE(VirtualDisc::Press(dir / "p.disc", {{PressItem::kData, iso, 0}}, nullptr));
  // Refusing the first READ CD shows where each mode starts. The boot export first reads block 17
  // and fails with kCdSectorFailed, while the full copy first reads block 16 and reports
  // kCdNoTrackInfo.
  const struct {
    int mode;
    int occurrence;  // of READ CD
    uint32_t code;
    const char* cause;
  } cases[] = {
      {0, 1, kCdSectorFailed, "Reading sector 17: MEDIUM ERROR, UNRECOVERED READ ERROR (03/11/00)"},
      {1, 1, kCdNoTrackInfo, "Reading sector 16: MEDIUM ERROR, UNRECOVERED READ ERROR (03/11/00)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    auto watched = std::make_shared<test::WatchedDrive>(dir / "p.disc");
    watched->RefuseFrom(kOpReadCd, c.occurrence, 0x031100);
    CDC_HANDLE1 drive = test::HandleFor(watched);
    CdReadJob job;
    job.drive = &drive;
    job.mode = c.mode;
    job.output = dir / "out.bin";
    RunCdRead(job);
    EXPECT_EQ(job.result_code, c.code);
    EXPECT_EQ(FailureDetail(), c.cause);
  }

  Bytes image = test::ReadAll(iso);
  const uint32_t catalog = test::Le32At(image, 17 * 2048 + 71);
  image[catalog * 2048 + 40 + 3] = 0x7F;  // the boot image past the end of the disc
  test::WriteAll(dir / "far.iso", image);
  EXPECT_EQ(Read({{PressItem::kData, dir / "far.iso", 0}}, 0, dir / "boot.bif"), kCdSectorFailed);
  // A read past the end gets the drive's out-of-range sense, with the load block as the sector
  // number.
  EXPECT_EQ(FailureDetail(),
            "Reading sector " + std::to_string(test::Le32At(image, catalog * 2048 + 40)) +
                ": ILLEGAL REQUEST, LOGICAL BLOCK ADDRESS OUT OF RANGE (05/21/00)");
}

TEST_F(CdReaderTest, CancelKeepsThePartialFileWithoutError) {
  const std::string iso = test::MakeDataIso(dir);
  // The cancel is requested at block 20, so the partial file holds exactly blocks 0 to 19, and the
  // read still returns 0.
  cancel_at = 20;
  ASSERT_EQ(Read({{PressItem::kData, iso, 0}}), 0u);
  const Bytes original = test::ReadAll(iso);
  const Bytes partial = test::ReadAll(dir / "out.iso");
  ASSERT_EQ(partial.size(), 20u * 2048);
  EXPECT_EQ(partial, Bytes(original.begin(), original.begin() + 20 * 2048));
}

// The job refuses the drive's own disc file as its output and asks before
// it replaces a file: a no leaves the file and asks the drive nothing. A
// cancel is its outcome, with what was read kept.
TEST_F(CdReaderTest, QuestionsAndOutcomes) {
  const std::string iso = test::MakeDataIso(dir);
  ASSERT_TRUE(VirtualDisc::Press(dir / "p.disc", {{PressItem::kData, iso, 0}}, nullptr));
  auto watched = std::make_shared<test::WatchedDrive>(dir / "p.disc");
  CDC_HANDLE1 drive = test::HandleFor(watched);
  // Records each path the job asks about and answers with the configured overwrite flag.
  struct Answers : FixedAnswers {
    bool Overwrite(const std::string& path) override {
      asked.push_back(path);
      return overwrite;
    }
    std::vector<std::string> asked;
  };
  // The source names the drive's disc file, so the job can tell when the output would be that same
  // file.
  auto job_for = [&](OperationQuery& query, const std::string& output) {
    auto job = std::make_unique<CdReadJob>(query);
    job->drive = &drive;
    job->output = output;
    job->source = dir / "p.disc";
    return job;
  };

  Answers no;
  no.overwrite = false;
  // An output equal to the source is refused before any question is asked.
  auto self = job_for(no, dir / "p.disc");
  EXPECT_EQ(self->Run(), kCdCantCreateOutput);
  EXPECT_EQ(self->output_code, kOutputIsInput);
  EXPECT_EQ(FailureDetail(), dir / "p.disc");
  EXPECT_TRUE(no.asked.empty());

  test::WriteText(dir / "old.iso", "old");
  auto declined = job_for(no, dir / "old.iso");
  // Declining returns 0 with outcome kDeclined, the file untouched and no command sent to the
  // drive.
  EXPECT_EQ(declined->Run(), 0);
  EXPECT_EQ(declined->outcome(), Outcome::kDeclined);
  EXPECT_EQ(no.asked, std::vector<std::string>{dir / "old.iso"});
  EXPECT_EQ(test::ReadAll(dir / "old.iso"), Bytes({'o', 'l', 'd'}));
  EXPECT_TRUE(watched->opcodes.empty());

  // A default-constructed Answers lets the replacement go ahead, as the checks below expect.
  Answers yes;
  auto stopped = job_for(yes, dir / "old.iso");
  // Cancels at block 20: the replaced file keeps the 20 blocks read, and Run still returns 0.
  stopped->on_position = [&](uint64_t at) {
    if (at >= 20) stopped->Cancel();
  };
  EXPECT_EQ(stopped->Run(), 0);
  EXPECT_EQ(stopped->outcome(), Outcome::kCancelled);
  EXPECT_EQ(yes.asked, std::vector<std::string>{dir / "old.iso"});
  EXPECT_EQ(test::ReadAll(dir / "old.iso").size(), 20u * 2048);

  // A full run over the now-partial file replaces it with the whole image.
  auto whole = job_for(yes, dir / "old.iso");
  EXPECT_EQ(whole->Run(), 0);
  EXPECT_EQ(whole->outcome(), Outcome::kDone);
  EXPECT_EQ(test::ReadAll(dir / "old.iso"), test::ReadAll(iso));
}

}  // namespace
}  // namespace dravo
