#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <cerrno>
#include <string>

#include "base/file_io.h"
#include "support/fixtures.h"
#include "support/write_back_log.h"

namespace dravo {
namespace {

using test::Bytes;
using test::TempDir;
using test::WriteBackCall;
using test::WriteBackLog;

constexpr uint64_t kMiB = 1 << 20;

Bytes Pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 13 + i / 4099);
  return b;
}

// A file written front to back: each stretch is started once it is
// written, while the file is still growing, and only that stretch.
TEST(WriteBehind, FrontToBackStartsEachStretchAsTheFileGrows) {
  TempDir dir;
  FileHandle out(::open((dir / "out").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644));
  ASSERT_TRUE(out);
  const Bytes piece = Pattern(256 * 1024);
  WriteBackLog log;
  WriteBehind behind(out.fd(), kMiB);
  uint64_t end = 0;
  for (int i = 0; i < 22; ++i) {  // 5.5 MiB
    ASSERT_TRUE(WriteAllTo(out.fd(), piece.data(), piece.size()));
    end += piece.size();
    behind.WrittenTo(end);
  }
  const std::vector<WriteBackCall> calls = log.calls();
  ASSERT_EQ(calls.size(), 5u);
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(calls[i].offset, static_cast<off_t>(i * kMiB));
    EXPECT_EQ(calls[i].bytes, static_cast<off_t>(kMiB));
    EXPECT_EQ(calls[i].size_then, static_cast<off_t>((i + 1) * kMiB));
  }
}

// A file written here and there (directories after file data, descriptors
// last): every stretch of bytes written starts whatever of the file waits.
TEST(WriteBehind, ScatteredWritesStartTheWholeFile) {
  TempDir dir;
  FileHandle out(::open((dir / "out").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644));
  ASSERT_TRUE(out);
  const Bytes piece = Pattern(256 * 1024);
  WriteBackLog log;
  WriteBehind behind(out.fd(), kMiB);
  for (int i = 11; i >= 0; --i) {  // 3 MiB, back to front
    ASSERT_EQ(WriteAt(out, piece.data(), piece.size(), i * piece.size()), piece.size());
    behind.Wrote(piece.size());
  }
  const std::vector<WriteBackCall> calls = log.calls();
  ASSERT_EQ(calls.size(), 3u);
  for (const WriteBackCall& c : calls) {
    EXPECT_EQ(c.offset, 0);
    EXPECT_EQ(c.bytes, 0);  // to the end
    EXPECT_EQ(c.size_then, static_cast<off_t>(3 * kMiB));
  }
}

// A descriptor that takes no write-back (a pipe) is asked once, then left
// alone; nothing fails because of it.
TEST(WriteBehind, APipeIsAskedOnce) {
  for (const bool scattered : {false, true}) {
    SCOPED_TRACE(scattered);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    FileHandle reader(ends[0]), writer(ends[1]);
    WriteBackLog log;
    WriteBehind behind(writer.fd(), 4);
    for (uint64_t end = 8; end <= 64; end += 8) scattered ? behind.Wrote(8) : behind.WrittenTo(end);
    EXPECT_EQ(log.calls().size(), 1u);
    EXPECT_EQ(behind.fd(), -1);
  }
}

ssize_t Refuses(int, off_t*, int, off_t*, size_t, unsigned) {
  errno = EXDEV;
  return -1;
}

// Copies given a WriteBehind start the output's write-back while they go,
// in the kernel and through the buffer, and still copy every byte.
TEST(WriteBehind, CopiesStartWriteBackAsTheyGo) {
  TempDir dir;
  const uint64_t size = 20 * kMiB;
  test::WriteAll(dir / "in", Pattern(size));
  struct Case {
    const char* name;
    KernelCopyFn kernel;
    bool whole_file;
  };
  const Case cases[] = {{"CopyRange, kernel", nullptr, false},
                        {"CopyRange, buffered", &Refuses, false},
                        {"CopyFileContents", nullptr, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileHandle in(::open((dir / "in").c_str(), O_RDONLY));
    FileHandle out(::open((dir / "out").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644));
    ASSERT_TRUE(in && out);
    SetKernelCopyForTesting(c.kernel);
    WriteBackLog log;
    WriteBehind behind(out.fd());
    if (c.whole_file) {
      EXPECT_TRUE(CopyFileContents(in.fd(), out.fd(), &behind));
    } else {
      const RangeCopy copy = CopyRange(in.fd(), 0, out.fd(), 0, size, &behind);
      EXPECT_EQ(copy.end, CopyEnd::kDone);
      EXPECT_EQ(copy.copied, size);
    }
    SetKernelCopyForTesting(nullptr);
    const std::vector<WriteBackCall> calls = log.calls();
    ASSERT_EQ(calls.size(), size / WriteBehind::kStretch);
    EXPECT_EQ(calls[0].size_then, static_cast<off_t>(WriteBehind::kStretch));
    EXPECT_EQ(test::ReadAll(dir / "out"), test::ReadAll(dir / "in"));
  }
}

}  // namespace
}  // namespace dravo
