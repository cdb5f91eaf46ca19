// Images on block devices (a loop device standing in for a USB stick or a
// disc read as a file): their size is the device's, not the 0 of st_size,
// so reading, converting and burning take the whole image.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/fixtures.h"

namespace dravo {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::Quote;

using Result = test::CliResult;
// No drives of this machine or of the environment take part.
Result Cli(const std::string& args) {
  return test::RunCli(args, "DRAVO_DEVICE_NODES= DRAVO_VIRTUAL_DRIVES= ");
}

// A loop device over a file, detached when it goes; empty where none can
// be set up (not root, no loop support).
class LoopDevice {
 public:
  explicit LoopDevice(const std::string& file) {
    int status = 0;
    std::string dev =
        test::Capture("losetup -f --show -r " + Quote(file) + " 2>/dev/null", &status);
    if (status == 0 && !dev.empty() && dev.back() == '\n') dev.pop_back();
    if (status == 0) path_ = dev;
  }
  ~LoopDevice() {
    if (!path_.empty()) test::Run("losetup -d " + Quote(path_));
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(CliBlockDevice, ImagesOnDevicesAreReadWhole) {
  test::TempDir dir;
  fs::create_directory(dir / "src");
  Bytes big(3 << 20);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 13 + i / 2048);
  test::WriteAll(dir / "src/big.dat", big);
  test::WriteText(dir / "src/a.txt", "alpha");
  const std::string iso = dir / "dev.iso";
  ASSERT_EQ(test::Run("genisoimage -quiet -R -J -o " + Quote(iso) + " " + Quote(dir / "src") +
                      " >/dev/null 2>&1"),
            0);
  const Bytes image = test::ReadAll(iso);
  LoopDevice loop(iso);
  if (loop.path().empty()) GTEST_SKIP() << "no loop device here";
  const std::string dev = loop.path();

  Result info = Cli("info " + Quote(dev));
  EXPECT_EQ(info.status, 0) << info.out;
  Result extract = Cli("extract " + Quote(dev) + " -o " + Quote(dir / "x"));
  ASSERT_EQ(extract.status, 0) << extract.out;
  EXPECT_EQ(test::ReadAll(dir / "x/big.dat"), big);

  // Conversions copy every sector of the device.
  ASSERT_EQ(Cli("convert any2iso " + Quote(dev) + " " + Quote(dir / "copy.iso")).status, 0);
  EXPECT_EQ(test::ReadAll(dir / "copy.iso"), image);
  ASSERT_EQ(Cli("convert any2bin " + Quote(dev) + " " + Quote(dir / "copy.bin")).status, 0);
  EXPECT_EQ(fs::file_size(dir / "copy.bin"), image.size() / 2048 * 2352);
  ASSERT_EQ(
      Cli("convert bin2iso " + Quote(dir / "copy.bin") + " " + Quote(dir / "back.iso")).status, 0);
  EXPECT_EQ(test::ReadAll(dir / "back.iso"), image);

  // A Save As of the unchanged image copies the device's whole size; a
  // link named .iso takes the copying path.
  fs::create_symlink(dev, dir / "link.iso");
  for (const std::string& from : {dev, dir / "link.iso"}) {
    SCOPED_TRACE(from);
    ASSERT_EQ(Cli("edit " + Quote(from) + " --save-as " + Quote(dir / "saved.iso")).status, 0);
    EXPECT_EQ(Cli("extract " + Quote(dir / "saved.iso") + " -o " + Quote(dir / "s")).status, 0);
    EXPECT_EQ(test::ReadAll(dir / "s/big.dat"), big);
    fs::remove_all(dir / "s");
  }

  // Burning the device to a virtual blank writes the whole image.
  ASSERT_EQ(Cli("vdisc create " + Quote(dir / "blank.disc") + " --blank cd-r").status, 0);
  Result burn = Cli("burn virtual:" + Quote(dir / "blank.disc") + " " + Quote(dev));
  ASSERT_EQ(burn.status, 0) << burn.out;
  ASSERT_EQ(
      Cli("vdisc extract " + Quote(dir / "blank.disc") + " " + Quote(dir / "burnt.iso")).status, 0);
  const Bytes burnt = test::ReadAll(dir / "burnt.iso");
  ASSERT_GE(burnt.size(), image.size());
  EXPECT_TRUE(std::equal(image.begin(), image.end(), burnt.begin()));
}

}  // namespace
}  // namespace dravo
