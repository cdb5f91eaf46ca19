/*
 * Tests the image conversions and the ConvertJob that drives them. The conversions are ISO to BIN
 * with a CUE sheet, BIN to ISO, any container to ISO or BIN, and the floppy copy. The tests check
 * the raw sectors and the sheet that IsoToBin writes, and read the pair back with external tools.
 * They pin the error codes and FailureDetail text for refused sources, full disks, unwritable
 * paths and outputs that are the input. Outputs go to temporary files named with ".dravo-", so a
 * cancel or a refusal leaves an earlier file as it was. The tests also check that write-back is
 * started as the output grows and that ConvertJob asks its overwrite query before it replaces
 * anything.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "base/errors.h"
#include "convert/convert.h"
#include "engine/control.h"
#include "iso/raw_sector.h"
#include "support/fixtures.h"
#include "support/raw_check.h"
#include "support/write_back_log.h"

namespace dravo {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::Quote;
using test::TempDir;

// on_range gets the sector count as its maximum, and on_position ends equal to it. Sector 0's
// header reads 00:02:00 with mode 1, and sector 75, one second on, reads 00:03:00. Every sector
// must pass P, Q and EDC and carry the source's 2048 bytes at offset 16.
TEST(IsoToBin, RawSectorsAndCueSheet) {
  TempDir dir;
  const std::string iso = test::MakeSampleIso(dir);
  const Bytes source = test::ReadAll(iso);
  const std::string bin = dir / "disc.bin";
  ConvertJob job;
  uint64_t maximum = 0, last = 0;
  job.on_range = [&](uint64_t, uint64_t max) { maximum = max; };
  job.on_position = [&](uint64_t at) { last = at; };
  ASSERT_EQ(IsoToBin(job, iso, bin), 0);
  EXPECT_TRUE(job.finished_ok);
  EXPECT_EQ(maximum, source.size() / 2048);
  EXPECT_EQ(last, maximum);
  const Bytes raw = test::ReadAll(bin);
  ASSERT_EQ(raw.size(), source.size() / 2048 * 2352);
  const uint8_t first[4] = {0x00, 0x02, 0x00, 0x01}, s75[4] = {0x00, 0x03, 0x00, 0x01};
  EXPECT_EQ(std::memcmp(&raw[12], first, 4), 0);
  EXPECT_EQ(std::memcmp(&raw[75 * 2352 + 12], s75, 4), 0);
  for (size_t s = 0; s < raw.size() / 2352; ++s) {
    const uint8_t* sector = &raw[s * 2352];
    ASSERT_EQ(test::CountBadP(sector), 0) << s;
    ASSERT_EQ(test::CountBadQ(sector), 0) << s;
    const uint32_t edc = sector[2064] | sector[2065] << 8 | sector[2066] << 16 |
                         static_cast<uint32_t>(sector[2067]) << 24;
    ASSERT_EQ(edc, test::BitwiseEdc(sector, 2064)) << s;
    ASSERT_EQ(std::memcmp(sector + 16, &source[s * 2048], 2048), 0) << s;
  }
  // The sheet names its BIN by the file name: readers look beside the sheet.
  EXPECT_EQ(test::ReadAll(dir / "disc.cue"), [&] {
    std::string t =
        "FILE \"disc.bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n";
    return Bytes(t.begin(), t.end());
  }());
  // Independent readers of the pair.
  ASSERT_EQ(test::Run("cd " + Quote(dir.path()) + " && bchunk disc.bin disc.cue out >/dev/null"),
            0);
  const Bytes back = test::ReadAll(dir / "out01.iso");
  EXPECT_EQ(Bytes(back.begin() + 32768, back.end()), Bytes(source.begin() + 32768, source.end()));
  // cd-info must find an ISO 9660 file system through the sheet.
  const std::string info =
      test::Capture("cd-info --no-device-info --cue-file " + Quote(dir / "disc.cue") + " 2>&1");
  EXPECT_NE(info.find("ISO 9660"), std::string::npos) << info;
}

// A source of only 32768 bytes, or one whose size is not a multiple of 2048, is refused as too
// small; a missing source is refused as not an image.
TEST(IsoToBin, RefusedSourcesAndCancel) {
  TempDir dir;
  test::WriteAll(dir / "small.iso", Bytes(32768, 0));
  Bytes odd = test::ReadAll(test::MakeSampleIso(dir));
  odd.push_back(0);
  test::WriteAll(dir / "odd.iso", odd);
  for (const char* name : {"small.iso", "odd.iso"}) {
    ConvertJob job;
    EXPECT_EQ(IsoToBin(job, dir / name, dir / "x.bin"), kImageTooSmall) << name;
    EXPECT_FALSE(job.finished_ok);
  }
  ConvertJob missing;
  EXPECT_EQ(IsoToBin(missing, dir / "none.iso", dir / "x.bin"), kNotAnImage);
  // Cancel after the first block: no BIN, no CUE sheet, and an earlier
  // file of that name as it was.
  test::WriteText(dir / "c.bin", "earlier");
  ConvertJob job;
  // The cancel is set as soon as on_position reports a position past 0, which stops the 40 MiB
  // conversion partway.
  job.on_position = [&](uint64_t at) {
    if (at > 0) job.cancel_requested = 1;
  };
  Bytes big(40 * 1024 * 1024, 0);
  Bytes sample = test::ReadAll(dir / "sample.iso");
  std::memcpy(big.data(), sample.data(), sample.size());
  test::WriteAll(dir / "big.iso", big);
  IsoToBin(job, dir / "big.iso", dir / "c.bin");
  EXPECT_FALSE(job.finished_ok);
  EXPECT_EQ(test::ReadAll(dir / "c.bin"), Bytes({'e', 'a', 'r', 'l', 'i', 'e', 'r'}));
  EXPECT_FALSE(fs::exists(dir / "c.cue"));
  // No temporary file with ".dravo-" in its name may be left in the folder.
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().find(".dravo-"), std::string::npos) << e.path();
}

// /dev/full fails every write for lack of space, which must map to kNoDiskSpace rather than to a
// generic write failure.
TEST(IsoToBin, FullDiskIsAnError) {
  TempDir dir;
  const std::string iso = test::MakeSampleIso(dir);
  const std::string bin = dir / "s.bin";
  ConvertJob make_bin;
  ASSERT_EQ(IsoToBin(make_bin, iso, bin), kOk);
  ConvertJob job;
  EXPECT_EQ(BinToIso(job, bin, "/dev/full"), kNoDiskSpace);
  EXPECT_FALSE(job.finished_ok);
  ConvertJob any;
  EXPECT_EQ(AnyToIso(any, iso, "/dev/full"), kNoDiskSpace);
  // A BIN needs a file for its CUE sheet to sit beside: a device is
  // refused before anything is written (no "/dev/full.cue").
  ConvertJob device;
  EXPECT_EQ(IsoToBin(device, iso, "/dev/full"), kWriteFailed);
  EXPECT_FALSE(device.finished_ok);
  EXPECT_FALSE(fs::exists("/dev/full.cue"));
}

// The sheet's name replaces the BIN's extension, or adds ".cue" to a name
// without one; a dot in a folder's name or at the start of the file's
// name is not an extension.
TEST(IsoToBin, CueSheetNames) {
  // "x.tar.bin" loses only its last extension, and "disc." loses its empty one. ".bin" and
  // "dir/.hidden" start with the dot and gain ".cue". "a.b/disc" keeps the folder's dot.
  const std::pair<std::string, std::string> cases[] = {
      {"disc.bin", "disc.cue"},           {"disc", "disc.cue"},
      {"a.b/disc", "a.b/disc.cue"},       {"a.b/disc.img", "a.b/disc.cue"},
      {"/dev/null", "/dev/null.cue"},     {".bin", ".bin.cue"},
      {"dir/.hidden", "dir/.hidden.cue"}, {"disc.", "disc.cue"},
      {"x.tar.bin", "x.tar.cue"},
  };
  for (const auto& [bin, cue] : cases) EXPECT_EQ(CueSheetPath(bin), cue) << bin;
}

// An output that is its input (by name, hard link or symbolic link) is
// refused before anything is opened for writing: the source stays whole.
TEST(Conversions, OutputThatIsTheInputIsRefused) {
  TempDir dir;
  const Bytes iso = test::ReadAll(test::MakeSampleIso(dir, "s.iso"));
  const Bytes bin = test::MakeRawImage(iso, test::RawMode::kMode1);
  test::WriteAll(dir / "s.bin", bin);
  test::WriteAll(dir / "fd.img", Bytes(1474560, 0x42));
  // The hard link and the relative symbolic link must be caught as the same file even though their
  // names differ from the source's.
  ASSERT_EQ(::link((dir / "s.iso").c_str(), (dir / "hard.iso").c_str()), 0);
  fs::create_symlink("s.bin", dir / "soft.bin");
  using Worker = int (*)(ConvertJob&, const std::string&, const std::string&);
  struct Case {
    const char* what;
    Worker worker;
    std::string source, output;
  } cases[] = {
      {"any2iso", AnyToIso, dir / "s.iso", dir / "s.iso"},
      {"any2iso hard link", AnyToIso, dir / "s.iso", dir / "hard.iso"},
      {"iso2bin", IsoToBin, dir / "s.iso", dir / "s.iso"},
      {"bin2iso", BinToIso, dir / "s.bin", dir / "s.bin"},
      {"any2bin", AnyToBin, dir / "s.bin", dir / "s.bin"},
      {"any2bin symbolic link", AnyToBin, dir / "s.bin", dir / "soft.bin"},
      {"floppy", ReadFloppy, dir / "fd.img", dir / "fd.img"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes before = test::ReadAll(c.source);
    // Clearing first means the check sees only what this refusal set, which must be the output
    // path.
    ClearFailureDetail();
    ConvertJob job;
    const int rc = c.worker(job, c.source, c.output);
    EXPECT_EQ(rc, kOutputIsInput);
    EXPECT_FALSE(job.finished_ok);
    EXPECT_EQ(FailureDetail(), c.output);
    EXPECT_EQ(test::ReadAll(c.source), before);
  }
  // The CUE sheet of a BIN must not land on the source either.
  test::WriteAll(dir / "x.cue", iso);
  ConvertJob onto_sheet;
  EXPECT_EQ(IsoToBin(onto_sheet, dir / "x.cue", dir / "x.bin"), kOutputIsInput);
  EXPECT_EQ(test::ReadAll(dir / "x.cue"), iso);
  EXPECT_FALSE(fs::exists(dir / "x.bin"));
  EXPECT_EQ(ErrorDescription(kOutputIsInput), "The output file is the source file");
}

TEST(Conversions, OutputFailuresNameThePath) {
  TempDir dir;
  const std::string iso = test::MakeSampleIso(dir);
  test::WriteAll(dir / "fd.img", Bytes(1474560, 0));
  test::WriteText(dir / "plain", "x");
  using Worker = int (*)(ConvertJob&, const std::string&, const std::string&);
  struct Case {
    Worker worker;
    std::string source, output;
    int code;
    std::string detail;
  } cases[] = {
      {AnyToIso, iso, dir / "no/such/x.iso", kWriteFailed,
       dir / "no/such/x.iso: No such file or directory"},
      {IsoToBin, iso, dir / "plain/x.bin", kWriteFailed, dir / "plain/x.bin: Not a directory"},
      {AnyToIso, iso, dir.path(), kWriteFailed, dir.path() + ": Is a directory"},
      {ReadFloppy, dir / "fd.img", dir / "no/o.bif", kFloppyOutputFailed,
       dir / "no/o.bif: No such file or directory"},
      {AnyToIso, iso, "/dev/full", kNoDiskSpace, "/dev/full: No space left on device"},
      {AnyToBin, iso, dir / "x.cue", kWriteFailed,
       dir / "x.cue: the BIN would be its own CUE sheet"},
      {AnyToIso, dir / "none.iso", dir / "n.iso", kNotAnImage,
       dir / "none.iso: No such file or directory"},
  };
  // Each failure sets FailureDetail to the path followed by the system error text, or by the
  // converter's own reason; the code tells the kinds of failure apart.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    ConvertJob job;
    EXPECT_EQ(c.worker(job, c.source, c.output), c.code);
    EXPECT_EQ(FailureDetail(), c.detail);
  }
  // A success leaves no stale detail behind.
  ConvertJob ok;
  ASSERT_EQ(AnyToIso(ok, iso, dir / "ok.iso"), kOk);
  EXPECT_EQ(FailureDetail(), "");
}

TEST(BinToIso, Mode2Form1AndZeroedSystemArea) {
  TempDir dir;
  Bytes source = test::ReadAll(test::MakeSampleIso(dir));
  // These 0xEE bytes must not reach the ISO: the output has zeros up to 32768 and the source's
  // bytes from there on.
  std::memset(source.data(), 0xEE, 16 * 2048);  // a "boot block" in the system area
  test::WriteAll(dir / "m2.bin", test::MakeRawImage(source, test::RawMode::kMode2Form1));
  ConvertJob job;
  ASSERT_EQ(BinToIso(job, dir / "m2.bin", dir / "out.iso"), 0);
  EXPECT_TRUE(job.finished_ok);
  const Bytes out = test::ReadAll(dir / "out.iso");
  ASSERT_EQ(out.size(), source.size());
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 32768), Bytes(32768, 0));
  EXPECT_EQ(Bytes(out.begin() + 32768, out.end()), Bytes(source.begin() + 32768, source.end()));
  // No primary descriptor: code 26.
  test::WriteAll(dir / "junk.bin", Bytes(100000, 7));
  ConvertJob none;
  // 100000 bytes of 7s hold no primary descriptor to find.
  EXPECT_EQ(BinToIso(none, dir / "junk.bin", dir / "j.iso"), kNoPrimaryInBin);
}

TEST(AnyToBin, ThroughTheContainers) {
  TempDir dir;
  const Bytes source = test::ReadAll(test::MakeSampleIso(dir));
  // The 300 KiB header is found through the CIF container; converting back to ISO restores sectors
  // 16 and up.
  test::WriteAll(dir / "h.img", test::Concat(Bytes(300 * 1024, 9), source));
  ConvertJob job;
  ASSERT_EQ(AnyToBin(job, dir / "h.img", dir / "h.bin"), 0);
  EXPECT_TRUE(fs::exists(dir / "h.cue"));
  ConvertJob back;
  ASSERT_EQ(AnyToIso(back, dir / "h.bin", dir / "h.iso"), 0);
  const Bytes iso = test::ReadAll(dir / "h.iso");
  EXPECT_EQ(Bytes(iso.begin() + 32768, iso.end()), Bytes(source.begin() + 32768, source.end()));
  EXPECT_EQ(CueSheetPath("/a.b/disc"), "/a.b/disc.cue");
  EXPECT_EQ(CueSheetPath("/x/disc.bin"), "/x/disc.cue");
}

TEST(Floppy, SizesAndErrors) {
  TempDir dir;
  for (uint64_t size : {1228800u, 1474560u, 2949120u}) {
    Bytes disk(size);
    // Each 512-byte block starts with its index modulo 256, so a shifted or reordered copy would
    // differ. Each copy must also load as a boot image.
    for (size_t i = 0; i < disk.size(); i += 512) disk[i] = static_cast<uint8_t>(i / 512);
    test::WriteAll(dir / "disk", disk);
    ConvertJob job;
    ASSERT_EQ(ReadFloppy(job, dir / "disk", dir / "boot.bif"), 0) << size;
    EXPECT_TRUE(job.finished_ok);
    EXPECT_EQ(test::ReadAll(dir / "boot.bif"), disk);
    DravoISOControl c;
    ASSERT_EQ(c.NewImage(), 0);
    EXPECT_EQ(c.LoadBootImage(dir / "boot.bif"), 0);
  }
  test::WriteAll(dir / "odd", Bytes(1000000, 0));
  ConvertJob odd;
  // 1000000 bytes matches none of the accepted sizes, which yields code 27.
  EXPECT_EQ(ReadFloppy(odd, dir / "odd", dir / "o.bif"), 27);
  ConvertJob missing;
  EXPECT_EQ(ReadFloppy(missing, dir / "nodevice", dir / "o.bif"), kFailed);
  test::WriteAll(dir / "disk", Bytes(1474560, 0));
  ConvertJob cannot;
  EXPECT_EQ(ReadFloppy(cannot, dir / "disk", dir / "no/such/folder/o.bif"), kFloppyOutputFailed);
}

// Each conversion starts the write-back of its output stretch by stretch
// while it writes (into the file that later replaces the target), and the
// output is still what it was.
TEST(Conversions, WriteBackStartsAsTheOutputGrows) {
  TempDir dir;
  fs::create_directory(dir / "src");
  Bytes data(20 << 20);
  // The byte pattern keeps changing along the 20 MiB, so misplaced stretches show.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31 + i / 2039);
  test::WriteAll(dir / "src/big.dat", data);
  const std::string iso = dir / "big.iso";
  ASSERT_EQ(test::Run("genisoimage -quiet -o " + Quote(iso) + " " + Quote(dir / "src")), 0);
  using Convert = int (*)(ConvertJob&, const std::string&, const std::string&);
  struct Case {
    const char* name;
    Convert convert;
    std::string source, output;
  };
  const Case cases[] = {{"iso2bin", &IsoToBin, iso, dir / "a.bin"},
                        {"bin2iso", &BinToIso, dir / "a.bin", dir / "b.iso"},
                        {"any2bin", &AnyToBin, iso, dir / "c.bin"},
                        {"any2iso", &AnyToIso, dir / "c.bin", dir / "d.iso"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<test::WriteBackCall> calls;
    {
      test::WriteBackLog log;
      ConvertJob job;
      ASSERT_EQ(c.convert(job, c.source, c.output), 0);
      // Only the calls made on this conversion's temporary file are kept.
      calls = log.On(fs::path(c.output).filename().string() + ".dravo-");
    }
    const off_t size = static_cast<off_t>(fs::file_size(c.output));
    // There must be at least two calls, contiguous from offset 0, each of 8 MiB or more and made
    // while the file was still smaller than its final size.
    ASSERT_GE(calls.size(), 2u);
    off_t next = 0;
    for (const test::WriteBackCall& call : calls) {
      EXPECT_EQ(call.offset, next);
      EXPECT_GE(call.bytes, 8 << 20);
      EXPECT_LT(call.size_then, size);
      next = call.offset + call.bytes;
    }
  }
  const Bytes from_bin = test::ReadAll(dir / "b.iso"), from_any = test::ReadAll(dir / "d.iso");
  const Bytes source = test::ReadAll(iso);
  EXPECT_EQ(Bytes(from_bin.begin() + 32768, from_bin.end()),
            Bytes(source.begin() + 32768, source.end()));
  // The two ways to ISO must give identical files, and so must the two ways to BIN.
  EXPECT_EQ(from_any, from_bin);
  EXPECT_EQ(test::ReadAll(dir / "c.bin"), test::ReadAll(dir / "a.bin"));
}

// A query that records what it was asked and answers as told.
class RecordingAnswers : public FixedAnswers {
 public:
  // Records each path it is asked about and answers with overwrite.
  bool Overwrite(const std::string& path) override {
    asked.push_back(path);
    return overwrite;
  }
  std::vector<std::string> asked;
};

// Every conversion asks its query before it replaces a file (a BIN's CUE
// sheet too): a no leaves the files as they were and nothing is written; a
// yes replaces them. A cancel leaves the old output too.
TEST(ConvertJobs, QuestionsAndOutcomes) {
  TempDir dir;
  const std::string iso = test::MakeSampleIso(dir);
  const std::string bin = dir / "made.bin";
  {
    // Makes a BIN for the cases that need one as their source.
    ConvertJob job(DefaultAnswers(), Conversion::kIsoToBin, iso, bin);
    ASSERT_EQ(job.Run(), 0);
  }
  test::WriteAll(dir / "disk", Bytes(1474560, 7));
  struct Case {
    Conversion kind;
    std::string source, output;
    bool cue;  // a CUE sheet goes beside the output
  };
  const Case cases[] = {{Conversion::kIsoToBin, iso, dir / "o1.bin", true},
                        {Conversion::kBinToIso, bin, dir / "o2.iso", false},
                        {Conversion::kAnyToIso, bin, dir / "o3.iso", false},
                        {Conversion::kAnyToBin, iso, dir / "o4.bin", true},
                        {Conversion::kFloppy, dir / "disk", dir / "o5.bif", false}};
  const Bytes old = {'o', 'l', 'd'};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    const std::string cue = CueSheetPath(c.output);
    test::WriteAll(c.output, old);
    if (c.cue) test::WriteAll(cue, old);
    const std::vector<std::string> both =
        c.cue ? std::vector<std::string>{c.output, cue} : std::vector<std::string>{c.output};

    // No: declined at the first question, nothing written.
    RecordingAnswers no;
    no.overwrite = false;
    ConvertJob declined(no, c.kind, c.source, c.output);
    EXPECT_EQ(declined.Run(), 0);
    EXPECT_EQ(declined.outcome(), Outcome::kDeclined);
    EXPECT_FALSE(declined.finished_ok);
    EXPECT_EQ(no.asked, std::vector<std::string>{c.output});
    EXPECT_EQ(declined.maximum(), 0u);
    EXPECT_EQ(test::ReadAll(c.output), old);
    if (c.cue) {
      EXPECT_EQ(test::ReadAll(cue), old);
    }

    // Cancelled before its first block: the old files stay.
    RecordingAnswers yes;
    ConvertJob cancelled(yes, c.kind, c.source, c.output);
    // Cancel before Run ends the job before any write, and Run returns 0 with kCancelled.
    cancelled.Cancel();
    EXPECT_EQ(cancelled.Run(), 0);
    EXPECT_EQ(cancelled.outcome(), Outcome::kCancelled);
    EXPECT_FALSE(cancelled.finished_ok);
    EXPECT_EQ(test::ReadAll(c.output), old);
    if (c.cue) {
      EXPECT_EQ(test::ReadAll(cue), old);
    }

    // Yes: both asked, both replaced.
    yes.asked.clear();
    ConvertJob replaced(yes, c.kind, c.source, c.output);
    EXPECT_EQ(replaced.Run(), 0);
    EXPECT_EQ(replaced.outcome(), Outcome::kDone);
    EXPECT_TRUE(replaced.finished_ok);
    EXPECT_EQ(yes.asked, both);
    EXPECT_GT(test::ReadAll(c.output).size(), old.size());
    if (c.cue) {
      EXPECT_NE(test::ReadAll(cue), old);
    }
  }
  // Nothing in the way: nothing asked.
  RecordingAnswers fresh;
  // With no file in the way the query is never consulted, so even an answer of no lets the job
  // finish.
  fresh.overwrite = false;
  ConvertJob job(fresh, Conversion::kIsoToBin, iso, dir / "new.bin");
  EXPECT_EQ(job.Run(), 0);
  EXPECT_TRUE(job.finished_ok);
  EXPECT_TRUE(fresh.asked.empty());
}

}  // namespace
}  // namespace dravo
