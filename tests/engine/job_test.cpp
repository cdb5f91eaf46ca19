// Saves and extractions as jobs (SaveJob, ExtractJob): what the window and
// the command line both run.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/errors.h"
#include "engine/control.h"
#include "engine/editing.h"
#include "engine/operations.h"
#include "support/fixtures.h"
#include "tree/directory.h"

namespace dravo {
namespace {

namespace fs = std::filesystem;
using test::Quote;
using test::TempDir;

// Progress callback for SaveImageAs. It keeps only the last (a, b) pair reported with
// kProgressSectors, writing it into the std::pair that user points at, and ignores every other
// code. It returns 0 each time. The test below compares first with the job's final position and
// second with its range top.
int LastSectors(DravoOuputControl*, void* user, int code, intptr_t a, intptr_t b) {
  if (code == kProgressSectors) *static_cast<std::pair<intptr_t, intptr_t>*>(user) = {a, b};
  return 0;
}

// A plain SaveImageAs with LastSectors gives the reference numbers and bytes. The same save run as
// a SaveJob must report exactly one range, from 0 to that total, end at the same position, and
// write an identical file.
TEST(SaveUnderJob, SectorsBecomeRangeAndPosition) {
  TempDir dir;
  const std::string iso = test::MakeSampleIso(dir);
  DravoISOControl c;
  ASSERT_EQ(c.OpenImage(iso), 0);
  std::pair<intptr_t, intptr_t> last{0, 0};
  ASSERT_EQ(c.SaveImageAs(dir / "plain.iso", LastSectors, &last), 0);
  ASSERT_GT(last.second, 0);

  FixedAnswers answers;
  SaveJob job(answers, c, dir / "job.iso");
  std::vector<uint64_t> ranges;
  job.on_range = [&](uint64_t lo, uint64_t hi) {
    EXPECT_EQ(lo, 0u);
    ranges.push_back(hi);
  };
  // Run returns the save's code, and outcome() tells separately whether the job finished or was
  // cancelled.
  ASSERT_EQ(job.Run(), 0);
  EXPECT_EQ(job.outcome(), Outcome::kDone);
  EXPECT_EQ(ranges, (std::vector<uint64_t>{static_cast<uint64_t>(last.second)}));
  EXPECT_EQ(job.position(), static_cast<uint64_t>(last.first));
  EXPECT_TRUE(job.entry_errors().empty());
  EXPECT_EQ(test::ReadAll(dir / "job.iso"), test::ReadAll(dir / "plain.iso"));
}

// The file is added to a new image and then deleted from disk, so the save cannot read it. Run
// returns kCantLoadFile, yet the outcome is still kDone: a failing entry does not stop the job, it
// is recorded and passed to on_entry_error.
TEST(SaveUnderJob, AnEntryTheSaveCannotWriteIsNamed) {
  TempDir dir;
  const std::string local = dir / "gone.txt";
  test::WriteText(local, "soon gone\n");
  DravoISOControl c;
  ASSERT_EQ(c.NewImage(), 0);
  ASSERT_TRUE(AddLocalPaths(*c.root, {local}).ok());
  // Removing after AddLocalPaths leaves the tree entry pointing at a local path that no longer
  // exists.
  fs::remove(local);
  FixedAnswers answers;
  SaveJob job(answers, c, dir / "out.iso");
  std::vector<std::string> seen;
  job.on_entry_error = [&](const JobEntryError& e) { seen.push_back(e.path); };
  EXPECT_EQ(job.Run(), kCantLoadFile);
  EXPECT_EQ(job.outcome(), Outcome::kDone);
  ASSERT_EQ(job.entry_errors().size(), 1u);
  const JobEntryError& e = job.entry_errors()[0];
  // The path is the entry's place in the image, not on disk, while detail starts with the local
  // path.
  EXPECT_EQ(e.path, "/gone.txt");
  EXPECT_EQ(e.code, kCantLoadFile);
  EXPECT_EQ(e.reason, ErrorDescription(kCantLoadFile));
  // rfind(prefix, 0) == 0 holds only when detail begins with the local path followed by ": ".
  EXPECT_EQ(e.detail.rfind(local + ": ", 0), 0u) << e.detail;
  EXPECT_EQ(seen, std::vector<std::string>{"/gone.txt"});
}

// Builds a Joliet and Rock Ridge image with genisoimage and opens it. entries_ maps each top-level
// name of the root to its node, so "sub" is one folder node that extracts with its contents. out_
// is the destination folder.
class ExtractUnderJob : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string src = dir_ / "src";
    fs::create_directories(src + "/sub");
    test::WriteText(src + "/a.txt", "hello\n");
    // 300000 bytes, so a cancel at position 1 lands while this file is still being written
    // (checked after the run).
    test::WriteAll(src + "/big.bin", test::Bytes(300000, 0x5C));
    test::WriteText(src + "/sub/c.txt", "in sub\n");
    const std::string iso = dir_ / "x.iso";
    ASSERT_EQ(test::Run("genisoimage -quiet -J -R -o " + Quote(iso) + " " + Quote(src)), 0);
    ASSERT_EQ(control_.OpenImage(iso), 0);
    for (DravoISONodeObject* e : control_.root->children()) entries_[e->name()] = e;
    out_ = dir_ / "out";
    fs::create_directory(out_);
  }

  TempDir dir_;
  DravoISOControl control_;
  std::map<std::string, DravoISONodeObject*> entries_;
  std::string out_;
};

TEST_F(ExtractUnderJob, EntriesRefusedCancelledOrUnreachable) {
  struct Case {
    const char* what;
    std::vector<std::string> entries;
    std::string blocker;  // a folder made where a file would go
    uint64_t cancel_at;   // position that cancels the job; 0 none
    bool dest_missing;
    int result;
    std::vector<std::string> refused;  // entry error paths
    std::vector<std::string> present;  // files extracted
    std::vector<std::string> absent;
  } cases[] = {
      {"all",
       {"a.txt", "big.bin", "sub"},
       "",
       0,
       false,
       kOk,
       {},
       {"a.txt", "big.bin", "sub/c.txt"},
       {}},
      {"a folder in the way",
       {"a.txt", "big.bin", "sub"},
       "big.bin",
       0,
       false,
       kFailed,
       {"/big.bin"},
       {"a.txt", "sub/c.txt"},
       {}},
      {"cancel in the large file",
       {"big.bin", "a.txt", "sub"},
       "",
       1,
       false,
       kOk,
       {},
       {},
       {"a.txt", "sub"}},
      {"no destination", {"a.txt", "sub"}, "", 0, true, kFailed, {}, {}, {"a.txt", "sub"}},
  };
  // Each case starts from a fresh out_, or from none when dest_missing is set.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(out_);
    if (!c.dest_missing) fs::create_directory(out_);
    // A folder named like the file makes that one entry fail: Run gives kFailed and names
    // "/big.bin", while the other entries are still extracted.
    if (!c.blocker.empty()) fs::create_directory(out_ + "/" + c.blocker);
    std::vector<DravoISONodeObject*> list;
    for (const std::string& n : c.entries) {
      ASSERT_TRUE(entries_.count(n)) << n;
      list.push_back(entries_[n]);
    }
    FixedAnswers answers;
    ExtractJob job(answers, list, out_, ExistingFiles::kReplace);
    std::vector<std::string> statuses;
    uint64_t maximum = 0;
    job.on_status = [&](const std::string& text) { statuses.push_back(text); };
    // on_range keeps the latest top, so on_position can check that no position passes it.
    job.on_range = [&](uint64_t, uint64_t hi) { maximum = hi; };
    job.on_position = [&](uint64_t at) {
      EXPECT_LE(at, maximum);
      // Cancel is called from inside the progress callback; with cancel_at 1, the first reported
      // position of 1 or more stops the job.
      if (c.cancel_at && at >= c.cancel_at) job.Cancel();
    };
    EXPECT_EQ(job.Run(), c.result);
    EXPECT_EQ(job.result_code, c.result);
    const ExtractFailures& failures = job.failures();
    std::vector<std::string> refused;
    for (const JobEntryError& e : job.entry_errors()) refused.push_back(e.path);
    EXPECT_EQ(refused, c.refused);
    // failures() and entry_errors() must hold the same number of items.
    EXPECT_EQ(failures.size(), c.refused.size());
    for (const std::string& f : c.present) EXPECT_TRUE(fs::is_regular_file(out_ + "/" + f)) << f;
    for (const std::string& f : c.absent) EXPECT_FALSE(fs::exists(out_ + "/" + f)) << f;
    // With a destination present, the first status text is the first entry's name.
    if (!c.dest_missing) {
      ASSERT_FALSE(statuses.empty());
      EXPECT_EQ(statuses.front(), c.entries.front());
    }
    EXPECT_EQ(job.cancelled(), c.cancel_at != 0);
    EXPECT_EQ(job.outcome(), c.cancel_at ? Outcome::kCancelled : Outcome::kDone);
    // A cancel stops inside the file being written.
    if (c.cancel_at) {
      // The file is left shorter than its 300000 bytes.
      EXPECT_LT(fs::file_size(out_ + "/big.bin"), 300000u);
      // The cancel was the job's own: the next extraction of the image runs whole.
      ExtractJob again(answers, list, out_, ExistingFiles::kReplace);
      EXPECT_EQ(again.Run(), kOk);
      // The second run replaces the partial file and writes it whole.
      EXPECT_EQ(fs::file_size(out_ + "/big.bin"), 300000u);
    }
  }
}

}  // namespace
}  // namespace dravo
