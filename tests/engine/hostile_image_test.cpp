// Images no mastering tool would write: each must open (or fail) with a
// clear code, quickly, within bounded memory, and never write outside the
// extraction folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>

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

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Runs `body` in a child process that is killed after `seconds` and may
// use at most `memory` bytes of address space (no limit under the address
// and thread sanitizers, which reserve far more). Its exit status, or 128 + the
// signal that ended it (SIGALRM: it hung; SIGABRT: an uncaught throw).
int InChild(const std::function<int()>& body, unsigned seconds, uint64_t memory = 0) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (memory != 0 && !kSanitized) {
      const struct rlimit limit = {memory, memory};
      ::setrlimit(RLIMIT_AS, &limit);
    }
    ::alarm(seconds);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The cuts of the open image as "DIR|ENTRIES|REASON" lines, sorted.
std::vector<std::string> Cuts(const DravoISOControl& control) {
  std::vector<std::string> out;
  for (const auto& cut : control.load_cuts)
    out.push_back(cut.directory + "|" + std::to_string(cut.entries) + "|" + cut.reason);
  std::sort(out.begin(), out.end());
  return out;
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
  const size_t levels = 1100;
  MiniIso iso = test::NestedIso(levels);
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
  EXPECT_EQ(
      control.root->children()[0]->Extract(dir.path(), ExistingFiles::kSkip, nullptr, nullptr),
      kReadFailed);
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
  // Ten levels, each directory holding 40 records of the next one: 40^10
  // entries if every reference were loaded.
  const int levels = 10, fan = 40;
  MiniIso iso = test::SharedLevelsIso(levels, fan);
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
  // Each directory extent is expanded once: one directory per level, the
  // 39 other references of each level reported as left out.
  EXPECT_EQ(entries, size_t{levels});
  std::vector<std::string> expected;
  for (std::string d = "/"; expected.size() < size_t{levels}; d += d == "/" ? "D0" : "/D0")
    expected.push_back(d +
                       "|39|its extent is already loaded elsewhere (a cycle or shared directory)");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Cuts(control), expected);
}

TEST(HostileImage, EveryCutIsReportedUnderItsDirectory) {
  TempDir dir;
  MiniIso iso;
  const uint32_t data = iso.AddData("z");
  const uint32_t root = iso.NewSector();
  const uint32_t sub = iso.NewSector();
  RecordFields short_rec = File("S", data, 1);
  short_rec.record_length = 20;
  RecordFields long_id = File("LONGID;1", data, 1);
  long_id.id_length = 200;
  iso.WriteDirectory(sub, {Dir("UP", root), File("F.TXT;1", data, 1), short_rec}, root);
  iso.WriteDirectory(root,
                     {Dir("SUB", sub), Dir("FAR", 900000), Dir("FAR2", 900001), long_id,
                      File("OK.TXT;1", data, 1)},
                     root);
  iso.SetRoot(root, 2048);
  DravoISOControl control;
  ASSERT_EQ(Open(iso, dir, control), 0);
  EXPECT_TRUE(control.tree_incomplete());
  EXPECT_EQ(Cuts(control),
            (std::vector<std::string>{
                "/SUB|1|invalid directory record",
                "/SUB|1|its extent is already loaded elsewhere (a cycle or shared directory)",
                "/|1|invalid directory record", "/|2|its extent lies outside the image"}));
  const auto lines = control.LoadCutLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "2 entries left out of /: its extent lies outside the image"),
            lines.end());
  // A clean image has none, and opening another image forgets them.
  MiniIso clean;
  const uint32_t r = clean.NewSector();
  clean.WriteDirectory(r, {File("A.TXT;1", data, 1)}, r);
  clean.SetRoot(r, 2048);
  ASSERT_EQ(Open(clean, dir, control), 0);
  EXPECT_FALSE(control.tree_incomplete());
}

TEST(HostileImage, NestingCutIsReported) {
  TempDir dir;
  const size_t levels = 1030;
  MiniIso iso = test::NestedIso(levels);
  DravoISOControl control;
  ASSERT_EQ(Open(iso, dir, control), 0);
  ASSERT_EQ(control.load_cuts.size(), 1u);
  EXPECT_EQ(control.load_cuts[0].entries, 1u);
  EXPECT_EQ(control.load_cuts[0].reason, "nested deeper than 1024 levels");
  EXPECT_EQ(
      std::count(control.load_cuts[0].directory.begin(), control.load_cuts[0].directory.end(), '/'),
      DravoISONodeTree::kMaxDepth - 1);
}

// A directory whose record claims 4 GiB, in a sparse image that long: only
// its sector that holds records is read, in bounded memory.
TEST(HostileImage, ClaimedDirectorySizeIsNotAllocated) {
  TempDir dir;
  MiniIso iso;
  const uint32_t data = iso.AddData("q");
  const uint32_t root = iso.NewSector();
  iso.WriteDirectory(root, {File("Q.TXT;1", data, 1)}, root);
  iso.SetRoot(root, 0xFFFFF800);
  iso.Save(dir / "big.iso");
  ASSERT_EQ(::truncate((dir / "big.iso").c_str(), off_t{root} * 2048 + (off_t{1} << 32)), 0);
  const int status = InChild(
      [&] {
        DravoISOControl control;
        if (control.OpenImage(dir / "big.iso") != kOk) return 1;
        return Names(control.root.get()) == std::vector<std::string>{"Q.TXT"} ? 0 : 2;
      },
      20, uint64_t{1} << 30);
  EXPECT_EQ(status, 0);
}

// A save that meets an entry without a name says which.
// Entries whose extents overlap in part: B starts inside A's extent and
// runs on past it, and the second section of a multi-extent file starts
// inside its first and runs on past it. A save in place puts new data only
// where no entry of the image has any: every sector of every extent and
// section keeps its bytes.
TEST(HostileImage, PartlyOverlappingExtentsKeepEverySectorInPlace) {
  TempDir dir;
  MiniIso iso;
  std::string a_data(3 * 2048, 'a'), tail(2 * 2048, 'b'), m_data;
  for (size_t i = 0; i < 4 * 2048; ++i) m_data += static_cast<char>('0' + i % 43);
  const uint32_t a = iso.AddData(a_data);
  ASSERT_EQ(iso.AddData(tail), a + 3);
  const uint32_t m = iso.AddData(m_data);
  const uint32_t root = iso.NewSector();
  RecordFields first = File("M.BIN;1", m, 2 * 2048), second = File("M.BIN;1", m + 1, 3 * 2048);
  first.flags = 0x80;
  iso.WriteDirectory(
      root, {File("A.BIN;1", a, 3 * 2048), File("B.BIN;1", a + 1, 4 * 2048), first, second}, root);
  iso.SetRoot(root, 2048);
  const std::string image = dir / "x.iso";
  iso.Save(image);
  const test::Bytes before = test::ReadAll(image);
  // New data that would fit exactly into the sectors only B or the second
  // section holds.
  test::WriteText(dir / "new.bin", std::string(2 * 2048, 'n'));
  test::WriteText(dir / "one.bin", std::string(2048, 'o'));
  {
    DravoISOControl c;
    ASSERT_EQ(c.OpenImage(image), 0);
    ASSERT_EQ(Names(c.root.get()), (std::vector<std::string>{"A.BIN", "B.BIN", "M.BIN"}));
    ASSERT_EQ(c.root->AddPath(dir / "new.bin"), 0);
    ASSERT_EQ(c.root->AddPath(dir / "one.bin"), 0);
    ASSERT_EQ(c.SaveImage(nullptr, nullptr), 0);
  }
  const test::Bytes after = test::ReadAll(image);
  ASSERT_GE(after.size(), size_t{root} * 2048);
  for (uint32_t s = a; s < root; ++s)
    EXPECT_TRUE(std::equal(before.begin() + s * 2048, before.begin() + (s + 1) * 2048,
                           after.begin() + s * 2048))
        << "sector " << s << " was written over";
  DravoISOControl back;
  ASSERT_EQ(back.OpenImage(image), 0);
  EXPECT_EQ(Names(back.root.get()),
            (std::vector<std::string>{"A.BIN", "B.BIN", "M.BIN", "NEW.BIN", "ONE.BIN"}));
}

TEST(HostileImage, EmptyNamesAreNamedOnSave) {
  TempDir dir;
  test::WriteText(dir / "f.txt", "f");
  struct Case {
    bool root;
    std::string detail;
  } cases[] = {{false, "/SUB: an entry in it has an empty name"},
               {true, "the volume label is empty"}};
  for (const Case& c : cases) {
    DravoISOControl control;
    ASSERT_EQ(control.NewImage(), 0);
    DravoISONodeObject* sub = nullptr;
    DravoISONodeObject* file = nullptr;
    ASSERT_EQ(control.root->NewFolder(&sub), 0);
    ASSERT_EQ(sub->Rename("SUB"), 0);
    ASSERT_EQ(static_cast<DravoISONodeTree*>(sub)->AddPath(dir / "f.txt", &file), 0);
    (c.root ? static_cast<DravoISONodeObject*>(control.root.get()) : file)->set_name("");
    ClearFailureDetail();
    EXPECT_EQ(control.SaveImageAs(dir / "out.iso", nullptr, nullptr), kEmptyName);
    EXPECT_EQ(FailureDetail(), c.detail);
  }
}

// Only regular files and block devices are images: a FIFO would block the
// open, a character device would be read forever.
TEST(HostileImage, NodesWithoutASizeAreRefused) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo.iso").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/zero", (dir / "zero.bin").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/zero", (dir / "zero.img").c_str()), 0);
  for (const char* name : {"fifo.iso", "zero.bin", "zero.img"}) {
    SCOPED_TRACE(name);
    const std::string path = dir / name;
    const int status = InChild(
        [&] {
          DravoISOControl control;
          if (control.OpenImage(path) != kNotAnImage) return 1;
          return FailureDetail() == path + ": not a regular file or block device" ? 0 : 2;
        },
        10, uint64_t{1} << 30);
    EXPECT_EQ(status, 0);
  }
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
