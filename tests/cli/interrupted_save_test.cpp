// In-place saves that change the length of the volume descriptor set,
// killed at each of their writes: the image must then read as the old one
// or the new one, never a mix, and its ISO 9660 hierarchy, read on its own,
// must be whole too.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "support/fixtures.h"

namespace dravo {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::Quote;

using test::Cli;

std::string Digest(const Bytes& b) {
  return std::to_string(std::hash<std::string>()(std::string(b.begin(), b.end())));
}

// What a reader sees of an image: the listing, the Joliet flag, the boot
// image and every file's bytes (exit statuses included, so a broken image
// shows).
std::string View(const std::string& image, const test::TempDir& dir) {
  const std::string cli = Quote(Cli());
  int status = 0;
  std::string view = test::Capture(cli + " ls -R " + Quote(image) + " 2>&1", &status);
  view += "ls exit " + std::to_string(status) + "\n";
  std::string info = test::Capture(cli + " info --json " + Quote(image) + " 2>&1", &status);
  view += info.find("\"joliet\": true") != std::string::npos ? "joliet\n" : "no joliet\n";
  view += "info exit " + std::to_string(status) + "\n";
  const std::string boot = dir / "boot.out";
  fs::remove(boot);
  status = test::Run(cli + " boot-export " + Quote(image) + " " + Quote(boot) + " 2>/dev/null");
  view += "boot " + std::to_string(status) + " " +
          (status == 0 ? Digest(test::ReadAll(boot)) : std::string("-")) + "\n";
  const std::string out = dir / "x";
  fs::remove_all(out);
  status = test::Run(cli + " extract " + Quote(image) + " -o " + Quote(out) + " 2>/dev/null");
  view += "extract exit " + std::to_string(status) + "\n";
  if (fs::exists(out))
    for (const auto& e : fs::recursive_directory_iterator(out))
      if (e.is_regular_file())
        view += fs::relative(e.path(), out).string() + " " + Digest(test::ReadAll(e.path())) + "\n";
  return view;
}

// LeakSanitizer cannot run under ptrace; sanitizer builds skip the leak
// check of the traced runs.
const std::string kUnderTrace = "ASAN_OPTIONS=detect_leaks=0 ";

// The calls of system call `call` a command makes.
int CountCalls(const std::string& call, const std::string& command, const test::TempDir& dir) {
  const std::string log = dir / "strace.log";
  if (test::Run(kUnderTrace + "strace -f -qq -e trace=" + call + " -o " + Quote(log) + " " +
                command + " >/dev/null 2>&1") != 0)
    return -1;
  std::istringstream lines(test::Capture("cat " + Quote(log)));
  int count = 0;
  for (std::string line; std::getline(lines, line);)
    if (line.find(call + "(") != std::string::npos) ++count;
  return count;
}

TEST(InterruptedSave, DescriptorSetChangingLengthReadsOldOrNewAfterEveryWrite) {
  if (!test::HaveTool("strace")) GTEST_SKIP() << "strace is not installed";
  test::TempDir dir;
  const std::string src = dir / "src";
  fs::create_directories(src + "/folder");
  test::WriteText(src + "/folder/a.txt", std::string(5000, 'a'));
  test::WriteText(src + "/b.txt", "bee");
  test::WriteText(dir / "added.txt", std::string(3000, 'n'));
  Bytes floppy(1474560);
  for (size_t i = 0; i < floppy.size(); ++i) floppy[i] = static_cast<uint8_t>(i * 13);
  test::WriteAll(dir / "boot.img", floppy);
  const std::string boot_src = dir / "boot-src";
  fs::copy(src, boot_src, fs::copy_options::recursive);
  test::WriteAll(boot_src + "/boot.img", floppy);
  auto make = [&](const std::string& name, const std::string& options) {
    const std::string image = dir / name;
    const std::string from = options.find("-b ") != std::string::npos ? boot_src : src;
    EXPECT_EQ(
        test::Run("genisoimage -quiet " + options + " -o " + Quote(image) + " " + Quote(from)), 0);
    return image;
  };
  const std::string added = Quote(dir / "added.txt");
  struct Case {
    std::string image;
    std::string edit;
  } cases[] = {
      {make("joliet.iso", "-J -R"), "--joliet off --add " + added},
      {make("plain.iso", "-R"), "--joliet on --add " + added},
      {make("booted.iso", "-J -R -b boot.img -c boot.cat"), "--boot-clear --add " + added},
      {make("unbooted.iso", "-J -R"), "--boot-load " + Quote(dir / "boot.img") + " --add " + added},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image + " " + c.edit);
    const std::string work = dir / "work.iso";
    const std::string command = Quote(Cli()) + " edit " + Quote(work) + " " + c.edit + " --save";
    const std::string old_view = View(c.image, dir);
    fs::copy_file(c.image, work, fs::copy_options::overwrite_existing);
    const int writes = CountCalls("write", command, dir);
    const int pwrites = CountCalls("pwrite64", command, dir);
    ASSERT_GT(writes + pwrites, 3);
    const std::string new_view = View(work, dir);
    ASSERT_NE(old_view, new_view);
    // The ISO 9660 hierarchy as a reader without Joliet sees it, on its own
    // (while the set switches it may be the new one under the old Joliet).
    auto primary = [&](const std::string& image) {
      return test::Capture("isoinfo -f -i " + Quote(image) + " 2>&1");
    };
    fs::copy_file(c.image, dir / "old.iso", fs::copy_options::overwrite_existing);
    const std::string old_primary = primary(dir / "old.iso"), new_primary = primary(work);
    // Killed anywhere, the image reads whole as the old one or the new one.
    // The process is killed at the n-th write (plain or positioned) it makes.
    for (const auto& [call, count] : {std::pair{"write", writes}, std::pair{"pwrite64", pwrites}})
      for (int n = 1; n <= count; ++n) {
        SCOPED_TRACE(std::string("killed at ") + call + " " + std::to_string(n));
        fs::copy_file(c.image, work, fs::copy_options::overwrite_existing);
        test::Run(kUnderTrace + "strace -f -qq -o /dev/null -e trace=" + std::string(call) +
                  " -e inject=" + call + ":signal=SIGKILL:when=" + std::to_string(n) + " " +
                  command + " >/dev/null 2>&1");
        const std::string view = View(work, dir);
        const std::string listed = primary(work);
        EXPECT_TRUE(listed == old_primary || listed == new_primary) << listed;
        if (view != old_view) {
          ASSERT_EQ(view, new_view);
        }
      }
  }
}

// Saves that run out of room (a file size limit stands in for a full disk:
// writes past it fail with EFBIG): 24 with the file named, and the target as
// it was: an in-place save's file cut back to its old length and reading as
// before (free sectors inside it may hold what the save had written), the
// source of a Save As untouched and no temporary file left.
TEST(InterruptedSave, FullDiskLeavesTheTargetAsItWas) {
  test::TempDir dir;
  const std::string iso = test::MakeSampleIso(dir);
  test::WriteAll(dir / "raw.bin", test::MakeRawImage(test::ReadAll(iso), test::RawMode::kMode1));
  Bytes big(1 << 20);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 31 + i / 509);
  test::WriteAll(dir / "big.dat", big);
  struct Case {
    std::string image;
    std::string save;
    std::string written;
  } cases[] = {
      {iso, "--save", iso},
      {dir / "raw.bin", "--save", dir / "raw.bin"},
      {iso, "--save-as " + Quote(dir / "out.iso"), dir / "out.iso"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image + " " + c.save);
    const Bytes before = test::ReadAll(c.image);
    const std::string view = View(c.image, dir);
    const uint64_t limit_kib = before.size() / 1024 + 64;
    int status = 0;
    const std::string err = test::Capture(
        "trap '' XFSZ; ulimit -f " + std::to_string(limit_kib) + "; " + Quote(Cli()) + " edit " +
            Quote(c.image) + " --add " + Quote(dir / "big.dat") + " " + c.save + " 2>&1",
        &status);
    EXPECT_EQ(status, 24) << err;
    EXPECT_NE(err.find(c.written + ": File too large"), std::string::npos) << err;
    if (c.written == c.image)
      EXPECT_EQ(fs::file_size(c.image), before.size());
    else
      EXPECT_EQ(test::ReadAll(c.image), before);
    EXPECT_EQ(View(c.image, dir), view);
    EXPECT_FALSE(fs::exists(dir / "out.iso"));
    for (const auto& e : fs::directory_iterator(dir.path()))
      EXPECT_EQ(e.path().filename().string().find(".dravo-"), std::string::npos) << e.path();
  }
}

}  // namespace
}  // namespace dravo
