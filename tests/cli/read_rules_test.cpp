// What the command line reads and extracts, and how it says what it left
// out: images past the size a save may write, names holding ";", paths
// that name one entry, extractions that report every entry they did not
// write, boot entries outside the image and record times that are no date.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/mini_iso.h"

namespace dravo {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::Quote;
using test::TempDir;

using Result = test::CliResult;
Result Dravo(const std::string& args) {
  return test::RunCli(args);
}

std::string Text(const std::string& path) {
  const Bytes b = test::ReadAll(path);
  return std::string(b.begin(), b.end());
}

uint32_t Le32(const Bytes& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t{b[at + 3]} << 24;
}

void PutBoth32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    b[at + 7 - i] = static_cast<uint8_t>(v >> (8 * i));
  }
}

// Calls `visit(offset of record)` for each record of the root directory of
// every primary and supplementary descriptor of a small image.
template <typename Visit>
void ForEachRootRecord(const Bytes& iso, Visit visit) {
  for (size_t vd = 16; iso[vd * 2048] != 255; ++vd) {
    const uint8_t type = iso[vd * 2048];
    if (type != 1 && type != 2) continue;
    const size_t root = vd * 2048 + 156;
    const size_t start = size_t{Le32(iso, root + 2)} * 2048;
    const size_t end = start + Le32(iso, root + 10);
    for (size_t p = start; p < end;) {
      if (iso[p] == 0) {
        p = (p / 2048 + 1) * 2048;
        continue;
      }
      visit(type, p);
      p += iso[p];
    }
  }
}

// ---- Images larger than a save may write -------------------------------

// Past 5,247,000 sectors (about 10.7 GB), the most a save writes.
constexpr uint32_t kFar = 5300000;

// A genisoimage image whose far.txt is moved to sector kFar (in both
// trees), the file sparse up to there.
std::string MakeFarImage(const TempDir& dir) {
  const std::string src = dir / "far-src", image = dir / "far.iso";
  fs::create_directories(src);
  test::WriteText(src + "/near.txt", "near\n");
  test::WriteText(src + "/far.txt", "far data\n");
  if (test::Run("genisoimage -quiet -R -J -o " + Quote(image) + " " + Quote(src)) != 0) return "";
  Bytes iso = test::ReadAll(image);
  uint32_t from = 0;
  ForEachRootRecord(iso, [&](uint8_t type, size_t p) {
    if (type == 1 && iso[p + 32] > 7 &&
        std::string(iso.begin() + p + 33, iso.begin() + p + 40) == "FAR.TXT")
      from = Le32(iso, p + 2);
  });
  if (from == 0) return "";
  ForEachRootRecord(iso, [&](uint8_t, size_t p) {
    if (Le32(iso, p + 2) == from && !(iso[p + 25] & 2)) PutBoth32(iso, p + 2, kFar);
  });
  PutBoth32(iso, 16 * 2048 + 80, kFar + 1);  // the volume's size
  test::WriteAll(image, iso);
  const int fd = ::open(image.c_str(), O_WRONLY);
  const std::string data = "far data\n";
  const bool written = fd >= 0 &&
                       ::pwrite(fd, data.data(), data.size(), off_t{kFar} * 2048) ==
                           static_cast<ssize_t>(data.size()) &&
                       ::ftruncate(fd, (off_t{kFar} + 1) * 2048) == 0;
  if (fd >= 0) ::close(fd);
  return written ? image : "";
}

TEST(ReadRules, ImagesPastTheWriteCapacityAreReadWhole) {
  if (!test::HaveTool("genisoimage") || !test::HaveTool("isoinfo"))
    GTEST_SKIP() << "genisoimage and isoinfo are needed";
  TempDir dir;
  const std::string image = MakeFarImage(dir);
  ASSERT_FALSE(image.empty());
  // isoinfo finds the data where the record says.
  ASSERT_EQ(test::Capture("isoinfo -i " + Quote(image) + " -R -x /far.txt"), "far data\n");

  const Result ls = Dravo("ls -R " + Quote(image));
  EXPECT_EQ(ls.status, 0);
  EXPECT_NE(ls.out.find(" /far.txt\n"), std::string::npos) << ls.out;
  EXPECT_EQ(ls.out.find("WARNING"), std::string::npos) << ls.out;
  const Result search = Dravo("search " + Quote(image) + " --name 'far*'");
  EXPECT_EQ(search.status, 0);
  EXPECT_NE(search.out.find("/far.txt\n"), std::string::npos) << search.out;
  const Result x = Dravo("extract " + Quote(image) + " -o " + Quote(dir / "out"));
  EXPECT_EQ(x.status, 0) << x.out;
  EXPECT_EQ(Text(dir / "out/far.txt"), "far data\n");

  // Saved in place: the far data stays where it is, the new folder goes
  // below the capacity (the file keeps its length).
  const Result save = Dravo("edit " + Quote(image) + " --mkdir /NEW --save");
  EXPECT_EQ(save.status, 0) << save.out;
  EXPECT_EQ(fs::file_size(image), (uint64_t{kFar} + 1) * 2048);
  EXPECT_EQ(test::Capture("isoinfo -i " + Quote(image) + " -R -x /far.txt"), "far data\n");
  const Result again = Dravo("ls " + Quote(image));
  EXPECT_NE(again.out.find(" /NEW\n"), std::string::npos) << again.out;
  EXPECT_NE(again.out.find(" /far.txt\n"), std::string::npos) << again.out;
  // Saved as a new file, everything is laid out anew within the capacity.
  const std::string small = dir / "small.iso";
  const Result save_as = Dravo("edit " + Quote(image) + " --mkdir /NEW2 --save-as " + Quote(small));
  EXPECT_EQ(save_as.status, 0) << save_as.out;
  EXPECT_LT(fs::file_size(small), uint64_t{1} << 20);
  EXPECT_EQ(test::Capture("isoinfo -i " + Quote(small) + " -R -x /far.txt"), "far data\n");
  fs::remove(image);
}

// ---- Names holding ";" -----------------------------------------------------

// Identifiers in an "isoinfo -l" listing that hold a ";" besides the one
// before their version.
int IdentifiersWithSemicolons(const std::string& listing) {
  int found = 0;
  for (size_t at = listing.find("]  "); at != std::string::npos; at = listing.find("]  ", at + 1)) {
    const size_t end = listing.find('\n', at);
    const std::string id = listing.substr(at + 3, end - at - 3);
    const size_t semi = id.find(';');
    if (semi != std::string::npos && id.find(';', semi + 1) != std::string::npos) ++found;
    if (semi != std::string::npos &&
        id.find_first_not_of("0123456789 ", semi + 1) != std::string::npos)
      ++found;
  }
  return found;
}

TEST(ReadRules, NamesFromDiskKeepTheirSemicolons) {
  if (!test::HaveTool("isoinfo") || !test::HaveTool("7z")) GTEST_SKIP() << "isoinfo, 7z needed";
  TempDir dir;
  const std::string src = dir / "src";
  fs::create_directories(src + "/d;ir");
  test::WriteText(src + "/report;final.txt", "report\n");
  test::WriteText(src + "/x;1", "one\n");
  test::WriteText(src + "/x;2", "two\n");
  test::WriteText(src + "/d;ir/in", "in\n");
  for (const char* rock : {"on", "off"}) {
    SCOPED_TRACE(rock);
    const std::string image = dir / (std::string("semi-") + rock + ".iso");
    const Result build =
        Dravo("build --rock " + std::string(rock) + " -o " + Quote(image) + " " + Quote(src + "/"));
    ASSERT_EQ(build.status, 0) << build.out;
    // Our own reader: Rock Ridge names, or the Joliet ones.
    const Result ls = Dravo("ls -R " + Quote(image));
    for (const char* path : {"/report;final.txt", "/x;1", "/x;2", "/d;ir", "/d;ir/in"})
      EXPECT_NE(ls.out.find(std::string(" ") + path + "\n"), std::string::npos) << ls.out;
    // 7z reads the Joliet names (dropping the version ";1" after them).
    const std::string seven = test::Capture("7z l " + Quote(image));
    for (const char* name : {" report;final.txt\n", " x;1\n", " x;2\n", " d;ir\n"})
      EXPECT_NE(seven.find(name), std::string::npos) << seven;
    // ISO 9660 identifiers hold no ";" but the version's.
    const std::string plain = test::Capture("isoinfo -l -i " + Quote(image));
    EXPECT_EQ(IdentifiersWithSemicolons(plain), 0) << plain;
    const std::string out = dir / (std::string("out-") + rock);
    const Result x = Dravo("extract " + Quote(image) + " -o " + Quote(out));
    EXPECT_EQ(x.status, 0) << x.out;
    EXPECT_EQ(Text(out + "/report;final.txt"), "report\n");
    EXPECT_EQ(Text(out + "/x;1"), "one\n");
    EXPECT_EQ(Text(out + "/x;2"), "two\n");
    EXPECT_EQ(Text(out + "/d;ir/in"), "in\n");
  }
  // With Rock Ridge, other readers see the same names.
  const std::string rock = test::Capture("isoinfo -R -l -i " + Quote(dir / "semi-on.iso"));
  for (const char* name : {"]  report;final.txt ", "]  x;1 ", "]  x;2 "})
    EXPECT_NE(rock.find(name), std::string::npos) << rock;
}

TEST(ReadRules, RenameLooksForTheClashUnderTheCutName) {
  TempDir dir;
  const std::string src = dir / "src", image = dir / "r.iso";
  fs::create_directories(src);
  test::WriteText(src + "/a", "a\n");
  test::WriteText(src + "/b", "b\n");
  ASSERT_EQ(Dravo("build -o " + Quote(image) + " " + Quote(src + "/")).status, 0);
  // 261 bytes each, the first 254 the same: one name once cut.
  const std::string stem(254, 'n');
  const Result first =
      Dravo("edit " + Quote(image) + " --rename " + Quote("/a=" + stem + "1234567") + " --save");
  ASSERT_EQ(first.status, 0) << first.out;
  const Result second =
      Dravo("edit " + Quote(image) + " --rename " + Quote("/b=" + stem + "7654321") + " --save");
  EXPECT_EQ(second.status, 15) << second.out;
  const Result ls = Dravo("ls " + Quote(image));
  EXPECT_NE(ls.out.find(" /" + stem + "\n"), std::string::npos) << ls.out;
  EXPECT_NE(ls.out.find(" /b\n"), std::string::npos) << ls.out;
  // A folder made under such a name clashes the same way, and so does a
  // rename whose ";" starts what it drops as a version.
  EXPECT_EQ(
      Dravo("edit " + Quote(image) + " --mkdir " + Quote("/" + stem + "xyz") + " --save").status,
      15);
  EXPECT_EQ(
      Dravo("edit " + Quote(image) + " --rename " + Quote("/" + stem + "=b;2") + " --save").status,
      15);
}

// ---- Paths name one entry --------------------------------------------------

TEST(ReadRules, PathsMatchLetterCaseOnlyWhereNamesIgnoreIt) {
  if (!test::HaveTool("genisoimage")) GTEST_SKIP() << "genisoimage is needed";
  TempDir dir;
  const std::string src = dir / "src";
  fs::create_directories(src + "/Data");
  fs::create_directories(src + "/data");
  test::WriteText(src + "/Data/keep.txt", "keep\n");
  test::WriteText(src + "/data/other.txt", "other\n");
  test::WriteText(src + "/Only.txt", "only\n");

  // Rock Ridge: names are told apart by case.
  const std::string rock = dir / "rock.iso";
  ASSERT_EQ(test::Run("genisoimage -quiet -R -J -o " + Quote(rock) + " " + Quote(src)), 0);
  EXPECT_EQ(Dravo("ls " + Quote(rock) + " /only.txt").status, 1);
  EXPECT_EQ(Dravo("ls " + Quote(rock) + " /DATA").status, 1);
  const Result rm = Dravo("edit " + Quote(rock) + " --rm /data --save");
  EXPECT_EQ(rm.status, 0) << rm.out;
  const Result left = Dravo("ls -R " + Quote(rock));
  EXPECT_NE(left.out.find(" /Data/keep.txt\n"), std::string::npos) << left.out;
  EXPECT_EQ(left.out.find("other.txt"), std::string::npos) << left.out;
  EXPECT_EQ(Dravo("edit " + Quote(rock) + " --rm /data --save").status, 1);
  EXPECT_NE(Dravo("ls -R " + Quote(rock)).out.find(" /Data/keep.txt\n"), std::string::npos);

  // Joliet without Rock Ridge: any case names the one entry of that name,
  // none when two differ only in case.
  const std::string joliet = dir / "joliet.iso";
  ASSERT_EQ(test::Run("genisoimage -quiet -J -o " + Quote(joliet) + " " + Quote(src)), 0);
  EXPECT_EQ(Dravo("ls " + Quote(joliet) + " /ONLY.TXT").status, 0);
  EXPECT_EQ(Dravo("ls " + Quote(joliet) + " /Data").status, 0);
  EXPECT_EQ(Dravo("ls " + Quote(joliet) + " /DATA").status, 1);
  EXPECT_EQ(Dravo("edit " + Quote(joliet) + " --rm /DATA --save").status, 1);
  const Result both = Dravo("ls -R " + Quote(joliet));
  EXPECT_NE(both.out.find("/Data/keep.txt"), std::string::npos) << both.out;
  EXPECT_NE(both.out.find("/data/other.txt"), std::string::npos) << both.out;
}

// ---- Extraction reports what it did not write ------------------------------

TEST(ReadRules, ExtractionListsWhatTheLoadLeftOut) {
  TempDir dir;
  // 1,100 folders deep, as build writes them.
  ASSERT_EQ(test::Run("mkdir " + Quote(dir / "src") + " && cd " + Quote(dir / "src") +
                      " && echo top > top.txt && for i in $(seq 1100); do mkdir d && cd d; done "
                      "&& echo leaf > leaf.txt"),
            0);
  const std::string image = dir / "deep.iso";
  ASSERT_EQ(Dravo("build -o " + Quote(image) + " " + Quote(dir / "src/")).status, 0);
  const Result x = Dravo("extract " + Quote(image) + " -o " + Quote(dir / "out"));
  EXPECT_EQ(x.status, 1) << x.out;
  EXPECT_NE(x.out.find("not extracted: /d/d/"), std::string::npos) << x.out;
  EXPECT_NE(x.out.find("nested deeper than 1024 levels"), std::string::npos) << x.out;
  EXPECT_EQ(Text(dir / "out/top.txt"), "top\n");
  // A part of the tree without cuts extracts cleanly.
  EXPECT_EQ(Dravo("extract " + Quote(image) + " /top.txt -o " + Quote(dir / "out2")).status, 0);
}

TEST(ReadRules, SectionsPastTheEndAreNotExtractedAsSingleExtentsAreNot) {
  TempDir dir;
  test::MiniIso iso;
  const uint32_t data = iso.AddData(std::string(4096, 's'));
  test::RecordFields split1{.id = "SPLIT.BIN;1", .extent = data, .length = 2048};
  split1.flags = 0x80;
  test::RecordFields split2{.id = "SPLIT.BIN;1", .extent = 900000, .length = 100};
  test::RecordFields good{.id = "GOOD.TXT;1", .extent = data + 1, .length = 5};
  const uint32_t root = iso.AddDirectory({good, split1, split2});
  iso.SetRoot(root, 2048);
  const std::string image = dir / "split.iso";
  iso.Save(image);
  const Result x = Dravo("extract " + Quote(image) + " -o " + Quote(dir / "out"));
  EXPECT_EQ(x.status, 1) << x.out;
  EXPECT_NE(x.out.find("not extracted: /SPLIT.BIN: its data lies outside the image"),
            std::string::npos)
      << x.out;
  EXPECT_EQ(x.out.find("WARNING"), std::string::npos) << x.out;
  EXPECT_FALSE(fs::exists(dir / "out/SPLIT.BIN"));
  EXPECT_EQ(Text(dir / "out/GOOD.TXT"), "sssss");
}

TEST(ReadRules, ExistingFilesAreReportedUnlessSkippedOrReplaced) {
  TempDir dir;
  const std::string src = dir / "src", image = dir / "x.iso", out = dir / "out";
  fs::create_directories(src + "/sub");
  test::WriteText(src + "/a.txt", "new a\n");
  test::WriteText(src + "/sub/b.txt", "new b\n");
  test::WriteText(src + "/c.txt", "new c\n");
  ASSERT_EQ(Dravo("build -o " + Quote(image) + " " + Quote(src + "/")).status, 0);
  fs::create_directories(out + "/sub");
  test::WriteText(out + "/a.txt", "old a\n");
  test::WriteText(out + "/sub/b.txt", "old b\n");

  const Result plain = Dravo("extract " + Quote(image) + " -o " + Quote(out));
  EXPECT_EQ(plain.status, 1) << plain.out;
  EXPECT_NE(plain.out.find("not extracted: /a.txt: exists\n"), std::string::npos) << plain.out;
  EXPECT_NE(plain.out.find("not extracted: /sub/b.txt: exists\n"), std::string::npos) << plain.out;
  EXPECT_EQ(Text(out + "/a.txt"), "old a\n");
  EXPECT_EQ(Text(out + "/c.txt"), "new c\n");

  const Result skip = Dravo("extract " + Quote(image) + " -o " + Quote(out) + " --skip-existing");
  EXPECT_EQ(skip.status, 0) << skip.out;
  EXPECT_EQ(skip.out.find("not extracted"), std::string::npos) << skip.out;
  EXPECT_EQ(Text(out + "/sub/b.txt"), "old b\n");

  EXPECT_NE(Dravo("extract " + Quote(image) + " -o " + Quote(out) + " --skip-existing --overwrite")
                .status,
            0);
  const Result replace = Dravo("extract " + Quote(image) + " -o " + Quote(out) + " --overwrite");
  EXPECT_EQ(replace.status, 0) << replace.out;
  EXPECT_EQ(Text(out + "/a.txt"), "new a\n");
  EXPECT_EQ(Text(out + "/sub/b.txt"), "new b\n");
}

// ---- Boot entries and record times -----------------------------------------

TEST(ReadRules, BootEntryOutsideTheImageExportsNothing) {
  if (!test::HaveTool("genisoimage")) GTEST_SKIP() << "genisoimage is needed";
  TempDir dir;
  const std::string src = dir / "src", image = dir / "boot.iso";
  fs::create_directories(src);
  test::WriteAll(src + "/boot.img", Bytes(2048, 0xEB));
  ASSERT_EQ(test::Run("genisoimage -quiet -no-emul-boot -boot-load-size 4 -b boot.img -c boot.cat "
                      "-o " +
                      Quote(image) + " " + Quote(src)),
            0);
  Bytes iso = test::ReadAll(image);
  const uint32_t catalog = Le32(iso, 17 * 2048 + 71);
  // The initial entry's load address, far past the end.
  const size_t rba = size_t{catalog} * 2048 + 32 + 8;
  for (int i = 0; i < 4; ++i) iso[rba + i] = static_cast<uint8_t>(0x00100000 >> (8 * i));
  test::WriteAll(image, iso);

  const std::string out = dir / "exported.img";
  const Result r = Dravo("boot-export " + Quote(image) + " " + Quote(out));
  EXPECT_NE(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("outside the image"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(out));
  // An existing file by that name is left as it was.
  test::WriteText(out, "mine");
  EXPECT_NE(Dravo("boot-export " + Quote(image) + " " + Quote(out)).status, 0);
  EXPECT_EQ(Text(out), "mine");
}

// "????-??-?? ??:??", spelled so that it is no trigraph.
constexpr char kNoTime[] = "?\?\?\?-?\?-?\? ?\?:?\?";

TEST(ReadRules, RecordTimesThatAreNoDateShowAsSuch) {
  TempDir dir;
  test::MiniIso iso;
  const uint32_t data = iso.AddData("xy");
  test::RecordFields bad{.id = "BAD.TXT;1", .extent = data, .length = 2};
  const uint8_t garbage[6] = {255, 13, 32, 25, 61, 61};
  std::copy(garbage, garbage + 6, bad.time);
  test::RecordFields zero{.id = "ZERO.TXT;1", .extent = data, .length = 2};
  std::fill(zero.time, zero.time + 6, 0);
  test::RecordFields feb{.id = "FEB.TXT;1", .extent = data, .length = 2};
  const uint8_t feb30[6] = {124, 2, 30, 1, 2, 3};
  std::copy(feb30, feb30 + 6, feb.time);
  test::RecordFields good{.id = "GOOD.TXT;1", .extent = data, .length = 2};
  const uint8_t leap[6] = {124, 2, 29, 23, 59, 59};
  std::copy(leap, leap + 6, good.time);
  iso.SetRoot(iso.AddDirectory({bad, zero, feb, good}), 2048);
  const std::string image = dir / "times.iso";
  iso.Save(image);

  const Result ls = Dravo("ls " + Quote(image));
  EXPECT_EQ(ls.status, 0);
  for (const char* name : {"BAD.TXT", "ZERO.TXT", "FEB.TXT"})
    EXPECT_NE(ls.out.find(std::string(kNoTime) + " /" + name + "\n"), std::string::npos) << ls.out;
  EXPECT_NE(ls.out.find("2024-02-29 23:59 /GOOD.TXT\n"), std::string::npos) << ls.out;
  EXPECT_EQ(ls.out.find("2155"), std::string::npos) << ls.out;
  const Result json = Dravo("ls --json " + Quote(image));
  EXPECT_NE(json.out.find("\"time\": null"), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"time\": \"2024-02-29T23:59:59+00:00\""), std::string::npos)
      << json.out;
  EXPECT_EQ(json.out.find("2155"), std::string::npos) << json.out;
}

}  // namespace
}  // namespace dravo
