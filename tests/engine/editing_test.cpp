#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "engine/control.h"
#include "engine/editing.h"
#include "support/fixtures.h"
#include "tree/directory.h"

namespace dravo {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

class Editing : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(c_.NewImage(), 0); }
  std::string Local(const std::string& name, const std::string& text = "x") {
    test::WriteText(tmp_ / name, text);
    return tmp_ / name;
  }
  DravoISONodeTree& root() { return *c_.root; }
  std::vector<std::string> Names(DravoISONodeTree& dir) {
    std::vector<std::string> out;
    for (auto* e : dir.children()) out.push_back(e->name());
    return out;
  }
  TempDir tmp_;
  DravoISOControl c_;
};

TEST_F(Editing, AddStopsAtTheFirstClash) {
  ASSERT_TRUE(AddLocalPaths(root(), {Local("A.TXT")}).ok());
  fs::create_directory(tmp_ / "other");
  test::WriteText(tmp_ / "other/a.txt", "");
  EditResult r = AddLocalPaths(root(), {tmp_ / "other/a.txt"});
  EXPECT_EQ(r.code, kAlreadyExists);
  EXPECT_EQ(r.message, "a.txt has already been existed!");
  r = AddLocalPaths(root(), {Local("one"), tmp_ / "other/a.txt", Local("three")});
  EXPECT_EQ(r.code, kAlreadyExists);
  EXPECT_EQ(Names(root()), (std::vector<std::string>{"A.TXT", "one"}));
  EXPECT_EQ(AddLocalPaths(root(), {tmp_ / "missing"}).code, kCantLoadFile);
}

TEST_F(Editing, OneByteFileCountsOneSectorAndTwoRecords) {
  const uint32_t total = c_.total_sectors;
  const uint32_t iso = root().iso_dir_bytes(), joliet = root().joliet_dir_bytes();
  ASSERT_TRUE(AddLocalPaths(root(), {Local("b.txt")}).ok());
  EXPECT_EQ(c_.total_sectors, total + 1);
  EXPECT_EQ(root().iso_dir_bytes(), iso + DravoISONodeTree::IsoRecordSize(5));
  EXPECT_EQ(root().joliet_dir_bytes(), joliet + DravoISONodeTree::JolietRecordSize(5));
}

TEST_F(Editing, RenameRules) {
  ASSERT_TRUE(AddLocalPaths(root(), {Local("File.txt"), Local("other.txt")}).ok());
  DravoISONodeObject* f = FindEntry(root(), "/File.txt");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(RenameEntry(*f, "FILE.TXT").code, kAlreadyExists);  // case only: refused
  EXPECT_EQ(RenameEntry(*f, "OTHER.txt").message, "OTHER.txt has already been existed!");
  EXPECT_EQ(RenameEntry(*f, "").message, "Name can not empty!");
  EXPECT_TRUE(RenameEntry(*f, "renamed.txt").ok());
  EXPECT_EQ(f->name(), "renamed.txt");
  EXPECT_TRUE(RenameEntry(root(), "VOLUME").ok());
  EXPECT_EQ(c_.volume_label, "VOLUME");
  EXPECT_EQ(FindEntry(root(), "/RENAMED.TXT"), f);  // lookups ignore case as a fallback
}

TEST_F(Editing, MovingAFolderKeepsItsImageData) {
  TempDir dir;
  fs::create_directories(dir / "src/from/inner");
  fs::create_directories(dir / "src/to");
  test::WriteText(dir / "src/from/inner/data.bin", std::string(5000, 'd'));
  ASSERT_EQ(test::Run("genisoimage -quiet -J -R -o " + test::Quote(dir / "m.iso") + " " +
                      test::Quote(dir / "src")),
            0);
  DravoISOControl c;
  ASSERT_EQ(c.OpenImage(dir / "m.iso"), 0);
  DravoISONodeObject* from = FindEntry(*c.root, "/from");
  auto* to = static_cast<DravoISONodeTree*>(FindEntry(*c.root, "/to"));
  ASSERT_TRUE(from && to);
  ASSERT_TRUE(PasteEntries(*to, {from}, true).ok());
  DravoISONodeObject* moved = FindEntry(*c.root, "/to/from/inner/data.bin");
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(FindEntry(*c.root, "/from"), nullptr);
  // The removed folder is released on another thread: wait for its
  // reference to go.
  SectorExtent e{};
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(c.sector_map.Lookup(moved->extent(), &e));
    if (e.refs == 1) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(e.used);
  EXPECT_EQ(e.refs, 1u);
  ASSERT_EQ(c.SaveImageAs(dir / "moved.iso", nullptr, nullptr), 0);
  DravoISOControl back;
  ASSERT_EQ(back.OpenImage(dir / "moved.iso"), 0);
  fs::create_directory(dir / "x");
  ASSERT_EQ(back.root->Extract(dir / "x", false, nullptr, nullptr), 0);
  EXPECT_EQ(test::ReadAll(dir / "x/to/from/inner/data.bin").size(), 5000u);
  // Pasting where the name exists stops with the clash.
  auto* again = static_cast<DravoISONodeTree*>(FindEntry(*back.root, "/to"));
  EXPECT_EQ(PasteEntries(*again, {FindEntry(*back.root, "/to/from")}, false).code, kAlreadyExists);
}

}  // namespace
}  // namespace dravo
