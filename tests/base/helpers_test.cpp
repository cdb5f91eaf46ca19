/*
 * Tests file and text helpers of the base library against real files in temporary folders. It
 * covers which mode strings OpenFileByMode accepts and what they do to a file, seeking and
 * telling, and the names and permissions MakeTempFolder gives under TMPDIR. It also covers
 * DeleteFolderTree on read-only content and symbolic links, the UTF-8 and big-endian UCS-2
 * conversions with their limits and bad input, and six-byte record times in several time zones.
 * Tests that change TMPDIR unset it right after the call, and the time zone fixture puts TZ back
 * in TearDown.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/byte_order.h"
#include "base/file_io.h"
#include "base/temp_folder.h"
#include "base/text.h"
#include "base/times.h"
#include "support/fixtures.h"

namespace dravo {
namespace {

using test::TempDir;

TEST(OpenFileByMode, ModeTable) {
  TempDir dir;
  const std::string existing = dir / "exists";
  test::WriteText(existing, "abc");
  const std::string missing = dir / "missing";
  struct Case {
    const char* mode;
    bool on_existing;
    bool on_missing;
  } cases[] = {
      {"rb", true, false}, {"RB", true, false}, {"rb+", true, false}, {"a+", true, false},
      {"wb", true, true},  {"w", false, false}, {"r", false, false},  {"", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    EXPECT_EQ(static_cast<bool>(OpenFileByMode(existing, c.mode)), c.on_existing);
    EXPECT_EQ(static_cast<bool>(OpenFileByMode(missing, c.mode)), c.on_missing);
    ::unlink(missing.c_str());
  }
  // "wb" truncated the existing file; the refused modes did not touch it.
  EXPECT_EQ(test::ReadAll(existing).size(), 0u);
}

TEST(OpenFileByMode, AppendModeWritesInPlace) {
  TempDir dir;
  const std::string path = dir / "f";
  test::WriteText(path, "abcdef");
  FileHandle f = OpenFileByMode(path, "a+");
  ASSERT_TRUE(f);
  // "a+" writes at the start here, not at the end: "XY" replaces "ab" and the length stays six.
  // The return value counts items of size 1 written.
  EXPECT_EQ(WriteFileBytes("XY", 1, 2, f), 2u);
  f.Close();
  EXPECT_EQ(test::ReadAll(path), (test::Bytes{'X', 'Y', 'c', 'd', 'e', 'f'}));
}

TEST(SeekFile, OriginsAndTell) {
  TempDir dir;
  test::WriteText(dir / "f", "0123456789");
  FileHandle f = OpenFileByMode(dir / "f", "rb");
  EXPECT_EQ(SeekFile(f, 4, kSeekBegin), 0);
  EXPECT_EQ(SeekFile(f, 2, kSeekCurrent), 0);
  EXPECT_EQ(TellFile(f), 6u);
  EXPECT_EQ(SeekFile(f, -1, kSeekEnd), 0);
  EXPECT_EQ(TellFile(f), 9u);
  // Origin 3 is none of the three known ones, so the call returns 1 and the position stays at 9.
  // Reading there gives '9', and the next read returns 0 at end of file.
  EXPECT_EQ(SeekFile(f, 0, 3), 1);
  EXPECT_EQ(TellFile(f), 9u);
  char c;
  EXPECT_EQ(ReadFileBytes(&c, 1, 1, f), 1u);
  EXPECT_EQ(c, '9');
  EXPECT_EQ(ReadFileBytes(&c, 1, 1, f), 0u);
}

TEST(MakeTempFolder, PrivateAndDistinct) {
  TempDir dir;
  ::setenv("TMPDIR", dir.path().c_str(), 1);
  std::string a = MakeTempFolder();
  std::string b = MakeTempFolder();
  ::unsetenv("TMPDIR");
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  EXPECT_NE(a, b);
  for (const std::string& p : {a, b}) {
    EXPECT_EQ(p.rfind(dir.path() + "/DravoISO_", 0), 0u) << p;
    // The folder name is the 9-character prefix checked above plus 16 more characters, directly
    // under TMPDIR.
    EXPECT_EQ(p.size(), dir.path().size() + 1 + 9 + 16);
    struct stat st;
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
}

TEST(MakeTempFolder, FailureGivesEmptyPathNotTheTempRoot) {
  TempDir dir;
  test::WriteText(dir / "plainfile", "");
  ::setenv("TMPDIR", (dir / "plainfile").c_str(), 1);
  std::string p = MakeTempFolder();
  ::unsetenv("TMPDIR");
  EXPECT_EQ(p, "");
}

TEST(DeleteFolderTree, RemovesReadOnlyContentAndNeverFollowsLinks) {
  TempDir dir;
  const std::string victim = dir / "outside";
  ASSERT_EQ(::mkdir(victim.c_str(), 0755), 0);
  test::WriteText(victim + "/keep.txt", "keep");
  const std::string root = dir / "tree";
  ASSERT_EQ(test::Run("mkdir -p " + test::Quote(root + "/a/b/c")), 0);
  test::WriteText(root + "/a/b/c/ro.txt", "x");
  test::WriteText(root + "/top.txt", "y");
  ::chmod((root + "/a/b/c/ro.txt").c_str(), 0444);
  ::chmod((root + "/a/b/c").c_str(), 0555);
  // One link to an outside folder and one to a file in it. Deleting the tree must remove the
  // links, not what they point to, so keep.txt keeps its 4 bytes.
  ASSERT_EQ(::symlink(victim.c_str(), (root + "/a/link").c_str()), 0);
  ASSERT_EQ(::symlink((victim + "/keep.txt").c_str(), (root + "/filelink").c_str()), 0);

  EXPECT_EQ(DeleteFolderTree(root), 0);
  struct stat st;
  EXPECT_NE(::lstat(root.c_str(), &st), 0);
  EXPECT_EQ(test::ReadAll(victim + "/keep.txt").size(), 4u);
  // A second call on the now missing folder returns 1.
  EXPECT_EQ(DeleteFolderTree(root), 1);
  // A link given as the folder itself is not followed either.
  ASSERT_EQ(::symlink(victim.c_str(), (dir / "dirlink").c_str()), 0);
  EXPECT_EQ(DeleteFolderTree(dir / "dirlink"), 1);
  EXPECT_EQ(test::ReadAll(victim + "/keep.txt").size(), 4u);
}

// Builds UCS-2 text with the high byte first; 0x00E9 becomes the bytes 0x00 0xE9.
std::string Be(std::initializer_list<uint16_t> units) {
  std::string s;
  for (uint16_t u : units) {
    s += static_cast<char>(u >> 8);
    s += static_cast<char>(u & 0xFF);
  }
  return s;
}

// Each case is checked in both directions. The last one needs a surrogate pair of two units.
TEST(JolietText, Conversions) {
  struct Case {
    std::string utf8;
    std::string ucs2;
  } cases[] = {
      {"", ""},
      {"AB", Be({0x0041, 0x0042})},
      {"\xC3\xA9t\xC3\xA9", Be({0x00E9, 0x0074, 0x00E9})},  // été
      {"\xE6\x97\xA5", Be({0x65E5})},                       // 日
      {"\xF0\x9F\x98\x80", Be({0xD83D, 0xDE00})},           // U+1F600
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AnsiToUcs2Be(c.utf8), c.ucs2) << c.utf8;
    EXPECT_EQ(Ucs2BeToAnsi(c.ucs2), c.utf8) << c.utf8;
  }
}

TEST(JolietText, BadInputBecomesReplacementCharacter) {
  const std::string fffd = "\xEF\xBF\xBD";
  EXPECT_EQ(AnsiToUcs2Be("a\xFF"
                         "b"),
            Be({'a', 0xFFFD, 'b'}));
  // Each invalid byte becomes one U+FFFD: the overlong pair gives two and the three-byte encoded
  // surrogate gives three.
  EXPECT_EQ(AnsiToUcs2Be("\xC3"), Be({0xFFFD}));                          // truncated sequence
  EXPECT_EQ(AnsiToUcs2Be("\xC0\xAF"), Be({0xFFFD, 0xFFFD}));              // overlong "/"
  EXPECT_EQ(AnsiToUcs2Be("\xED\xA0\x80"), Be({0xFFFD, 0xFFFD, 0xFFFD}));  // encoded surrogate
  // An unpaired high surrogate becomes U+FFFD and the unit after it is still read. A zero unit
  // ends the text, and a trailing odd byte is dropped.
  EXPECT_EQ(Ucs2BeToAnsi(Be({0xD800, 'x'})), fffd + "x");                 // unpaired high
  EXPECT_EQ(Ucs2BeToAnsi(Be({0xDC00})), fffd);                            // lone low
  EXPECT_EQ(Ucs2BeToAnsi(Be({'a', 0, 'b'})), "a");                        // stops at zero
  EXPECT_EQ(Ucs2BeToAnsi(Be({'a'}) + "\x00"), "a");                       // odd byte ignored
}

TEST(JolietText, LengthLimits) {
  std::string ucs2 = AnsiToUcs2Be(std::string(2000, 'x'));
  // 2000 characters are cut to kMaxTextLength units of two bytes each.
  EXPECT_EQ(ucs2.size(), 2 * kMaxTextLength);
  // 1022 units then a character needing a pair: the pair is dropped whole.
  ucs2 = AnsiToUcs2Be(std::string(1022, 'x') + "\xF0\x9F\x98\x80");
  EXPECT_EQ(ucs2.size(), 2u * 1022);
  std::string wide;
  for (int i = 0; i < 500; ++i) wide += "\xE6\x97\xA5";  // 1500 bytes of UTF-8
  std::string back = Ucs2BeToAnsi(AnsiToUcs2Be(wide));
  // 500 characters of three bytes each are cut back to a whole number of characters: 1023 / 3 * 3
  // = 1023 bytes, which is 341 characters.
  EXPECT_EQ(back.size(), 1023u / 3 * 3);  // cut at a character boundary
}

class RecordTimeInZone : public ::testing::TestWithParam<const char*> {
 protected:
  // Remembers whether TZ was set and to what, then applies the zone under test. tzset makes the C
  // library reread it.
  void SetUp() override {
    const char* old = std::getenv("TZ");
    had_tz_ = old != nullptr;
    if (had_tz_) old_tz_ = old;
    ::setenv("TZ", GetParam(), 1);
    ::tzset();
  }
  void TearDown() override {
    if (had_tz_)
      ::setenv("TZ", old_tz_.c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  bool had_tz_ = false;
  std::string old_tz_;
};

TEST_P(RecordTimeInZone, FieldsAreUtcAndRoundTripExactly) {
  // 2004-12-31 23:59:58 UTC
  const uint8_t fields[6] = {104, 12, 31, 23, 59, 58};
  EXPECT_EQ(RecordTimeToFileTime(fields), 1104537598);
  RecordTime r = FileTimeToRecordTime(1104537598);
  EXPECT_EQ(std::memcmp(r.bytes, fields, 6), 0);

  // A file's modification time survives the trip through six bytes.
  TempDir dir;
  const std::string path = dir / "f";
  test::WriteText(path, "x");
  // The times span the epoch, a leap day and the end of 2099. Each is set on a real file, read
  // back through stat and sent through six bytes.
  for (UnixTime t : {UnixTime{0}, UnixTime{951782400} /* 2000-02-29 */, UnixTime{1700000000},
                     UnixTime{4102444799} /* 2099-12-31 23:59:59 */}) {
    struct timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    uint8_t six[6];
    FileTimeToRecordTime(st.st_mtime, six);
    EXPECT_EQ(RecordTimeToFileTime(six), t);
  }
}

INSTANTIATE_TEST_SUITE_P(Zones, RecordTimeInZone,
                         ::testing::Values("UTC", "America/New_York", "Asia/Kolkata"));

TEST(RecordTime, ClampsOutOfRange) {
  uint8_t six[6];
  // A time before 1900 clamps to year byte 0, January 1. A time far past the range clamps to year
  // byte 255, December 31.
  FileTimeToRecordTime(-3000000000LL, six);  // 1874
  EXPECT_EQ(six[0], 0);
  EXPECT_EQ(six[1], 1);
  EXPECT_EQ(six[2], 1);
  FileTimeToRecordTime(1LL << 40, six);
  EXPECT_EQ(six[0], 255);
  EXPECT_EQ(six[1], 12);
  EXPECT_EQ(six[2], 31);
  const uint8_t zeroed[6] = {0, 0, 0, 0, 0, 0};
  // Month and day 0 read as 1900-01-01.
  EXPECT_EQ(RecordTimeToFileTime(zeroed), -2208988800LL);  // 1900-01-01
  const uint8_t feb31[6] = {101, 2, 31, 99, 99, 99};
  // Day 31 in February and 99 in each time field come down to the last valid second of that month.
  EXPECT_EQ(RecordTimeToFileTime(feb31), 983404799LL);  // 2001-02-28 23:59:59
}

}  // namespace
}  // namespace dravo
