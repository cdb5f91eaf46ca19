// The tree on its own, over a stub image: what entries count on the image
// that owns them. Linked without the engine, so it also keeps the tree
// buildable below it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/errors.h"
#include "support/fixtures.h"
#include "tree/directory.h"
#include "tree/image_context.h"

namespace dravo {
namespace {

// An ImageContext that holds no data: every read fails with kNoImageOpen, while space, the
// modified flag and background work are only counted, so tests can see what the tree does to the
// image that owns it.
class StubImage : public ImageContext {
 public:
  StubImage() : ImageContext(100000) {}
  int ReadSectorsToBuffer(uint32_t, uint32_t, std::vector<uint8_t>&) override {
    return kNoImageOpen;
  }
  DravoFile* ImageFile() const override { return nullptr; }
  int AddBytes(uint64_t bytes, bool add) override {
    // Bytes round up to whole 2048-byte sectors: 0 gives 0, 1 gives 1, 2049 gives 2 and 5000 gives
    // 3.
    const auto sectors = static_cast<int64_t>((bytes + 2047) / 2048);
    return AddSectors(add ? sectors : -sectors);
  }
  int AddSectors(int64_t count) override {
    const int64_t next = int64_t{total_sectors} + count;
    // A change that would drop below zero or go past `limit` fails and leaves the total unchanged.
    if (next < 0 || next > limit) return kNoSpace;
    total_sectors = static_cast<uint32_t>(next);
    return kOk;
  }
  void SetModified(bool value) override { modified = value; }
  void BeginBackgroundWork() override { ++background; }
  void EndBackgroundWork() override { --background; }

  int64_t limit = 100000;
  bool modified = false;
  // Begin increments and End decrements, so 0 after a test means every start was matched by an
  // end.
  int background = 0;
};

class TreeOnStub : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(root_.InitEmpty(), kOk);
    // Clears the flag that InitEmpty may have set, so `modified` reflects only what the test does.
    image_.SetModified(false);
  }
  StubImage image_;
  // Declared after image_, so it is built after the stub image and destroyed before it.
  DravoISONodeTree root_{&image_, nullptr, "ROOT"};
  test::TempDir tmp_;
};

TEST_F(TreeOnStub, LocalFilesCountTheirSectorsUntilRemoved) {
  struct Case {
    size_t bytes;
    uint32_t sectors;
  } cases[] = {{0, 0}, {1, 1}, {2048, 1}, {2049, 2}, {5000, 3}};
  for (const Case& c : cases) {
    const std::string name = "F" + std::to_string(c.bytes);
    test::WriteText(tmp_ / name, std::string(c.bytes, 'x'));
    // Measured again for each case, because the previous case's removal should have restored the
    // total.
    const uint32_t before = image_.total_sectors;
    image_.SetModified(false);
    DravoISONodeObject* entry = nullptr;
    ASSERT_EQ(root_.AddPath(tmp_ / name, &entry), kOk) << name;
    EXPECT_EQ(image_.total_sectors - before, c.sectors) << name;
    EXPECT_TRUE(image_.modified) << name;
    ASSERT_EQ(root_.RemoveChild(entry), kOk) << name;
    EXPECT_EQ(image_.total_sectors, before) << name;
  }
  EXPECT_EQ(image_.background, 0);
}

TEST_F(TreeOnStub, AFolderThatDoesNotFitLeavesNothingAdded) {
  std::filesystem::create_directories(tmp_ / "big/sub");
  test::WriteText(tmp_ / "big/a.txt", std::string(4096, 'a'));
  test::WriteText(tmp_ / "big/sub/b.txt", std::string(8192, 'b'));
  const uint32_t before = image_.total_sectors;
  // The two files alone need 2 + 4 sectors, more than the 3 allowed, so the add has to fail
  // partway through.
  image_.limit = before + 3;
  EXPECT_NE(root_.AddPath(tmp_ / "big"), kOk);
  EXPECT_TRUE(root_.children().empty());
  EXPECT_FALSE(root_.HasChild("big"));
  // Raising the limit again shows that the failed attempt left no stale entry blocking the same
  // folder.
  image_.limit = 100000;
  ASSERT_EQ(root_.AddPath(tmp_ / "big"), kOk);
  EXPECT_TRUE(root_.HasChild("big"));
}

}  // namespace
}  // namespace dravo
