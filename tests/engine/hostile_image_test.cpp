// Images no mastering tool would write: each must open (or fail) with a
// clear code, quickly, within bounded memory, and never write outside the
// extraction folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "engine/control.h"
#include "support/mini_iso.h"
#include "tree/directory.h"

namespace dravo {
namespace {

using test::MiniIso;
using test::RecordFields;
using test::TempDir;

RecordFields File(const std::string& id, uint32_t extent, uint32_t length) {
  return RecordFields{id, extent, length, false};
}
RecordFields Dir(const std::string& id, uint32_t extent, uint32_t length = 2048) {
  return RecordFields{id, extent, length, true};
}

std::vector<std::string> Names(const DravoISONodeTree* dir) {
  std::vector<std::string> names;
  for (const DravoISONodeObject* c : dir->children()) names.push_back(c->name());
  return names;
}

int Open(MiniIso& iso, const TempDir& dir, DravoISOControl& control) {
  iso.Save(dir / "x.iso");
  return control.OpenImage(dir / "x.iso");
}

TEST(HostileImage, CyclesAreSkipped) {
  TempDir dir;
  MiniIso iso;
  const uint32_t data = iso.AddData("payload");
  const uint32_t root = iso.NewSector();
  const uint32_t sub = iso.NewSector();
  // SUB holds a record pointing back at the root, and one at itself.
  iso.WriteDirectory(sub, {Dir("UP", root), Dir("SELF", sub), File("F.TXT;1", data, 7)}, root);
  iso.WriteDirectory(root, {Dir("SUB", sub), Dir("ROOT", root), File("A.TXT;1", data, 7)}, root);
  iso.SetRoot(root, 2048);
  DravoISOControl control;
  ASSERT_EQ(Open(iso, dir, control), 0);
  EXPECT_EQ(Names(control.root.get()), (std::vector<std::string>{"SUB", "A.TXT"}));
  auto* s = static_cast<DravoISONodeTree*>(control.root->children()[0]);
  EXPECT_EQ(Names(s), (std::vector<std::string>{"F.TXT"}));
}

TEST(HostileImage, NestingBeyondTheLimitIsCutWithoutRecursion) {
  TempDir dir;
  MiniIso iso;
  const size_t levels = 1100;
  std::vector<uint32_t> sectors;
  for (size_t i = 0; i <= levels; ++i) sectors.push_back(iso.NewSector());
  for (size_t i = 0; i <= levels; ++i) {
    std::vector<RecordFields> children;
    if (i < levels) children.push_back(Dir("D", sectors[i + 1]));
    iso.WriteDirectory(sectors[i], children, i ? sectors[i - 1] : sectors[0]);
  }
  iso.SetRoot(sectors[0], 2048);
  DravoISOControl control;
  ASSERT_EQ(Open(iso, dir, control), 0);
  size_t depth = 0;
  for (const DravoISONodeTree* d = control.root.get(); !d->children().empty(); ++depth)
    d = static_cast<const DravoISONodeTree*>(d->children()[0]);
  EXPECT_EQ(depth, DravoISONodeTree::kMaxDepth - 1);
}

TEST(HostileImage, ExtentsPastTheEndFailWithReadError) {
  TempDir dir;
  {
    MiniIso iso;
    iso.SetRoot(100000, 0x7FFFF800);  // 2 GiB directory far past the end
    DravoISOControl control;
    EXPECT_EQ(Open(iso, dir, control), kReadFailed);
    EXPECT_FALSE(control.IsImageOpen());
  }
  MiniIso iso;
  const uint32_t root = iso.NewSector();
  iso.WriteDirectory(root, {Dir("FAR", 200000, 0xFFFFF800), File("HUGE.BIN;1", 50, 0xFFFFFFFF)},
                     root);
  iso.SetRoot(root, 2048);
  DravoISOControl control;
  ASSERT_EQ(Open(iso, dir, control), 0);
  EXPECT_EQ(Names(control.root.get()), (std::vector<std::string>{"HUGE.BIN"}));
  // Extracting the 4 GiB file stops at the first chunk the file lacks.
  EXPECT_EQ(control.root->children()[0]->Extract(dir.path(), false, nullptr, nullptr), kReadFailed);
}

TEST(HostileImage, BadRecordsAreSkippedAndNamesKept) {
  TempDir dir;
  MiniIso iso;
  const uint32_t data = iso.AddData("x");
  const uint32_t root = iso.NewSector();
  RecordFields long_id = File("LONGID;1", data, 1);
  long_id.id_length = 200;  // runs past its 42-byte record
  RecordFields short_rec = File("S", data, 1);
  short_rec.record_length = 20;
  iso.WriteDirectory(
      root,
      {long_id, short_rec, File("OK.TXT;1", data, 1), File(std::string("A\0B", 3), data, 1),
       File("..", data, 1), File("A/B", data, 1), File(";1", data, 1)},
      root);
  iso.SetRoot(root, 2048);
  DravoISOControl control;
  ASSERT_EQ(Open(iso, dir, control), 0);
  EXPECT_EQ(Names(control.root.get()),
            (std::vector<std::string>{"OK.TXT", std::string("A\0B", 3), "..", "A/B", ""}));
}

TEST(HostileImage, SharedDirectoriesCannotMultiplyTheTree) {
  TempDir dir;
  MiniIso iso;
  // Ten levels, each directory holding 40 records of the next one: 40^10
  // entries if every reference were loaded.
  const int levels = 10, fan = 40;
  std::vector<uint32_t> sectors;
  for (int i = 0; i <= levels; ++i) sectors.push_back(iso.NewSector());
  for (int i = 0; i <= levels; ++i) {
    std::vector<RecordFields> children;
    for (int k = 0; i < levels && k < fan; ++k)
      children.push_back(Dir("D" + std::to_string(k), sectors[i + 1]));
    iso.WriteDirectory(sectors[i], children, sectors[0]);
  }
  iso.SetRoot(sectors[0], 2048);
  const auto start = std::chrono::steady_clock::now();
  DravoISOControl control;
  ASSERT_EQ(Open(iso, dir, control), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  size_t entries = 0;
  std::vector<const DravoISONodeTree*> todo{control.root.get()};
  while (!todo.empty()) {
    const DravoISONodeTree* d = todo.back();
    todo.pop_back();
    for (const DravoISONodeObject* c : d->children()) {
      ++entries;
      if (c->IsDirectory()) todo.push_back(static_cast<const DravoISONodeTree*>(c));
    }
  }
  EXPECT_LE(entries, iso.bytes().size() / 34 + 1024);
}

TEST(HostileImage, DirectoryWalkRules) {
  TempDir dir;
  MiniIso iso;
  const uint32_t data = iso.AddData("y");
  // A two-sector directory: the first sector ends early (zero length byte),
  // the walk goes on in the second.
  const uint32_t root = iso.NewSector();
  iso.NewSector();
  iso.WriteDirectory(root, {File("ONE.TXT;1", data, 1)}, root, 2);
  test::Bytes rec = test::DirectoryRecord(File("TWO.TXT;1", data, 1));
  std::copy(rec.begin(), rec.end(), iso.bytes().begin() + (root + 1) * 2048);
  iso.SetRoot(root, 4096);
  // A subdirectory with one record only is invalid and left out.
  DravoISOControl control;
  ASSERT_EQ(Open(iso, dir, control), 0);
  EXPECT_EQ(Names(control.root.get()), (std::vector<std::string>{"ONE.TXT", "TWO.TXT"}));

  MiniIso bad;
  const uint32_t single = bad.NewSector();
  test::Bytes dot = test::DirectoryRecord(Dir(std::string(1, '\0'), single));
  std::copy(dot.begin(), dot.end(), bad.bytes().begin() + single * 2048);
  bad.SetRoot(single, 2048);
  DravoISOControl c2;
  EXPECT_EQ(Open(bad, dir, c2), kInvalidDirectory);
}

}  // namespace
}  // namespace dravo
