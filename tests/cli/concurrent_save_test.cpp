// Two programs saving one image: the second writer is refused with 32
// before it changes anything.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "base/failure_detail.h"
#include "base/file_io.h"
#include "engine/control.h"
#include "support/fixtures.h"
#include "tree/directory.h"

namespace dravo {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::Quote;

using test::Cli;

TEST(ConcurrentSave, ImageHeldByAnotherProgramIsLeftAlone) {
  test::TempDir dir;
  const std::string image = test::MakeSampleIso(dir);
  const Bytes before = test::ReadAll(image);
  test::WriteText(dir / "x.txt", "x");
  struct Case {
    ImageLock held;
    const char* save;
    int status;
  } cases[] = {
      // The desktop program holding the image open may not have it
      // rewritten under it, but others may read it.
      {ImageLock::kShared, "--save", 32},
      {ImageLock::kShared, "--save-as", 0},
      // A save in place under way: nobody reads it to save it elsewhere.
      {ImageLock::kExclusive, "--save", 32},
      {ImageLock::kExclusive, "--save-as", 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.save) + (c.held == ImageLock::kShared ? " shared" : " exclusive"));
    DravoISOControl holder;
    ASSERT_EQ(holder.OpenImage(image, c.held), 0);
    const std::string out = dir / "out.iso";
    fs::remove(out);
    const std::string target = std::string(c.save) == "--save" ? "" : Quote(out);
    int status = 0;
    const std::string err =
        test::Capture(Quote(Cli()) + " edit " + Quote(image) + " --add " + Quote(dir / "x.txt") +
                          " " + c.save + " " + target + " 2>&1",
                      &status);
    EXPECT_EQ(status, c.status) << err;
    EXPECT_EQ(test::ReadAll(image), before);
    EXPECT_EQ(fs::exists(out), c.status == 0 && target != "");
    if (c.status == 32) {
      EXPECT_NE(err.find("ERROR: The image is in use by another program"), std::string::npos);
      EXPECT_NE(err.find(image), std::string::npos) << err;
    }
    // Listing takes no lock.
    EXPECT_EQ(test::Run(Quote(Cli()) + " ls " + Quote(image) + " >/dev/null 2>&1"), 0);
  }
}

// Two in-place saves started together, each adding its own large file:
// each ends with 0 or 32, and the image holds exactly the files of the
// saves that succeeded, whole.
TEST(ConcurrentSave, TwoInPlaceSavesNeverLoseOrMixChanges) {
  test::TempDir dir;
  const std::string image = test::MakeSampleIso(dir);
  Bytes one(24 << 20), two(24 << 20);
  for (size_t i = 0; i < one.size(); ++i) {
    one[i] = static_cast<uint8_t>(i * 7 + i / 4093);
    two[i] = static_cast<uint8_t>(i * 11 + i / 2039);
  }
  test::WriteAll(dir / "one.dat", one);
  test::WriteAll(dir / "two.dat", two);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const std::string work = dir / "work.iso";
    fs::copy_file(image, work, fs::copy_options::overwrite_existing);
    auto save = [&](const std::string& name) {
      return "(" + Quote(Cli()) + " edit " + Quote(work) + " --add " + Quote(dir / name) +
             " --save 2>/dev/null; echo $? > " + Quote(dir / (name + ".status")) + ")";
    };
    ASSERT_EQ(test::Run(save("one.dat") + " & " + save("two.dat") + " & wait"), 0);
    const std::string out = dir / "x";
    fs::remove_all(out);
    ASSERT_EQ(test::Run(Quote(Cli()) + " extract " + Quote(work) + " -o " + Quote(out)), 0);
    int succeeded = 0;
    for (const auto& [name, bytes] : {std::pair{"one.dat", &one}, std::pair{"two.dat", &two}}) {
      const std::string status =
          test::Capture("cat " + Quote(dir / (std::string(name) + ".status")));
      ASSERT_TRUE(status == "0\n" || status == "32\n") << name << ": " << status;
      if (status == "0\n") {
        ++succeeded;
        EXPECT_EQ(test::ReadAll(out + "/" + name), *bytes) << name;
      } else {
        EXPECT_FALSE(fs::exists(out + "/" + name)) << name;
      }
    }
    EXPECT_GT(succeeded, 0);
  }
}

// A Save As, a build or a conversion that would replace an image another
// program holds (open in the desktop program, or being saved in place) is
// refused with 32: the holder's next save in place would go into the
// replaced file and be lost. Without a holder the same commands succeed.
TEST(ConcurrentSave, ReplacingAnImageAnotherProgramHoldsIsRefused) {
  test::TempDir dir;
  const std::string source = test::MakeSampleIso(dir, "source.iso");
  const std::string target = dir / "target.iso";
  fs::copy_file(source, target);
  const Bytes before = test::ReadAll(target);
  const std::string runs[] = {
      "edit " + Quote(source) + " --label NEW --save-as " + Quote(target),
      "edit " + Quote(source) + " --save-as " + Quote(target),
      "edit " + Quote(target) + " --label NEW --save-as " + Quote(target),
      "build -o " + Quote(target) + " " + Quote(source),
      "convert any2iso " + Quote(source) + " " + Quote(target),
  };
  for (const ImageLock held : {ImageLock::kShared, ImageLock::kExclusive}) {
    DravoISOControl holder;
    ASSERT_EQ(holder.OpenImage(target, held), 0);
    for (const std::string& run : runs) {
      SCOPED_TRACE(run + (held == ImageLock::kShared ? " shared" : " exclusive"));
      int status = 0;
      const std::string err = test::Capture(Quote(Cli()) + " " + run + " 2>&1", &status);
      EXPECT_EQ(status, 32) << err;
      EXPECT_NE(err.find(target + ": locked by another program"), std::string::npos) << err;
      EXPECT_EQ(test::ReadAll(target), before);
    }
  }
  for (const std::string& run : runs) {
    SCOPED_TRACE(run);
    EXPECT_EQ(test::Run(Quote(Cli()) + " " + run + " 2>/dev/null"), 0);
  }
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().find(".dravo-"), std::string::npos) << e.path();
}

// Where the file system offers no locks (ENOLCK, some network file
// systems) an image still opens, reads and saves as a new file; a save in
// place, which nothing could then keep apart from another writer, is
// refused with the reason and leaves the image as it was.
TEST(ConcurrentSave, WithoutLocksSaveAsWorksAndSaveInPlaceIsRefused) {
  test::TempDir dir;
  const std::string image = test::MakeSampleIso(dir);
  const Bytes before = test::ReadAll(image);
  test::WriteText(dir / "old.iso", "old");
  SetFileLockForTesting([](int, FileLockMode) { return ENOLCK; });
  struct Restore {
    ~Restore() { SetFileLockForTesting(nullptr); }
  } restore;
  DravoISOControl control;
  ASSERT_EQ(control.OpenImage(image, ImageLock::kShared), 0) << FailureDetail();
  control.volume_label = "CHANGED";
  control.root->set_name("CHANGED");
  control.SetModified(true);
  for (const std::string& out : {dir / "new.iso", dir / "old.iso"}) {
    SCOPED_TRACE(out);
    EXPECT_EQ(control.SaveImageAs(out, nullptr, nullptr), 0) << FailureDetail();
    EXPECT_NE(test::Capture("isoinfo -d -i " + Quote(out)).find("Volume id: CHANGED"),
              std::string::npos);
  }
  EXPECT_EQ(control.SaveImage(nullptr, nullptr), kFailed);
  EXPECT_NE(FailureDetail().find(image + ": the file system offers no locks"), std::string::npos)
      << FailureDetail();
  EXPECT_EQ(test::ReadAll(image), before);
  DravoISOControl in_place;
  EXPECT_EQ(in_place.OpenImage(image, ImageLock::kExclusive), kFailed);
  EXPECT_EQ(test::ReadAll(image), before);
}

}  // namespace
}  // namespace dravo
