/*
 * Tests CopyRange and CopyDataRuns against real files in a temporary folder, running every
 * expectation once for each entry of kModes. Each mode hands SetKernelCopyForTesting a function
 * called in place of copy_file_range; null keeps the kernel's own call. This lets the same checks
 * cover the kernel path, refusal with EXDEV, short and interrupted copies, a failure after the
 * first call, and a call that reports no data. Use resets the shared counter calls before each
 * run, and TearDown clears the installed function so no mode carries into the next test.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <cerrno>
#include <string>

#include "base/file_io.h"
#include "support/fixtures.h"

namespace dravo {
namespace {

using test::Bytes;
using test::TempDir;

// Stand-ins for copy_file_range(2), each driving CopyRange down one path.
int calls = 0;

// Fails every call with EXDEV. Since the tests still expect the full copy, CopyRange must finish
// without the kernel call.
ssize_t Refuses(int, off_t*, int, off_t*, size_t, unsigned) {
  errno = EXDEV;
  return -1;
}
// Caps each call at 4093 bytes, so offsets soon fall off any alignment. 300000 bytes take 74
// calls: 73 of 4093 and a last one of 1211.
ssize_t OddShortCopies(int in, off_t* in_at, int out, off_t* out_at, size_t n, unsigned f) {
  return ::copy_file_range(in, in_at, out, out_at, n < 4093 ? n : 4093, f);
}
// Even-numbered calls fail with EINTR and odd ones copy at most 7 bytes, so CopyRange has to
// retry. For 10 bytes: call 0 fails, call 1 copies 7, call 2 fails, call 3 copies 3.
ssize_t InterruptedEveryOtherCall(int in, off_t* in_at, int out, off_t* out_at, size_t n,
                                  unsigned f) {
  if (calls++ % 2 == 0) {
    errno = EINTR;
    return -1;
  }
  return ::copy_file_range(in, in_at, out, out_at, n < 7 ? n : 7, f);
}
// The first call copies up to 5 bytes and every later one fails with EIO. The range tests still
// expect every byte, so the rest must arrive some other way.
ssize_t FailsAfterFirstCall(int in, off_t* in_at, int out, off_t* out_at, size_t n, unsigned f) {
  if (calls++ > 0) {
    errno = EIO;
    return -1;
  }
  return ::copy_file_range(in, in_at, out, out_at, n < 5 ? n : 5, f);
}
// Returns 0 with no error, as at end of file, even where the source has data.
ssize_t SeesNoData(int, off_t*, int, off_t*, size_t, unsigned) {
  return 0;  // as for a virtual file whose size the kernel does not know
}

struct Mode {
  const char* name;
  KernelCopyFn fn;
};
// Each entry's name labels the failure messages through SCOPED_TRACE.
const Mode kModes[] = {
    {"kernel", nullptr},
    {"refused (buffered)", &Refuses},
    {"short copies", &OddShortCopies},
    {"interrupted", &InterruptedEveryOtherCall},
    {"error midway", &FailsAfterFirstCall},
    {"no data seen", &SeesNoData},
};

class CopyRangeTest : public ::testing::Test {
 protected:
  void TearDown() override { SetKernelCopyForTesting(nullptr); }
  void Use(const Mode& mode) {
    // calls is shared by the installed functions, so it must restart at zero for their even/odd
    // and first-call rules to hold.
    calls = 0;
    SetKernelCopyForTesting(mode.fn);
  }
  // Byte i is seed + 7i + i/251, truncated to 8 bits. The i/251 term keeps the pattern from
  // repeating every 256 bytes, so data taken from a wrong offset does not match. With seed 1, byte
  // 251 is (1 + 1757 + 1) mod 256 = 223.
  static Bytes Pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
    return b;
  }
  TempDir dir_;
};

TEST_F(CopyRangeTest, CopiesTheRangeBetweenOffsetsLeavingFilePointersAlone) {
  const Bytes source = Pattern(300000, 1);
  const Bytes before = Pattern(200000, 99);
  struct Range {
    uint64_t in_offset, out_offset, n;
  };
  // Unaligned, past the destination's end (a hole before it), and empty.
  const Range ranges[] = {{0, 0, 300000}, {4097, 13, 100003}, {299990, 250000, 10}, {5, 7, 0}};
  for (const Mode& mode : kModes) {
    for (const Range& r : ranges) {
      SCOPED_TRACE(std::string(mode.name) + " from " + std::to_string(r.in_offset) + " to " +
                   std::to_string(r.out_offset) + " n " + std::to_string(r.n));
      test::WriteAll(dir_ / "in", source);
      test::WriteAll(dir_ / "out", before);
      FileHandle in(::open((dir_ / "in").c_str(), O_RDONLY));
      FileHandle out(::open((dir_ / "out").c_str(), O_RDWR));
      // Both file positions are moved away from zero first. The later checks then prove CopyRange
      // works at the given offsets and leaves the positions where they were.
      ASSERT_EQ(::lseek(in.fd(), 11, SEEK_SET), 11);
      ASSERT_EQ(::lseek(out.fd(), 17, SEEK_SET), 17);
      Use(mode);
      const RangeCopy copy = CopyRange(in.fd(), r.in_offset, out.fd(), r.out_offset, r.n);
      EXPECT_EQ(copy.end, CopyEnd::kDone);
      EXPECT_EQ(copy.copied, r.n);
      EXPECT_EQ(::lseek(in.fd(), 0, SEEK_CUR), 11);
      EXPECT_EQ(::lseek(out.fd(), 0, SEEK_CUR), 17);
      Bytes expected = before;
      // Where the copy lands past the old end, the gap reads back as zeros. The third range writes
      // at 250000 into a 200000-byte file, so bytes 200000 to 249999 are zero.
      if (expected.size() < r.out_offset + r.n) expected.resize(r.out_offset + r.n, 0);
      std::copy(source.begin() + r.in_offset, source.begin() + r.in_offset + r.n,
                expected.begin() + r.out_offset);
      EXPECT_EQ(test::ReadAll(dir_ / "out"), expected);
    }
  }
}

TEST_F(CopyRangeTest, ASourceThatEndsFirstIsReportedWithWhatWasCopied) {
  const Bytes source = Pattern(5000, 3);
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    test::WriteAll(dir_ / "in", source);
    test::WriteAll(dir_ / "out", {});
    FileHandle in(::open((dir_ / "in").c_str(), O_RDONLY));
    FileHandle out(::open((dir_ / "out").c_str(), O_RDWR));
    Use(mode);
    // The source has 5000 bytes, so starting at 1000 only 4000 of the 8000 asked for exist. The
    // copy reports kSourceEnded with 4000 copied.
    const RangeCopy copy = CopyRange(in.fd(), 1000, out.fd(), 0, 8000);
    EXPECT_EQ(copy.end, CopyEnd::kSourceEnded);
    EXPECT_EQ(copy.copied, 4000u);
    EXPECT_EQ(test::ReadAll(dir_ / "out"), Bytes(source.begin() + 1000, source.end()));
  }
}

TEST_F(CopyRangeTest, FailedReadsAndWritesAreToldApart) {
  test::WriteAll(dir_ / "in", Pattern(70000, 5));
  test::WriteAll(dir_ / "out", {});
  struct Case {
    const char* name;
    const char* in_path;
    int in_flags;
    const char* out_path;
    int out_flags;
    CopyEnd end;
    int error;
  };
  const std::string in = dir_ / "in", out = dir_ / "out";
  // Each case makes only one side fail, and the result must name which side and carry its errno.
  // Writes to /dev/full fail with ENOSPC, and reads from a directory fail with EISDIR.
  const Case cases[] = {
      {"destination opened read-only", in.c_str(), O_RDONLY, out.c_str(), O_RDONLY,
       CopyEnd::kWriteFailed, EBADF},
      {"destination full", in.c_str(), O_RDONLY, "/dev/full", O_WRONLY, CopyEnd::kWriteFailed,
       ENOSPC},
      {"source opened write-only", in.c_str(), O_WRONLY, out.c_str(), O_RDWR, CopyEnd::kReadFailed,
       EBADF},
      {"source a folder", "/", O_RDONLY, out.c_str(), O_RDWR, CopyEnd::kReadFailed, EISDIR},
  };
  for (const Mode& mode : kModes) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(mode.name) + ": " + c.name);
      FileHandle from(::open(c.in_path, c.in_flags));
      FileHandle to(::open(c.out_path, c.out_flags));
      // A case whose files cannot be opened stops here instead of testing a bad descriptor.
      ASSERT_TRUE(from && to);
      Use(mode);
      const RangeCopy copy = CopyRange(from.fd(), 0, to.fd(), 0, 70000);
      EXPECT_EQ(copy.end, c.end);
      EXPECT_EQ(copy.error, c.error);
      EXPECT_LT(copy.copied, 70000u);
    }
  }
}

// A sparse source copied into a new file: the bytes are the same, the
// holes stay holes, and a source that ends first is still reported.
TEST_F(CopyRangeTest, DataRunsLeaveTheHolesOfTheSourceUnwritten) {
  constexpr uint64_t kMiB = 1 << 20;
  const Bytes a = Pattern(5000, 7), b = Pattern(3000, 9);
  {
    FileHandle in(::open((dir_ / "in").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    // A 4 MiB file whose only data is 5000 bytes at 1 MiB and 3000 bytes at 3 MiB; everything else
    // is a hole.
    ASSERT_EQ(::ftruncate(in.fd(), 4 * kMiB), 0);
    ASSERT_EQ(::pwrite(in.fd(), a.data(), a.size(), kMiB), static_cast<ssize_t>(a.size()));
    ASSERT_EQ(::pwrite(in.fd(), b.data(), b.size(), 3 * kMiB), static_cast<ssize_t>(b.size()));
  }
  struct stat in_st;
  ASSERT_EQ(::stat((dir_ / "in").c_str(), &in_st), 0);
  // True only when the file system really kept the holes, with under 1 MiB allocated. Otherwise
  // the block count check on the copy below is skipped.
  const bool sparse_here = uint64_t(in_st.st_blocks) * 512 < kMiB;
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    test::WriteAll(dir_ / "out", {});
    FileHandle in(::open((dir_ / "in").c_str(), O_RDONLY));
    FileHandle out(::open((dir_ / "out").c_str(), O_RDWR));
    Use(mode);
    // From inside the first hole to past the end of the source.
    RangeCopy copy = CopyDataRuns(in.fd(), kMiB / 2, out.fd(), 100, 3 * kMiB);
    EXPECT_EQ(copy.end, CopyEnd::kDone);
    EXPECT_EQ(copy.copied, 3 * kMiB);
    // The trailing hole is left unwritten, so the output may end after the last data run.
    // Extending it to the full length lets the byte comparison cover the whole range.
    ASSERT_EQ(::ftruncate(out.fd(), 100 + 3 * kMiB), 0);
    Bytes expected(100 + 3 * kMiB, 0);
    std::copy(a.begin(), a.end(), expected.begin() + 100 + kMiB / 2);
    std::copy(b.begin(), b.end(), expected.begin() + 100 + 5 * kMiB / 2);
    EXPECT_EQ(test::ReadAll(dir_ / "out"), expected);
    struct stat out_st;
    ASSERT_EQ(::fstat(out.fd(), &out_st), 0);
    if (sparse_here) {
      EXPECT_LT(uint64_t(out_st.st_blocks) * 512, kMiB);
    }
    // Only 1 MiB of the 4 MiB source lies past 3 MiB, so asking for 2 MiB must report
    // kSourceEnded.
    copy = CopyDataRuns(in.fd(), 3 * kMiB, out.fd(), 0, 2 * kMiB);
    EXPECT_EQ(copy.end, CopyEnd::kSourceEnded);
  }
}

}  // namespace
}  // namespace dravo
