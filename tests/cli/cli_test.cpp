/*
 * Runs dravoiso-cli as a shell command and checks its exit status, its output and the files it
 * leaves, with isoinfo as a second reader where the image's bytes must be judged from outside.
 * RunCli joins the fixture's Cli path, the arguments and a redirect, so each test chooses whether
 * stderr is dropped, merged into the captured text or the only stream kept. The tests cover times
 * fixed by SOURCE_DATE_EPOCH, info and dump across container kinds, listing, extraction, build and
 * edit batches, a failing save, conversions and exit codes. Each test works in its own TempDir,
 * and several start from MakeSampleIso.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "support/fixtures.h"

namespace dravo {
namespace {

using test::Bytes;
using test::Quote;

using test::Cli;

// What one run of the CLI gave back: its exit status and whatever reached the capture after the
// redirect was applied.
struct Result {
  int status;
  std::string out;
};

// The default redirect drops stderr; "2>&1" merges it so error messages can be compared, and "2>&1
// >/dev/null" keeps stderr alone, because the shell points stderr at the pipe before it sends
// stdout to /dev/null.
Result RunCli(const std::string& args, const std::string& redirect = "2>/dev/null") {
  Result r;
  r.out = test::Capture(Quote(Cli()) + " " + args + " " + redirect, &r.status);
  return r;
}

// With SOURCE_DATE_EPOCH set, the times the writer invents (descriptor dates,
// new folders, the default label) are that time: the same inputs give the same
// bytes, built anew, saved as a new file and saved in place.
TEST(CliReproducible, SourceDateEpochFixesInventedTimes) {
  test::TempDir dir;
  const std::filesystem::path in = dir / "in";
  std::filesystem::create_directories(in / "sub");
  test::WriteAll(in / "a.txt", Bytes(3000, 'a'));
  test::WriteAll(in / "sub" / "b.txt", Bytes(10, 'b'));
  const std::string env = "SOURCE_DATE_EPOCH=1700000000 ";
  // Two identical rounds: each builds an image, saves a copy with a new folder, then saves the
  // original in place with another folder, so o1/o2 cover build plus in-place save and e1/e2 cover
  // Save As.
  for (const char* n : {"1", "2"}) {
    const std::string o = dir / (std::string("o") + n + ".iso");
    const std::string e = dir / (std::string("e") + n + ".iso");
    // A build that succeeds prints nothing on stdout, so any output fails here.
    ASSERT_EQ(
        test::Capture(env + Quote(Cli()) + " build -o " + Quote(o) + " " + Quote(in.string() + "/"),
                      nullptr),
        "");
    ASSERT_EQ(std::system((env + Quote(Cli()) + " edit " + Quote(o) + " --mkdir /NEW --save-as " +
                           Quote(e) + " && " + env + Quote(Cli()) + " edit " + Quote(o) +
                           " --mkdir /N2 --save")
                              .c_str()),
              0);
    // The pause comes only after the first round, so the second round runs at least one second
    // later by the wall clock; any time taken from the clock instead of the epoch would then
    // change the bytes.
    if (n[0] == '1') std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  }
  EXPECT_EQ(test::ReadAll(dir / "o1.iso"), test::ReadAll(dir / "o2.iso"));
  EXPECT_EQ(test::ReadAll(dir / "e1.iso"), test::ReadAll(dir / "e2.iso"));
  const std::string info = test::Capture("isoinfo -d -i " + Quote(dir / "o1.iso"), nullptr);
  // The default label is the epoch's UTC time written as year, month and day, an underscore, then
  // hour and minute, so the seconds do not show.
  EXPECT_NE(info.find("Volume id: 20231114_2213"), std::string::npos) << info;
}

// A SOURCE_DATE_EPOCH the writer cannot use is refused before anything is
// written, as reproducible-build tools refuse it; the last second of the
// year 9999 is the largest taken, and gives four-digit years.
TEST(CliReproducible, UnusableSourceDateEpochIsRefused) {
  test::TempDir dir;
  test::WriteText(dir / "a.txt", "a");
  const std::string iso = dir / "a.iso";
  ASSERT_EQ(RunCli("build -o " + Quote(iso) + " " + Quote(dir / "a.txt")).status, 0);
  const Bytes before = test::ReadAll(iso);
  // Each value fails a different rule: empty, letters, trailing text, a sign, an exponent, a
  // leading blank, an explicit plus, hex, one past the largest value taken, and a number too big
  // for 64 bits.
  for (const std::string value : {"", "abc", "5x", "-1", "1e9", " 1", "+1", "0x10", "253402300800",
                                  "99999999999999999999999"}) {
    SCOPED_TRACE("[" + value + "]");
    // Quoting keeps the empty value and the one with a leading blank intact through the shell.
    const std::string env = "SOURCE_DATE_EPOCH=" + Quote(value) + " ";
    const std::string message =
        "ERROR: SOURCE_DATE_EPOCH must be a whole number of seconds from 0 "
        "to 253402300799 (9999-12-31 23:59:59 UTC), not \"" +
        value + "\"\n";
    int status = 0;
    std::string out = test::Capture(env + Quote(Cli()) + " build -o " + Quote(dir / "b.iso") + " " +
                                        Quote(dir / "a.txt") + " 2>&1",
                                    &status);
    // 64 is the same status that unknown commands and missing arguments get in CliErrors below.
    EXPECT_EQ(status, 64);
    EXPECT_EQ(out, message);
    EXPECT_FALSE(std::filesystem::exists(dir / "b.iso"));
    // The in-place save is refused as well, and the image keeps its earlier bytes.
    out = test::Capture(env + Quote(Cli()) + " edit " + Quote(iso) + " --mkdir /N --save 2>&1",
                        &status);
    EXPECT_EQ(status, 64);
    EXPECT_EQ(out, message);
    EXPECT_EQ(test::ReadAll(iso), before);
  }
  int status = 0;
  test::Capture("SOURCE_DATE_EPOCH=253402300799 " + Quote(Cli()) + " build -o " +
                    Quote(dir / "late.iso") + " " + Quote(dir / "a.txt"),
                &status);
  ASSERT_EQ(status, 0);
  const std::string info = test::Capture("isoinfo -d -i " + Quote(dir / "late.iso"), nullptr);
  EXPECT_NE(info.find("Volume id: 99991231_2359"), std::string::npos) << info;
  // The primary descriptor's creation date (ECMA-119 8.4.26) starts with
  // the 14 digits of the time.
  const Bytes late = test::ReadAll(dir / "late.iso");
  // The primary descriptor starts at sector 16, byte 32768 (16 × 2048); the date field lies at 813
  // within it, so 830 bytes past that start must exist before the 14 digits are sliced out.
  ASSERT_GT(late.size(), 32768u + 830);
  EXPECT_EQ(std::string(late.begin() + 32768 + 813, late.begin() + 32768 + 827), "99991231235959");
}

TEST(CliInfo, JsonForEachContainerKind) {
  test::TempDir dir;
  const std::string iso = test::MakeSampleIso(dir);
  const Bytes bytes = test::ReadAll(iso);
  // 512 zero bytes in front of the image: it is found as iso-mapped, with sector 16 at 32768 + 512
  // = 33280.
  test::WriteAll(dir / "h.iso", test::Concat(Bytes(512, 0), bytes));
  // The same Mode 1 raw bytes are written under two names, and the expected container kinds differ
  // (bin and cif), so the name alone tells them apart.
  test::WriteAll(dir / "m.bin", test::MakeRawImage(bytes, test::RawMode::kMode1));
  test::WriteAll(dir / "m.img", test::MakeRawImage(bytes, test::RawMode::kMode1));
  struct Case {
    std::string path;
    const char* container;
    uint64_t data_offset;
    uint32_t stride;
  } cases[] = {{iso, "iso", 32768, 2048},
               {dir / "h.iso", "iso-mapped", 33280, 2048},
               {dir / "m.bin", "bin", 37648, 2352},
               {dir / "m.img", "cif", 37648, 2352}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Result r = RunCli("info --json " + Quote(c.path));
    ASSERT_EQ(r.status, 0);
    auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["container"], c.container);
    EXPECT_EQ(j["data_offset"], c.data_offset);
    EXPECT_EQ(j["stride"], c.stride);
    // Size and sector count describe the 2048-byte logical image, whatever the container's own
    // file size or stride.
    EXPECT_EQ(j["size"], bytes.size());
    EXPECT_EQ(j["sectors"], bytes.size() / 2048);
  }
  // The volume's facts.
  auto j = nlohmann::json::parse(RunCli("info --json " + Quote(iso)).out);
  // The label field is 16 characters wide; the padding is reported as stored.
  EXPECT_EQ(j["label"], "SAMPLE          ");  // trailing blanks kept
  EXPECT_EQ(j["joliet"], true);
  EXPECT_EQ(j["long_iso_names"], false);
  EXPECT_EQ(j["volume_space_size"], bytes.size() / 2048);
  // These three sector numbers are the primary, Joliet and terminator descriptors, which is why
  // data starts past sector 18 in the ls test.
  EXPECT_EQ(j["pvd_sector"], 16);
  EXPECT_EQ(j["svd_sector"], 17);
  EXPECT_EQ(j["terminator_sector"], 18);
  EXPECT_TRUE(j["boot"].is_null());
  EXPECT_EQ(j["primary_text"]["system"].get<std::string>().substr(0, 5), "LINUX");
  EXPECT_EQ(j["joliet_text"].size(), 9u);
  Result text = RunCli("info " + Quote(dir / "m.bin"));
  EXPECT_EQ(text.status, 0);
  EXPECT_NE(text.out.find("bin"), std::string::npos);
}

TEST(CliDump, SectorsThroughTheContainer) {
  test::TempDir dir;
  const Bytes iso = test::ReadAll(test::MakeSampleIso(dir));
  test::WriteAll(dir / "m.bin", test::MakeRawImage(iso, test::RawMode::kMode2Form1));
  Result r = RunCli("dump " + Quote(dir / "m.bin") + " 16 3");
  ASSERT_EQ(r.status, 0);
  // Through a Mode 2 Form 1 container, dump writes only the 2048 user bytes of each sector, so
  // three sectors from 16 match the logical image exactly.
  EXPECT_EQ(Bytes(r.out.begin(), r.out.end()), test::Sector(iso, 16, 3));
  // The system area of a mapped container reads as zeros.
  r = RunCli("dump " + Quote(dir / "m.bin") + " 0 16");
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(Bytes(r.out.begin(), r.out.end()), Bytes(16 * 2048, 0));
  // Every sector up to the end, and not one more.
  const uint64_t n = iso.size() / 2048;
  // n - 16 sectors from 16 reaches the last sector exactly; asking for n - 15 runs one sector past
  // the end.
  r = RunCli("dump " + Quote(dir / "m.bin") + " 16 " + std::to_string(n - 16));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Bytes(r.out.begin(), r.out.end()), test::Sector(iso, 16, n - 16));
  // Only stderr is kept, so the captured text is the error message alone; the failed read gives
  // exit status 5.
  r = RunCli("dump " + Quote(dir / "m.bin") + " 16 " + std::to_string(n - 15), "2>&1 >/dev/null");
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.out, "ERROR: Fail to read the ISO file\n");
}

TEST(CliLs, RecursiveListingMatchesIsoinfo) {
  test::TempDir dir;
  const std::string iso = test::MakeSampleIso(dir);
  Result r = RunCli("ls -R " + Quote(iso));
  ASSERT_EQ(r.status, 0);
  // f/d, size, date, time, path: one line per entry, depth first.
  std::istringstream lines(r.out);
  std::vector<std::string> paths;
  std::string type, size, date, time, path;
  while (lines >> type >> size >> date >> time >> path) paths.push_back(type + " " + path);
  EXPECT_EQ(paths, (std::vector<std::string>{"f /HELLO.TXT", "d /SUB", "f /SUB/DATA.BIN"}));
  std::string isoinfo = test::Capture("isoinfo -J -f -i " + Quote(iso));
  EXPECT_EQ(isoinfo, "/HELLO.TXT\n/SUB\n/SUB/DATA.BIN\n");
  auto j = nlohmann::json::parse(RunCli("ls --json " + Quote(iso) + " /SUB").out);
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0]["path"], "/SUB/DATA.BIN");
  EXPECT_EQ(j[0]["type"], "file");
  EXPECT_EQ(j[0]["size"], 100000);
  EXPECT_EQ(j[0]["iso_name"], "DATA.BIN");
  EXPECT_GT(j[0]["start_sector"], 18);
  EXPECT_EQ(j[0]["time"].get<std::string>().size(), 25u);
  // A path that is not in the image gives exit status 1.
  EXPECT_EQ(RunCli("ls " + Quote(iso) + " /NOPE").status, 1);
}

TEST(CliExtract, AllOrNamedEntries) {
  test::TempDir dir;
  const std::string iso = test::MakeSampleIso(dir);
  Result r = RunCli("extract " + Quote(iso) + " -o " + Quote(dir / "all"));
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(test::ReadAll(dir / "all/SUB/DATA.BIN"),
            test::ReadAll(dir / "sample-src/SUB/DATA.BIN"));
  // Named entries keep their paths from the root, and a named folder brings its contents along.
  EXPECT_EQ(RunCli("extract " + Quote(iso) + " /SUB /HELLO.TXT -o " + Quote(dir / "some")).status,
            0);
  EXPECT_EQ(test::ReadAll(dir / "some/HELLO.TXT").size(), 13u);
  EXPECT_EQ(test::ReadAll(dir / "some/SUB/DATA.BIN").size(), 100000u);
  // A file where a folder goes: the entry named with its reason, then the
  // code's message.
  test::WriteText(dir / "blocked", "");
  // A plain file named SUB sits where extraction must create the folder, so the folder cannot be
  // made.
  test::Run("mkdir -p " + Quote(dir / "b2") + " && touch " + Quote(dir / "b2/SUB"));
  r = RunCli("extract " + Quote(iso) + " /SUB -o " + Quote(dir / "b2"), "2>&1");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "not extracted: /SUB: Not a directory\nERROR: ISO action is Failed\n");
}

TEST(CliBuildAndEdit, OperationsInOrder) {
  test::TempDir dir;
  test::Run("mkdir -p " + Quote(dir / "src/docs"));
  test::WriteText(dir / "src/docs/a.txt", "alpha");
  test::WriteText(dir / "src/b.txt", "beta");
  const std::string built = dir / "built.iso";
  ASSERT_EQ(RunCli("build -o " + Quote(built) + " --label DISC " + Quote(dir / "src/docs") + " " +
                   Quote(dir / "src/b.txt"))
                .status,
            0);
  EXPECT_EQ(RunCli("ls -R " + Quote(built)).out.find("/docs/a.txt") != std::string::npos, true);
  const std::string edited = dir / "edited.iso";
  // The edits run in the order given: the folder is made, docs moves into it, b.txt is renamed, a
  // new b.txt is added to /archive, and the label changes.
  Result r = RunCli("edit " + Quote(built) + " --mkdir /archive --mv /docs:/archive --rename " +
                    "/b.txt=beta.txt --add " + Quote(dir / "src/b.txt") + ":/archive --label NEW " +
                    "--save-as " + Quote(edited));
  ASSERT_EQ(r.status, 0);
  std::istringstream lines(RunCli("ls -R " + Quote(edited)).out);
  std::vector<std::string> paths;
  std::string type, size, date, time, path;
  while (lines >> type >> size >> date >> time >> path) paths.push_back(path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/beta.txt", "/archive", "/archive/docs",
                                             "/archive/docs/a.txt", "/archive/b.txt"}));
  auto j = nlohmann::json::parse(RunCli("info --json " + Quote(edited)).out);
  EXPECT_EQ(j["label"], "NEW");
  // A clash stops the batch: exit 15, nothing saved.
  r = RunCli("edit " + Quote(edited) + " --add " + Quote(dir / "src/b.txt") +
                 ":/archive --save-as " + Quote(dir / "never.iso"),
             "2>&1");
  EXPECT_EQ(r.status, 15);
  EXPECT_EQ(r.out, "ERROR: b.txt has already been existed!\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "never.iso"));
  // An unknown edit option is rejected as bad usage, 64.
  EXPECT_EQ(RunCli("edit " + Quote(edited) + " --frob x --save-as " + Quote(dir / "n.iso")).status,
            64);
  // No boot image to export.
  EXPECT_EQ(RunCli("boot-export " + Quote(edited) + " " + Quote(dir / "b.bif")).status, 17);
}

// A file that reads shorter than its stated size fails the save: the entry
// is named by its path in the image before the save's own error.
TEST(CliSave, AnEntryTheSaveCannotWriteIsNamed) {
  // sysfs reports a size for this file but reading it yields fewer bytes; the test skips on
  // systems where that does not hold.
  const std::string shrinking = "/sys/kernel/uevent_seqnum";  // sysfs: size 4096, a few bytes
  std::error_code ec;
  const auto stated = std::filesystem::file_size(shrinking, ec);
  if (ec || stated == 0 || test::ReadAll(shrinking).size() >= stated)
    GTEST_SKIP() << "needs " << shrinking << " reading shorter than its size";
  test::TempDir dir;
  const Result r = RunCli("build -o " + Quote(dir / "o.iso") + " " + Quote(shrinking), "2>&1");
  EXPECT_EQ(r.status, 5);
  const std::string cause = shrinking + ": read failed, or the file shrank\n";
  // Both messages appear twice, first naming the entry by its path in the image, then the plain
  // failure, and each is followed by the same cause line.
  EXPECT_EQ(r.out, "ERROR: /uevent_seqnum: Fail to read the ISO file\n" + cause +
                       "ERROR: Fail to read the ISO file\n" + cause);
  EXPECT_FALSE(std::filesystem::exists(dir / "o.iso"));
}

TEST(CliConvert, RoundTripAndErrors) {
  test::TempDir dir;
  const std::string iso = test::MakeSampleIso(dir);
  ASSERT_EQ(RunCli("convert iso2bin " + Quote(iso) + " " + Quote(dir / "d.bin")).status, 0);
  EXPECT_TRUE(std::filesystem::exists(dir / "d.cue"));
  ASSERT_EQ(RunCli("convert bin2iso " + Quote(dir / "d.bin") + " " + Quote(dir / "d.iso")).status,
            0);
  const Bytes a = test::ReadAll(iso), b = test::ReadAll(dir / "d.iso");
  // The first 16 sectors, starting at byte 32768, are left out of the comparison; only what
  // follows must survive the round trip.
  EXPECT_EQ(Bytes(a.begin() + 32768, a.end()), Bytes(b.begin() + 32768, b.end()));
  test::WriteAll(dir / "junk.bin", Bytes(5000, 1));
  Result r =
      RunCli("convert bin2iso " + Quote(dir / "junk.bin") + " " + Quote(dir / "j.iso"), "2>&1");
  EXPECT_EQ(r.status, 26);
  EXPECT_EQ(r.out, "ERROR: No primary volume descriptor in the BIN file\n");
  // Writing to /dev/full fails for lack of space: status 24, followed by a line with the system's
  // reason.
  r = RunCli("convert bin2iso " + Quote(dir / "d.bin") + " /dev/full", "2>&1");
  EXPECT_EQ(r.status, 24);
  EXPECT_EQ(r.out, "ERROR: No enough disk space!\n/dev/full: No space left on device\n");
  // A BIN goes to a file its CUE sheet can sit beside, not to a device.
  r = RunCli("convert iso2bin " + Quote(iso) + " /dev/full", "2>&1");
  EXPECT_EQ(r.status, 31);
  EXPECT_FALSE(std::filesystem::exists("/dev/full.cue"));
  EXPECT_EQ(RunCli("convert zip2iso a b").status, 64);
  test::WriteAll(dir / "fd", Bytes(1474560, 0));
  EXPECT_EQ(RunCli("floppy " + Quote(dir / "b.bif") + " --device " + Quote(dir / "fd")).status, 0);
  // The same command with a device path that does not exist exits 1.
  EXPECT_EQ(RunCli("floppy " + Quote(dir / "b.bif") + " --device " + Quote(dir / "none")).status,
            1);
}

TEST(CliErrors, ExitStatusAndMessages) {
  test::TempDir dir;
  test::WriteText(dir / "notes.iso", "not an image");
  Result r = RunCli("info " + Quote(dir / "notes.iso"), "2>&1");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "ERROR: Can't find the file or file isn't CD image file!\n");
  EXPECT_EQ(RunCli("info " + Quote(dir / "missing.iso")).status, 2);
  // No command at all counts as bad usage, like a missing image argument or a sector number that
  // is not a number.
  EXPECT_EQ(RunCli("").status, 64);
  EXPECT_EQ(RunCli("info").status, 64);
  EXPECT_EQ(RunCli("dump x.iso notanumber 1").status, 64);
  EXPECT_EQ(RunCli("frobnicate").status, 64);
  EXPECT_EQ(RunCli("--help").status, 0);
  Result v = RunCli("--version");
  EXPECT_EQ(v.status, 0);
  EXPECT_NE(v.out.find("dravoiso-cli"), std::string::npos);
}

}  // namespace
}  // namespace dravo
