#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "engine/control.h"
#include "support/fixtures.h"
#include "support/mini_iso.h"
#include "tree/directory.h"
#include "tree/file_entry.h"

namespace dravo {
namespace {

namespace fs = std::filesystem;
using test::Quote;
using test::TempDir;

DravoISONodeObject* Child(DravoISONodeTree* dir, const std::string& name) {
  for (DravoISONodeObject* c : dir->children())
    if (c->name() == name) return c;
  return nullptr;
}

int64_t MTime(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mtime : -1;
}

// Every file and folder of `a` is in `b` with the same bytes, and every
// file with the same modification time.
void ExpectSameTree(const std::string& a, const std::string& b) {
  size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(a)) {
    const std::string rel = fs::relative(e.path(), a).string();
    const std::string other = b + "/" + rel;
    ASSERT_TRUE(fs::exists(other)) << rel;
    if (e.is_directory()) continue;
    ++files;
    EXPECT_EQ(test::ReadAll(e.path()), test::ReadAll(other)) << rel;
    EXPECT_EQ(MTime(e.path()), MTime(other)) << rel;
  }
  EXPECT_GT(files, 0u);
}

class ExtractFromImage : public ::testing::Test {
 protected:
  void SetUp() override {
    src_ = dir_ / "src";
    test::Run("mkdir -p " + Quote(src_ + "/sub/deeper"));
    test::WriteText(src_ + "/hello.txt", "hello\n");
    test::WriteText(src_ + "/empty.txt", "");
    test::Bytes exact(131072, 0x11), one_more(131073, 0x22);
    test::WriteAll(src_ + "/sub/exact.bin", exact);
    test::WriteAll(src_ + "/sub/deeper/one_more.bin", one_more);
    test::Bytes large(700000);
    for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<uint8_t>(i / 7);
    test::WriteAll(src_ + "/large.bin", large);
    // Distinct times, set in the past so rounding cannot hide a shift.
    test::Run("touch -d '2011-06-15 08:30:07 UTC' " + Quote(src_ + "/hello.txt"));
    test::Run("touch -d '1999-12-31 23:59:59 UTC' " + Quote(src_ + "/sub/exact.bin"));
    // Made in another zone: the records carry a GMT offset of +05:30.
    image_ = dir_ / "x.iso";
    ASSERT_EQ(test::Run("TZ=Asia/Kolkata genisoimage -quiet -J -R -o " + Quote(image_) + " " +
                        Quote(src_)),
              0);
    ASSERT_EQ(control_.OpenImage(image_), 0);
  }

  TempDir dir_;
  std::string src_, image_;
  DravoISOControl control_;
};

TEST_F(ExtractFromImage, AllFilesKeepBytesAndTimes) {
  const std::string out = dir_ / "out";
  fs::create_directory(out);
  ASSERT_EQ(control_.root->Extract(out, ExistingFiles::kSkip, nullptr, nullptr), 0);
  ExpectSameTree(src_, out);
  auto* hello = Child(control_.root.get(), "hello.txt");
  ASSERT_NE(hello, nullptr);
  EXPECT_EQ(hello->gmt_offset(), 22);  // +05:30 in 15-minute steps
}

struct Calls {
  std::vector<uint64_t> done;
  std::atomic<uint8_t>* cancel_after_first = nullptr;
};

void Record(void* user, DravoISONodeObject*, uint64_t done) {
  auto* calls = static_cast<Calls*>(user);
  calls->done.push_back(done);
  if (calls->cancel_after_first && done > 0) calls->cancel_after_first->store(1);
}

TEST_F(ExtractFromImage, ChunksAndProgress) {
  auto* sub = static_cast<DravoISONodeTree*>(Child(control_.root.get(), "sub"));
  auto* deeper = static_cast<DravoISONodeTree*>(Child(sub, "deeper"));
  struct Case {
    DravoISONodeObject* entry;
    std::vector<uint64_t> progress;
  } cases[] = {{Child(sub, "exact.bin"), {0, 131072}},
               {Child(deeper, "one_more.bin"), {0, 131072, 131073}},
               {Child(control_.root.get(), "empty.txt"), {0, 0}},
               {Child(control_.root.get(), "large.bin"),
                {0, 131072, 262144, 393216, 524288, 655360, 700000}}};
  for (const Case& c : cases) {
    ASSERT_NE(c.entry, nullptr);
    SCOPED_TRACE(c.entry->name());
    Calls calls;
    ASSERT_EQ(c.entry->Extract(dir_.path(), ExistingFiles::kSkip, Record, &calls), 0);
    EXPECT_EQ(calls.done, c.progress);
    EXPECT_EQ(fs::file_size(dir_ / c.entry->name()), c.entry->data_length());
  }
  EXPECT_EQ(MTime(dir_ / "empty.txt"), MTime(src_ + "/empty.txt"));
}

TEST_F(ExtractFromImage, CancelStopsAfterTheCurrentChunk) {
  auto* deeper = static_cast<DravoISONodeTree*>(
      Child(static_cast<DravoISONodeTree*>(Child(control_.root.get(), "sub")), "deeper"));
  // The extraction polls the flag it is given (a job's cancel flag).
  std::atomic<uint8_t> stop{0};
  Calls calls;
  calls.cancel_after_first = &stop;
  ASSERT_EQ(Child(deeper, "one_more.bin")
                ->Extract(dir_.path(), ExistingFiles::kSkip, Record, &calls, nullptr, &stop),
            0);
  EXPECT_EQ(calls.done, (std::vector<uint64_t>{0, 131072}));
  EXPECT_EQ(fs::file_size(dir_ / "one_more.bin"), 131072u);  // partial file left
  // The same for a file read ahead on a second thread.
  stop = 0;
  Calls large;
  large.cancel_after_first = &stop;
  ASSERT_EQ(Child(control_.root.get(), "large.bin")
                ->Extract(dir_.path(), ExistingFiles::kSkip, Record, &large, nullptr, &stop),
            0);
  EXPECT_EQ(large.done, (std::vector<uint64_t>{0, 131072}));
  EXPECT_EQ(fs::file_size(dir_ / "large.bin"), 131072u);
}

TEST_F(ExtractFromImage, ExistingTargets) {
  DravoISONodeObject* hello = Child(control_.root.get(), "hello.txt");
  const std::string target = dir_ / "hello.txt";
  test::WriteText(target, "old");
  EXPECT_EQ(hello->Extract(dir_.path(), ExistingFiles::kSkip, nullptr, nullptr), 0);
  EXPECT_EQ(test::ReadAll(target), (test::Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(hello->Extract(dir_.path(), ExistingFiles::kReplace, nullptr, nullptr), 0);
  EXPECT_EQ(test::ReadAll(target).size(), 6u);
  EXPECT_EQ(MTime(target), MTime(src_ + "/hello.txt"));
  // A folder where the file should go, a file where a folder should go.
  fs::create_directory(dir_ / "blocked");
  fs::create_directory(dir_ / "blocked/hello.txt");
  EXPECT_EQ(hello->Extract(dir_ / "blocked", ExistingFiles::kReplace, nullptr, nullptr), kFailed);
  test::WriteText(dir_ / "blocked/sub", "a file");
  EXPECT_EQ(Child(control_.root.get(), "sub")
                ->Extract(dir_ / "blocked", ExistingFiles::kReplace, nullptr, nullptr),
            kFailed);
  // An existing folder is merged into.
  fs::create_directories(dir_ / "merge/sub");
  test::WriteText(dir_ / "merge/sub/mine.txt", "mine");
  EXPECT_EQ(Child(control_.root.get(), "sub")
                ->Extract(dir_ / "merge", ExistingFiles::kSkip, nullptr, nullptr),
            0);
  EXPECT_TRUE(fs::exists(dir_ / "merge/sub/mine.txt"));
  EXPECT_TRUE(fs::exists(dir_ / "merge/sub/deeper/one_more.bin"));
}

TEST_F(ExtractFromImage, NeverWritesThroughLinks) {
  const std::string outside = dir_ / "outside";
  fs::create_directory(outside);
  test::WriteText(outside + "/victim.txt", "precious");
  const std::string dest = dir_ / "dest";
  fs::create_directory(dest);
  fs::create_symlink(outside + "/victim.txt", dest + "/hello.txt");
  fs::create_symlink(outside, dest + "/sub");
  DravoISONodeObject* hello = Child(control_.root.get(), "hello.txt");
  // Without overwrite a link counts as an existing file; with overwrite the
  // link itself is replaced.
  EXPECT_EQ(hello->Extract(dest, ExistingFiles::kSkip, nullptr, nullptr), 0);
  EXPECT_TRUE(fs::is_symlink(dest + "/hello.txt"));
  EXPECT_EQ(hello->Extract(dest, ExistingFiles::kReplace, nullptr, nullptr), 0);
  EXPECT_FALSE(fs::is_symlink(dest + "/hello.txt"));
  EXPECT_EQ(test::ReadAll(dest + "/hello.txt").size(), 6u);
  // A folder is never entered through a link.
  EXPECT_EQ(
      Child(control_.root.get(), "sub")->Extract(dest, ExistingFiles::kReplace, nullptr, nullptr),
      kFailed);
  EXPECT_EQ(test::ReadAll(outside + "/victim.txt").size(), 8u);
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
}

TEST(ExtractNames, UnsafeNamesAreRefusedAndNothingIsWritten) {
  TempDir dir;
  test::MiniIso iso;
  const uint32_t data = iso.AddData("evil");
  const uint32_t root = iso.NewSector();
  const uint32_t empty = iso.AddDirectory({}, root);
  using test::RecordFields;
  iso.WriteDirectory(
      root,
      {RecordFields{"..", data, 4}, RecordFields{".", data, 4},
       RecordFields{"../../ESCAPE", data, 4}, RecordFields{std::string("A\0B", 3), data, 4},
       RecordFields{";1", data, 4}, RecordFields{"..", empty, 2048, true}},
      root);
  iso.SetRoot(root, 2048);
  iso.Save(dir / "evil.iso");
  DravoISOControl control;
  ASSERT_EQ(control.OpenImage(dir / "evil.iso"), 0);
  ASSERT_EQ(control.root->children().size(), 6u);
  const std::string dest = dir / "a/b/dest";
  fs::create_directories(dest);
  for (DravoISONodeObject* e : control.root->children()) {
    SCOPED_TRACE(e->name());
    EXPECT_FALSE(e->HasSafeName());
    EXPECT_EQ(e->Extract(dest, ExistingFiles::kReplace, nullptr, nullptr), kFailed);
  }
  EXPECT_EQ(control.root->Extract(dest, ExistingFiles::kReplace, nullptr, nullptr), kFailed);
  // Nothing anywhere under the temporary folder but the image and the
  // empty destination chain.
  size_t count = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
    ++count;
    EXPECT_TRUE(e.is_directory() || e.path().filename() == "evil.iso") << e.path();
  }
  EXPECT_EQ(count, 4u);
}

// One refused entry does not end the extraction of the others: each is
// listed by its path in the image with its reason, and leaves no file.
TEST(ExtractNames, RefusedEntriesAreListedAndTheRestExtracted) {
  TempDir dir;
  test::MiniIso iso;
  using test::RecordFields;
  const uint32_t good = iso.AddData("good");
  const uint32_t root = iso.NewSector();
  const uint32_t sub = iso.NewSector();
  // Data last in the image: its first chunk is there, the second is not.
  const uint32_t cut = iso.AddData(std::string(140000, 'c'));
  iso.WriteDirectory(sub, {RecordFields{"IN.TXT;1", good, 4}, RecordFields{"..", good, 4}}, root);
  iso.WriteDirectory(root,
                     {RecordFields{"A.TXT;1", good, 4}, RecordFields{";1", good, 4},
                      RecordFields{"FAR.BIN;1", 900000, 10}, RecordFields{"CUT.BIN;1", cut, 400000},
                      RecordFields{"SUB", sub, 2048, true}, RecordFields{"A/B", good, 4},
                      RecordFields{"Z.TXT;1", good, 4}},
                     root);
  iso.SetRoot(root, 2048);
  iso.Save(dir / "mixed.iso");
  DravoISOControl control;
  ASSERT_EQ(control.OpenImage(dir / "mixed.iso"), 0);
  const std::string dest = dir / "out";
  fs::create_directory(dest);
  ExtractFailures failures;
  EXPECT_EQ(control.root->Extract(dest, ExistingFiles::kSkip, nullptr, nullptr, &failures),
            kFailed);
  std::vector<std::string> listed;
  for (const ExtractFailure& f : failures) listed.push_back(f.path + ": " + f.reason);
  EXPECT_EQ(listed,
            (std::vector<std::string>{"/: empty name", "/FAR.BIN: its data lies outside the image",
                                      "/CUT.BIN: its data lies outside the image",
                                      "/SUB/..: unsafe name", "/A/B: unsafe name"}));
  for (const char* name : {"A.TXT", "SUB/IN.TXT", "Z.TXT"})
    EXPECT_EQ(test::ReadAll(dest + "/" + name).size(), 4u) << name;
  EXPECT_FALSE(fs::exists(dest + "/FAR.BIN"));
  EXPECT_FALSE(fs::exists(dest + "/CUT.BIN"));  // no partial file
  EXPECT_EQ(FailureDetail(), "/A/B: unsafe name");
}

// A destination that cannot be used names itself and the system's reason.
TEST(ExtractNames, DestinationErrorsNameTheirCause) {
  TempDir dir;
  test::MiniIso iso;
  const uint32_t data = iso.AddData("data");
  const uint32_t root = iso.NewSector();
  iso.WriteDirectory(root, {test::RecordFields{"F.TXT;1", data, 4}}, root);
  iso.SetRoot(root, 2048);
  iso.Save(dir / "x.iso");
  DravoISOControl control;
  ASSERT_EQ(control.OpenImage(dir / "x.iso"), 0);
  test::WriteText(dir / "plain", "a file");
  struct Case {
    std::string dest;
    std::string detail;
  } cases[] = {{dir / "missing/deeper", dir / "missing/deeper: No such file or directory"},
               {dir / "plain/sub", dir / "plain/sub: Not a directory"},
               {dir / "plain", dir / "plain: Not a directory"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dest);
    ClearFailureDetail();
    ExtractFailures failures;
    EXPECT_EQ(control.root->Extract(c.dest, ExistingFiles::kSkip, nullptr, nullptr, &failures),
              kFailed);
    EXPECT_EQ(FailureDetail(), c.detail);
    EXPECT_TRUE(failures.empty());
  }
  // A file that cannot be created where a folder of its name is.
  fs::create_directories(dir / "out/F.TXT");
  ExtractFailures failures;
  EXPECT_EQ(
      control.root->Extract(dir / "out", ExistingFiles::kReplace, nullptr, nullptr, &failures),
      kFailed);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].path + ": " + failures[0].reason, "/F.TXT: Is a directory");
}

TEST(ExtractLocal, AddedFilesAreCopiedAsTheyAreNow) {
  TempDir dir;
  test::WriteText(dir / "local.txt", "first");
  DravoISOControl control;
  ASSERT_EQ(control.NewImage(), 0);
  DravoISONodeObject* entry = nullptr;
  ASSERT_EQ(control.root->AddPath(dir / "local.txt", &entry), 0);
  test::WriteText(dir / "local.txt", "changed since");
  fs::create_directory(dir / "out");
  ASSERT_EQ(entry->Extract(dir / "out", ExistingFiles::kSkip, nullptr, nullptr), 0);
  EXPECT_EQ(test::ReadAll(dir / "out/local.txt").size(), 13u);
  EXPECT_EQ(MTime(dir / "out/local.txt"), MTime(dir / "local.txt"));
}

}  // namespace
}  // namespace dravo
