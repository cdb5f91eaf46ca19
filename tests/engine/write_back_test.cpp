// Saves start the write-back of their output while they write it, so the
// flush that makes it durable (before it is named, or before the
// descriptors switch in place) finds little left.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/control.h"
#include "engine/editing.h"
#include "support/fixtures.h"
#include "support/write_back_log.h"
#include "tree/directory.h"
#include "tree_compare.h"

namespace dravo {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::Quote;
using test::TempDir;
using test::WriteBackCall;
using test::WriteBackLog;

constexpr size_t kMiB = 1 << 20;

Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7 + i / 4093);
  return b;
}

size_t Entries(const test::Listing& listing) {
  size_t n = 0;
  for (const auto& [folder, entries] : listing) n += entries.size();
  return n;
}

off_t SizeOf(const std::string& path) {
  std::error_code error;
  return static_cast<off_t>(fs::file_size(path, error));
}

// Write-back started on `path` (a temporary file beside it when `beside`)
// before the file had its final size: during the writes, not at the end.
void ExpectStartedWhileWriting(const WriteBackLog& log, const std::string& path, bool beside) {
  const std::string real = fs::canonical(path).string();
  std::vector<WriteBackCall> calls;
  for (const WriteBackCall& c : log.calls())
    if (beside ? c.path.rfind(real + ".dravo-", 0) == 0 : c.path == real) calls.push_back(c);
  ASSERT_GE(calls.size(), 2u);
  EXPECT_LT(calls.front().size_then, SizeOf(path));
}

// A build, a Save As of the unchanged image (a copy), and a save in place
// that adds a large file: each starts write-back while it writes, and the
// image holds what it should.
TEST(WriteBack, StartsWhileSavesWrite) {
  TempDir dir;
  fs::create_directories(dir / "src/sub");
  for (int i = 0; i < 3; ++i)
    test::WriteAll(dir / ("src/sub/f" + std::to_string(i)),
                   Pattern(8 * kMiB + 1000 * i, static_cast<uint8_t>(i)));
  test::WriteAll(dir / "added", Pattern(17 * kMiB, 9));
  const std::string built = dir / "built.iso";
  {
    DravoISOControl c;
    ASSERT_EQ(c.NewImage(), 0);
    ASSERT_EQ(c.root->AddPath(dir / "src"), 0);
    WriteBackLog log;
    ASSERT_EQ(c.SaveImageAs(built, nullptr, nullptr), 0);
    ExpectStartedWhileWriting(log, built, true);
  }
  DravoISOControl opened;
  ASSERT_EQ(opened.OpenImage(built), 0);
  const test::Listing listing = test::ListTree(opened);
  {
    WriteBackLog log;
    ASSERT_EQ(opened.SaveImageAs(dir / "copy.iso", nullptr, nullptr), 0);
    ExpectStartedWhileWriting(log, dir / "copy.iso", true);
    EXPECT_EQ(test::ReadAll(dir / "copy.iso"), test::ReadAll(built));
  }
  {
    ASSERT_TRUE(AddLocalPaths(*opened.root, {dir / "added"}).ok());
    WriteBackLog log;
    ASSERT_EQ(opened.SaveImage(nullptr, nullptr), 0);
    ExpectStartedWhileWriting(log, built, false);
  }
  DravoISOControl back;
  ASSERT_EQ(back.OpenImage(built), 0);
  fs::create_directory(dir / "x");
  ASSERT_EQ(back.root->Extract(dir / "x", ExistingFiles::kSkip, nullptr, nullptr), 0);
  EXPECT_EQ(test::ReadAll(dir / "x/added"), test::ReadAll(dir / "added"));
  for (int i = 0; i < 3; ++i) {
    const std::string name = "src/sub/f" + std::to_string(i);
    EXPECT_EQ(test::ReadAll(dir / ("x/" + name)), test::ReadAll(dir / name));
  }
  EXPECT_EQ(test::Run("isoinfo -l -i " + Quote(built) + " >/dev/null"), 0);
  EXPECT_EQ(Entries(test::ListTree(back)), Entries(listing) + 1);
}

}  // namespace
}  // namespace dravo
