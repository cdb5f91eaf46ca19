// The operations as jobs: a cancelled save leaves its target as it was,
// the questions go through the query, the volume options rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/failure_detail.h"
#include "engine/control.h"
#include "engine/editing.h"
#include "engine/operations.h"
#include "engine/volume_properties.h"
#include "support/fixtures.h"
#include "support/mini_iso.h"
#include "tree/directory.h"
#include "tree_compare.h"

namespace dravo {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::Quote;
using test::TempDir;

// The names in `dir` other than `keep`.
std::vector<std::string> OtherFiles(const std::string& dir, const std::vector<std::string>& keep) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (std::find(keep.begin(), keep.end(), name) == keep.end()) names.push_back(name);
  }
  return names;
}

class SaveCancel : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string src = dir_ / "src";
    fs::create_directories(src + "/sub");
    test::WriteText(src + "/a.txt", "hello\n");
    test::WriteText(src + "/sub/b.bin", std::string(400000, 'b'));
    original_ = dir_ / "orig.iso";
    ASSERT_EQ(test::Run("genisoimage -quiet -J -R -o " + Quote(original_) + " " + Quote(src)), 0);
    test::WriteText(dir_ / "new.dat", std::string(300000, 'n'));
  }

  void Edit(DravoISOControl& c) {
    ASSERT_TRUE(AddLocalPaths(*c.root, {dir_ / "new.dat"}).ok());
    ASSERT_TRUE(RemoveEntries({FindEntry(*c.root, "/a.txt")}).ok());
  }

  // How many progress reports a save of the edited image as `target` (or
  // in place) makes.
  int CountReports(const std::string& image, const std::string& target) {
    DravoISOControl c;
    EXPECT_EQ(c.OpenImage(image, ImageLock::kShared), 0);
    Edit(c);
    FixedAnswers answers;
    SaveJob job(answers, c, target);
    int reports = 0;
    job.on_position = [&](uint64_t) { ++reports; };
    EXPECT_EQ(job.Run(), 0);
    return reports;
  }

  TempDir dir_;
  std::string original_;
};

TEST_F(SaveCancel, SaveAsCancelledAnywhereLeavesTheTargetAndNoTemporaryFile) {
  const std::string target = dir_ / "out.iso";
  const int reports = CountReports(original_, target);
  ASSERT_GE(reports, 3);
  for (int at : {1, reports / 2, reports}) {
    SCOPED_TRACE(at);
    test::WriteText(target, "old contents");
    DravoISOControl c;
    ASSERT_EQ(c.OpenImage(original_, ImageLock::kShared), 0);
    Edit(c);
    FixedAnswers answers;
    SaveJob job(answers, c, target);
    int seen = 0;
    job.on_position = [&](uint64_t) {
      if (++seen == at) job.Cancel();
    };
    EXPECT_EQ(job.Run(), 0);
    EXPECT_EQ(job.outcome(), Outcome::kCancelled);
    EXPECT_EQ(test::ReadAll(target),
              Bytes({'o', 'l', 'd', ' ', 'c', 'o', 'n', 't', 'e', 'n', 't', 's'}));
    EXPECT_EQ(OtherFiles(dir_.path(), {"src", "orig.iso", "new.dat", "out.iso"}),
              std::vector<std::string>{});
    EXPECT_TRUE(c.modified);
  }
}

// In place: a cancel before the descriptors switch leaves the old image
// whole, one after it is not heeded; never a mix, and the image is saved
// by the next save.
TEST_F(SaveCancel, InPlaceCancelGivesTheOldImageOrTheNewNeverAMix) {
  const std::string probe = dir_ / "probe.iso";
  fs::copy_file(original_, probe);
  const int reports = CountReports(probe, "");
  DravoISOControl saved;
  ASSERT_EQ(saved.OpenImage(probe), 0);
  const test::Listing after = test::ListTree(saved);
  DravoISOControl old;
  ASSERT_EQ(old.OpenImage(original_), 0);
  const test::Listing before = test::ListTree(old);
  ASSERT_NE(before, after);
  const Bytes original_bytes = test::ReadAll(original_);

  int cancelled = 0;
  for (int at = 1; at <= reports; ++at) {
    SCOPED_TRACE(at);
    const std::string image = dir_ / "in_place.iso";
    fs::remove(image);
    fs::copy_file(original_, image);
    DravoISOControl c;
    ASSERT_EQ(c.OpenImage(image, ImageLock::kShared), 0);
    Edit(c);
    FixedAnswers answers;
    SaveJob job(answers, c);
    int seen = 0;
    job.on_position = [&](uint64_t) {
      if (++seen == at) job.Cancel();
    };
    ASSERT_EQ(job.Run(), 0);
    DravoISOControl back;
    ASSERT_EQ(back.OpenImage(image), 0);
    if (job.outcome() == Outcome::kCancelled) {
      ++cancelled;
      EXPECT_EQ(test::ListTree(back), before);
      EXPECT_EQ(fs::file_size(image), original_bytes.size());
      EXPECT_EQ(test::Run("isoinfo -d -i " + Quote(image) + " >/dev/null"), 0);
      // The edits stay, and the next save writes them.
      back.CloseImage();
      EXPECT_TRUE(c.modified);
      FixedAnswers again_answers;
      SaveJob again(again_answers, c);
      ASSERT_EQ(again.Run(), 0);
      DravoISOControl last;
      ASSERT_EQ(last.OpenImage(image), 0);
      EXPECT_EQ(test::ListTree(last), after);
    } else {
      EXPECT_EQ(job.outcome(), Outcome::kDone);
      EXPECT_EQ(test::ListTree(back), after);
    }
  }
  EXPECT_GE(cancelled, 1);
}

TEST(OperationQueries, EachQuestionDecidesWhatTheJobDoes) {
  TempDir dir;
  // A directory whose extent lies past the image's end is left out.
  const std::string image = dir / "cut.iso";
  const test::Bytes cut = test::SaveCutIso(image);

  for (bool yes : {false, true}) {
    SCOPED_TRACE(yes);
    test::SaveCutIso(image);
    DravoISOControl c;
    ASSERT_EQ(c.OpenImage(image, ImageLock::kShared), 0);
    ASSERT_TRUE(c.tree_incomplete());
    ASSERT_TRUE(MakeFolder(*c.root).ok());
    FixedAnswers answers;
    answers.save_incomplete_tree = yes;
    SaveJob job(answers, c);
    EXPECT_EQ(job.Run(), yes ? kOk : kFailed);
    EXPECT_EQ(job.outcome(), yes ? Outcome::kDone : Outcome::kDeclined);
    EXPECT_EQ(test::ReadAll(image) == cut, !yes);
  }

  // Overwrite? asked for a file in the place of the target.
  const std::string sample = test::MakeSampleIso(dir);
  for (bool yes : {false, true}) {
    SCOPED_TRACE(yes);
    const std::string target = dir / "there.iso";
    test::WriteText(target, "there");
    DravoISOControl c;
    ASSERT_EQ(c.OpenImage(sample), 0);
    FixedAnswers answers;
    answers.overwrite = yes;
    SaveJob job(answers, c, target);
    EXPECT_EQ(job.Run(), yes ? kOk : kFailed);
    EXPECT_EQ(job.outcome(), yes ? Outcome::kDone : Outcome::kDeclined);
    EXPECT_EQ(test::ReadAll(target) == test::ReadAll(sample), yes);
  }

  // Go on after a refused entry? A file already in HELLO.TXT's place is
  // refused; SUB comes after it.
  DravoISOControl c;
  ASSERT_EQ(c.OpenImage(sample), 0);
  const std::vector<DravoISONodeObject*> entries = {FindEntry(*c.root, "/HELLO.TXT"),
                                                    FindEntry(*c.root, "/SUB")};
  ASSERT_TRUE(entries[0] && entries[1]);
  for (bool yes : {false, true}) {
    SCOPED_TRACE(yes);
    const std::string out = dir / "out";
    fs::remove_all(out);
    fs::create_directories(out);
    test::WriteText(out + "/HELLO.TXT", "already here");
    FixedAnswers answers;
    answers.go_on_after_refusal = yes;
    ExtractJob job(answers, entries, out, ExistingFiles::kRefuse);
    EXPECT_EQ(job.Run(), kFailed);
    ASSERT_EQ(job.entry_errors().size(), 1u);
    EXPECT_EQ(job.entry_errors()[0].path, "/HELLO.TXT");
    EXPECT_EQ(fs::exists(out + "/SUB/DATA.BIN"), yes);
  }
}

// A Save As that would write the image's UDF from the tree, losing the
// files only the UDF shows, asks first: no writes nothing and says why,
// yes saves the image with ISO 9660 only. A UDF that holds nothing beyond
// the tree is written again unasked.
TEST(OperationQueries, ASaveAsThatWouldLoseUdfFilesAsksFirst) {
  TempDir dir;
  const std::string image = dir / "installer.iso";
  ASSERT_TRUE(test::MakeUdfOnlyFilesIso(image));
  struct Recorded : FixedAnswers {
    std::vector<uint64_t> asked;
    bool DropUdf(uint64_t files_lost) override {
      asked.push_back(files_lost);
      return FixedAnswers::DropUdf(files_lost);
    }
  };
  const std::string out = dir / "out.iso";
  for (bool yes : {false, true}) {
    SCOPED_TRACE(yes);
    DravoISOControl c;
    ASSERT_EQ(c.OpenImage(image), 0);
    ASSERT_TRUE(c.HasUdf());
    ASSERT_TRUE(MakeFolder(*c.root).ok());
    Recorded answers;
    answers.drop_udf = yes;
    SaveJob job(answers, c, out);
    EXPECT_EQ(job.Run(), yes ? kOk : kUdfNotWritten);
    EXPECT_EQ(job.outcome(), yes ? Outcome::kDone : Outcome::kDeclined);
    EXPECT_EQ(answers.asked, std::vector<uint64_t>{1});
    EXPECT_EQ(OtherFiles(dir.path(), {"installer.iso"}),
              yes ? std::vector<std::string>{"out.iso"} : std::vector<std::string>{});
    if (!yes) {
      EXPECT_NE(FailureDetail().find("1 files the ISO 9660 tree does not show"), std::string::npos)
          << FailureDetail();
      continue;
    }
    DravoISOControl saved;
    ASSERT_EQ(saved.OpenImage(out), 0);
    EXPECT_FALSE(saved.HasUdf());
    EXPECT_NE(FindEntry(*saved.root, "/README.TXT"), nullptr);
  }

  // A bridge's UDF shows the tree's files only: saved with it, unasked.
  const std::string bridge = dir / "bridge.iso";
  fs::create_directories(dir / "src");
  test::WriteText(dir / "src/a.txt", "a");
  ASSERT_EQ(test::Run("genisoimage -quiet -udf -J -o " + Quote(bridge) + " " + Quote(dir / "src")),
            0);
  DravoISOControl c;
  ASSERT_EQ(c.OpenImage(bridge), 0);
  ASSERT_TRUE(MakeFolder(*c.root).ok());
  Recorded answers;
  SaveJob job(answers, c, dir / "bridge-out.iso");
  EXPECT_EQ(job.Run(), kOk);
  EXPECT_TRUE(answers.asked.empty());
  DravoISOControl saved;
  ASSERT_EQ(saved.OpenImage(dir / "bridge-out.iso"), 0);
  EXPECT_TRUE(saved.HasUdf());
}

// The image file is read through the lock's descriptor: a lock given up
// while the image stays open is given up for good.
TEST(OpenOnce, ALockGivenUpIsNotKeptByTheImageFile) {
  TempDir dir;
  const std::string image = test::MakeSampleIso(dir);
  DravoISOControl reader;
  ASSERT_EQ(reader.OpenImage(image), 0);
  // Save As takes a shared lock on the source while it reads it, then
  // lets it go; the image stays open.
  FixedAnswers answers;
  SaveJob job(answers, reader, dir / "copy.iso");
  ASSERT_EQ(job.Run(), 0);
  DravoISOControl writer;
  EXPECT_EQ(writer.OpenImage(image, ImageLock::kExclusive), 0);
  writer.CloseImage();
  // Held shared, then given up.
  DravoISOControl shared;
  ASSERT_EQ(shared.OpenImage(image, ImageLock::kShared), 0);
  EXPECT_EQ(writer.OpenImage(image, ImageLock::kExclusive), kImageInUse);
  shared.UnlockImage();
  EXPECT_EQ(writer.OpenImage(image, ImageLock::kExclusive), 0);
}

TEST(VolumeOptionsRule, GivenOptionsMarkTheImageAndTextsFollowSameText) {
  const VolumeSettings saved = ProcessVolumeSettings();
  struct Case {
    const char* what;
    bool same_text;
    bool joliet_block;
    std::string primary;  // the publisher as read back
    std::string joliet;
  } cases[] = {
      {"same text", true, false, "PUB", "PUB"},
      {"kept apart", false, false, "PUB", "OLD"},
      {"Joliet only", true, true, "OLD", "PUB"},
  };
  const int publisher = VolumeTextIndex("publisher");
  ASSERT_GT(publisher, 0);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ProcessVolumeSettings().same_text = k.same_text;
    DravoISOControl c;
    ASSERT_EQ(c.NewImage(), 0);
    StoreVolumeText(c.primary_text, publisher, "OLD", false);
    StoreVolumeText(c.joliet_text, publisher, "OLD", true);
    c.SetModified(false);
    VolumeOptions options;
    options.texts.push_back({static_cast<size_t>(publisher), "PUB", k.joliet_block});
    EXPECT_TRUE(SetVolumeOptions(c, options).ok());
    EXPECT_TRUE(c.modified);
    EXPECT_EQ(LoadVolumeText(c.primary_text, publisher, false), k.primary);
    EXPECT_EQ(LoadVolumeText(c.joliet_text, publisher, true), k.joliet);
  }
  ProcessVolumeSettings() = saved;

  // An option given is a change, even to the value it had; none given is none.
  DravoISOControl c;
  ASSERT_EQ(c.NewImage(), 0);
  c.SetModified(false);
  EXPECT_TRUE(SetVolumeOptions(c, {}).ok());
  EXPECT_FALSE(c.modified);
  VolumeOptions joliet;
  joliet.joliet = c.joliet_output == 1;
  SetVolumeOptions(c, joliet);
  EXPECT_TRUE(c.modified);

  // Relabel: the label of the descriptor that names the tree.
  StoreVolumeText(c.primary_text, 0, "ISO_LABEL", false);
  StoreVolumeText(c.joliet_text, 0, "Joliet Label", true);
  for (bool on : {true, false}) {
    VolumeOptions relabel;
    relabel.joliet = on;
    relabel.relabel = true;
    EXPECT_TRUE(SetVolumeOptions(c, relabel).ok());
    EXPECT_EQ(c.volume_label, on ? "Joliet Label" : "ISO_LABEL");
    EXPECT_EQ(c.root->name(), c.volume_label);
  }
}

}  // namespace
}  // namespace dravo
