// The edit jobs: their progress, a cancel between entries leaving a tree
// that saves and reads back whole, the refusal question's answers, and the
// codes they end with.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/errors.h"
#include "engine/control.h"
#include "engine/operations.h"
#include "support/fixtures.h"
#include "tree/directory.h"

namespace dravo {
namespace {

namespace fs = std::filesystem;
using test::Quote;
using test::TempDir;

class EditJobs : public ::testing::Test {
 public:
  void SetUp() override {
    // Local files: a.txt, b.txt, c.txt and a folder with three files.
    for (const char* name : {"a.txt", "b.txt", "c.txt", "dir/one", "dir/two", "dir/three"}) {
      fs::create_directories(fs::path(dir_ / name).parent_path());
      test::WriteText(dir_ / name, name);
    }
    ASSERT_EQ(c_.NewImage(), 0);
  }
  std::string Local(const std::string& name) { return dir_ / name; }
  DravoISONodeObject* At(const std::string& path) { return FindEntry(*c_.root, path); }
  DravoISONodeTree* Folder(const std::string& path) {
    return static_cast<DravoISONodeTree*>(At(path));
  }
  // The image's paths as isoinfo reads them from a save of the tree: a
  // tree left half-edited does not save or does not read back so.
  std::vector<std::string> SavedPaths() {
    const std::string out = dir_ / ("saved" + std::to_string(++saves_) + ".iso");
    FixedAnswers answers;
    SaveJob save(answers, c_, out);
    EXPECT_EQ(save.Run(), 0);
    std::istringstream lines(test::Capture("isoinfo -J -f -i " + Quote(out)));
    std::vector<std::string> paths;
    for (std::string line; std::getline(lines, line);) paths.push_back(line);
    std::sort(paths.begin(), paths.end());
    return paths;
  }

  TempDir dir_;
  DravoISOControl c_;
  int saves_ = 0;
};

// One case: the tree before, the job, the answers, where a cancel comes,
// and what the job and the saved tree must show after.
struct Case {
  const char* name;
  std::vector<std::string> before;  // local names added to the root first
  std::function<std::unique_ptr<EditJob>(EditJobs&, OperationQuery&)> job;
  bool go_on = false;     // the answer to "go on after a refusal?"
  std::string cancel_at;  // the status at which the job is cancelled
  int code = 0;           // its result
  Outcome outcome = Outcome::kDone;
  size_t entry_errors = 0;
  uint64_t position = 0;           // the last position, = the range's maximum unless cancelled
  std::vector<std::string> paths;  // what the saved image holds after
};

TEST_F(EditJobs, ProgressCancelAnswersAndCodes) {
  auto add = [](std::vector<std::string> names) {
    return [names](EditJobs& t, OperationQuery& q) -> std::unique_ptr<EditJob> {
      std::vector<std::string> paths;
      for (const std::string& n : names) paths.push_back(t.Local(n));
      return std::make_unique<AddJob>(q, *t.c_.root, paths);
    };
  };
  auto remove = [](std::vector<std::string> paths) {
    return [paths](EditJobs& t, OperationQuery& q) -> std::unique_ptr<EditJob> {
      std::vector<DravoISONodeObject*> entries;
      for (const std::string& p : paths) entries.push_back(t.At(p));
      return std::make_unique<RemoveJob>(q, entries);
    };
  };
  auto paste = [](std::vector<std::string> paths, std::string to, bool move) {
    return [=](EditJobs& t, OperationQuery& q) -> std::unique_ptr<EditJob> {
      std::vector<DravoISONodeObject*> entries;
      for (const std::string& p : paths) entries.push_back(t.At(p));
      return std::make_unique<PasteJob>(q, *t.Folder(to), entries, move);
    };
  };
  const std::vector<std::string> dir_paths = {"/dir", "/dir/one", "/dir/three", "/dir/two"};
  auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    std::sort(a.begin(), a.end());
    return a;
  };
  const Case cases[] = {
      // A folder's contents count as they are listed: 2 paths + 3 - 1.
      {"add counts a folder's contents",
       {},
       add({"a.txt", "dir/", "b.txt"}),
       false,
       "",
       0,
       Outcome::kDone,
       0,
       5,
       {"/a.txt", "/b.txt", "/one", "/three", "/two"}},
      // A cancel during an entry lets that entry finish.
      {"add cancelled during its second entry keeps two",
       {},
       add({"a.txt", "b.txt", "c.txt"}),
       false,
       "b.txt",
       0,
       Outcome::kCancelled,
       0,
       2,
       {"/a.txt", "/b.txt"}},
      {"add stops at a clash",
       {"b.txt"},
       add({"a.txt", "b.txt", "c.txt"}),
       false,
       "",
       kAlreadyExists,
       Outcome::kDone,
       1,
       1,
       {"/a.txt", "/b.txt"}},
      {"add goes on after a clash and an unreadable file: the last is the result",
       {"b.txt"},
       add({"b.txt", "missing", "c.txt"}),
       true,
       "",
       kCantLoadFile,
       Outcome::kDone,
       2,
       3,
       {"/b.txt", "/c.txt"}},
      {"add refuses a listed folder's clash before adding any of it",
       {"dir/two"},
       add({"dir/"}),
       false,
       "",
       kAlreadyExists,
       Outcome::kDone,
       1,
       0,
       {"/two"}},
      // The root stays, a repeat and what lies below a folder given go
      // with the first.
      {"remove skips the root, repeats and what a folder takes along",
       {"a.txt", "dir"},
       [](EditJobs& t, OperationQuery& q) -> std::unique_ptr<EditJob> {
         return std::make_unique<RemoveJob>(
             q, std::vector<DravoISONodeObject*>{t.At("/dir/one"), t.c_.root.get(), t.At("/dir"),
                                                 t.At("/dir/two"), t.At("/dir")});
       },
       false,
       "",
       0,
       Outcome::kDone,
       0,
       1,
       {"/a.txt"}},
      {"remove cancelled midway keeps the rest",
       {"a.txt", "b.txt", "c.txt"},
       remove({"/a.txt", "/b.txt", "/c.txt"}),
       false,
       "a.txt",
       0,
       Outcome::kCancelled,
       0,
       1,
       {"/b.txt", "/c.txt"}},
      {"move of a folder and what it holds",
       {"a.txt", "dir"},
       [](EditJobs& t, OperationQuery& q) -> std::unique_ptr<EditJob> {
         EXPECT_TRUE(MakeFolder(*t.c_.root, "to").ok());
         return std::make_unique<PasteJob>(q, *t.Folder("/to"),
                                           std::vector<DravoISONodeObject*>{t.At("/dir")}, true);
       },
       false,
       "",
       0,
       Outcome::kDone,
       0,
       2,
       {"/a.txt", "/to", "/to/dir", "/to/dir/one", "/to/dir/three", "/to/dir/two"}},
      {"move with a clash gone on after moves nothing",
       {"a.txt", "b.txt", "dir"},
       [](EditJobs& t, OperationQuery& q) -> std::unique_ptr<EditJob> {
         EXPECT_TRUE(AddLocalPaths(*t.Folder("/dir"), {t.Local("b.txt")}).ok());
         return std::make_unique<PasteJob>(
             q, *t.Folder("/dir"), std::vector<DravoISONodeObject*>{t.At("/a.txt"), t.At("/b.txt")},
             true);
       },
       true,
       "",
       kAlreadyExists,
       Outcome::kDone,
       1,
       2,
       with({"/a.txt", "/b.txt", "/dir/a.txt", "/dir/b.txt"}, dir_paths)},
      {"copy cancelled during its first entry",
       {"a.txt", "b.txt", "dir"},
       paste({"/a.txt", "/b.txt"}, "/dir", false),
       false,
       "a.txt",
       0,
       Outcome::kCancelled,
       0,
       1,
       with({"/a.txt", "/b.txt", "/dir/a.txt"}, dir_paths)},
      {"a folder into itself is refused before anything changes",
       {"a.txt", "dir"},
       paste({"/a.txt", "/dir"}, "/dir", true),
       false,
       "",
       kFailed,
       Outcome::kDone,
       0,
       0,
       with({"/a.txt"}, dir_paths)},
      {"a drop that leaves out what cannot go",
       {"a.txt", "dir"},
       [](EditJobs& t, OperationQuery& q) -> std::unique_ptr<EditJob> {
         auto job = std::make_unique<PasteJob>(
             q, *t.Folder("/dir"),
             std::vector<DravoISONodeObject*>{t.At("/dir"), t.At("/dir/one"), t.At("/a.txt")},
             true);
         job->LeaveOutWhatCannotGo();
         return job;
       },
       false,
       "",
       0,
       Outcome::kDone,
       0,
       2,
       {"/dir", "/dir/a.txt", "/dir/one", "/dir/three", "/dir/two"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_EQ(c_.NewImage(), 0);
    std::vector<std::string> before;
    for (const std::string& n : k.before) before.push_back(Local(n));
    ASSERT_TRUE(AddLocalPaths(*c_.root, before).ok());
    FixedAnswers answers;
    answers.go_on_after_refusal = k.go_on;
    std::unique_ptr<EditJob> job = k.job(*this, answers);
    std::vector<std::string> statuses;
    job->on_status = [&](const std::string& s) {
      statuses.push_back(s);
      if (s == k.cancel_at) job->Cancel();
    };
    EXPECT_EQ(job->Run(), k.code);
    EXPECT_EQ(job->result().code, k.code);
    EXPECT_EQ(job->result().ok(), job->result().message.empty());
    EXPECT_EQ(job->outcome(), k.outcome);
    EXPECT_EQ(job->entry_errors().size(), k.entry_errors);
    EXPECT_EQ(job->position(), k.position);
    if (k.outcome == Outcome::kDone && k.entry_errors == 0 && k.code == 0) {
      EXPECT_EQ(job->position(), job->maximum());
    }
    EXPECT_EQ(SavedPaths(), k.paths);
  }
}

// A folder given together with what it holds goes once: what it holds is
// not freed a second time (the free functions run the jobs).
TEST_F(EditJobs, AFolderGivenWithWhatItHoldsGoesOnce) {
  for (bool move : {false, true}) {
    SCOPED_TRACE(move ? "move" : "remove");
    ASSERT_EQ(c_.NewImage(), 0);
    ASSERT_TRUE(AddLocalPaths(*c_.root, {Local("dir")}).ok());
    ASSERT_TRUE(MakeFolder(*c_.root, "to").ok());
    const std::vector<DravoISONodeObject*> entries = {At("/dir"), At("/dir/one"), At("/dir")};
    const EditResult r = move ? PasteEntries(*Folder("/to"), {entries[0], entries[1]}, true)
                              : RemoveEntries(entries);
    ASSERT_TRUE(r.ok()) << r.message;
    const std::vector<std::string> moved = {"/to",           "/to/dir",     "/to/dir/one",
                                            "/to/dir/three", "/to/dir/two", "/to/one"};
    EXPECT_EQ(SavedPaths(), move ? moved : std::vector<std::string>{"/to"});
  }
}

TEST_F(EditJobs, BootJobsLoadClearAndExportAsAsked) {
  const std::string floppy = dir_ / "floppy.img";
  test::WriteText(floppy, std::string(1474560, 'f'));
  FixedAnswers answers;
  EXPECT_EQ(BootLoadJob(answers, c_, Local("a.txt")).Run(), kInvalidBootImage);
  EXPECT_FALSE(c_.HasBootImage());
  ASSERT_EQ(BootLoadJob(answers, c_, floppy).Run(), 0);
  EXPECT_TRUE(c_.HasBootImage());
  // A file in the way is replaced only when the query says so.
  const std::string out = Local("c.txt");
  answers.overwrite = false;
  BootExportJob declined(answers, c_, out);
  EXPECT_EQ(declined.Run(), 0);
  EXPECT_EQ(declined.outcome(), Outcome::kDeclined);
  EXPECT_EQ(test::ReadAll(out).size(), 5u);
  answers.overwrite = true;
  ASSERT_EQ(BootExportJob(answers, c_, out).Run(), 0);
  EXPECT_EQ(test::ReadAll(out).size(), 1474560u);
  BootClearJob(answers, c_).Run();
  EXPECT_FALSE(c_.HasBootImage());
  EXPECT_EQ(BootExportJob(answers, c_, Local("none.bif")).Run(), kNoBootVolume);
}

}  // namespace
}  // namespace dravo
