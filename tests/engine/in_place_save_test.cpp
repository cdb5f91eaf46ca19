/*
 * Tests for saving an edited ISO image in place: the images come from genisoimage or xorriso, and
 * each save is checked by reopening the image and comparing its tree listing and extracted bytes
 * with what was expected. The fixture builds a small source tree and an original image in SetUp.
 * Edit applies the same three edits each time, and Contents extracts a whole image into a map of
 * paths to bytes. Interrupted saves are simulated with FailingAfter, which wraps the save's output
 * so that writes stop after a given count. Those loops raise the count from zero until a save
 * completes. Other tests cover raw sector images, serial number settings and the image locks.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>

#include "engine/control.h"
#include "engine/editing.h"
#include "engine/save_plan.h"
#include "engine/volume_properties.h"
#include "failing_output.h"
#include "iso/raw_sector.h"
#include "support/fixtures.h"
#include "support/raw_check.h"
#include "tree/directory.h"
#include "tree_compare.h"

namespace dravo {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::Quote;
using test::TempDir;

// Every file of an opened image with its bytes, by path.
std::map<std::string, Bytes> Contents(DravoISOControl& c, const TempDir& dir,
                                      const std::string& tag) {
  // Any earlier extraction with the same tag is removed first, so its files cannot leak into the
  // map. The folder name matters: the streaming test diffs against dir_/x-ours.
  const std::string out = dir / ("x-" + tag);
  fs::remove_all(out);
  fs::create_directory(out);
  EXPECT_EQ(c.root->Extract(out, ExistingFiles::kSkip, nullptr, nullptr), 0);
  std::map<std::string, Bytes> files;
  for (const auto& e : fs::recursive_directory_iterator(out))
    if (e.is_regular_file()) files[fs::relative(e.path(), out).string()] = test::ReadAll(e.path());
  return files;
}

// Each test gets a fresh temporary folder and its own original image, so in-place saves never
// touch another test's files.
class InPlaceSave : public ::testing::Test {
 protected:
  void SetUp() override {
    src_ = dir_ / "src";
    fs::create_directories(src_ + "/keep/deep");
    fs::create_directories(src_ + "/gone");
    test::WriteText(src_ + "/keep/deep/a.bin", std::string(300000, 'a'));
    test::WriteText(src_ + "/gone/b.txt", "to be deleted");
    test::WriteText(src_ + "/c.txt", "stays");
    original_ = dir_ / "orig.iso";
    // -J adds a Joliet tree and -R adds Rock Ridge. The tool must be on PATH and must exit with
    // status 0.
    ASSERT_EQ(test::Run("genisoimage -quiet -J -R -o " + Quote(original_) + " " + Quote(src_)), 0);
    // 200000 bytes of 'n', added to the root by Edit.
    test::WriteText(dir_ / "new.dat", std::string(200000, 'n'));
  }

  // The same edits each time: delete a folder, add a file, rename one.
  void Edit(DravoISOControl& c) {
    // An ASSERT inside this helper returns only from Edit, not from the test, so callers carry on
    // after a failed edit.
    ASSERT_TRUE(RemoveEntries({FindEntry(*c.root, "/gone")}).ok());
    ASSERT_TRUE(AddLocalPaths(*c.root, {dir_ / "new.dat"}).ok());
    ASSERT_TRUE(RenameEntry(*FindEntry(*c.root, "/c.txt"), "renamed.txt").ok());
  }

  // Opens `image`, edits it, saves it in place and checks what it then holds.
  void EditSaveAndCheck(const std::string& image) {
    DravoISOControl c;
    ASSERT_EQ(c.OpenImage(image), 0);
    Edit(c);
    // The listing is taken before the save, so the reopened image is compared with the tree as
    // edited in memory.
    const test::Listing edited = test::ListTree(c);
    ASSERT_EQ(c.SaveImage(nullptr, nullptr), 0);
    DravoISOControl back;
    ASSERT_EQ(back.OpenImage(image), 0);
    EXPECT_EQ(test::ListTree(back), edited);
    auto files = Contents(back, dir_, "saved");
    // a.bin is untouched by the edits and must keep all its bytes across the rewrite.
    EXPECT_EQ(files["keep/deep/a.bin"], Bytes(300000, 'a'));
    EXPECT_EQ(files["new.dat"], test::ReadAll(dir_ / "new.dat"));
    EXPECT_EQ(files["renamed.txt"], (Bytes{'s', 't', 'a', 'y', 's'}));
  }

  TempDir dir_;
  std::string src_, original_;
};

TEST_F(InPlaceSave, SavedImageHasTheEditsAndKeepsBytes) {
  const std::string image = dir_ / "image.iso";
  // The save rewrites a copy, so original_ stays as genisoimage wrote it.
  fs::copy_file(original_, image);
  EditSaveAndCheck(image);
  // isoinfo reads both trees of the rewritten file.
  EXPECT_NE(test::Capture("isoinfo -J -f -i " + Quote(image)).find("/new.dat"), std::string::npos);
  EXPECT_NE(test::Capture("isoinfo -f -i " + Quote(image)).find("/NEW.DAT"), std::string::npos);
  // Unmodified: nothing is written.
  DravoISOControl same;
  ASSERT_EQ(same.OpenImage(image), 0);
  // A fresh control with no edits: the unchanged write time shows that SaveImage returned 0
  // without writing.
  const auto before = fs::last_write_time(image);
  EXPECT_EQ(same.SaveImage(nullptr, nullptr), 0);
  EXPECT_EQ(fs::last_write_time(image), before);
}

TEST_F(InPlaceSave, InterruptedSavesLeaveTheOldOrTheNewImage) {
  DravoISOControl reference;
  ASSERT_EQ(reference.OpenImage(original_), 0);
  // The reference is never saved. It gives the old listing and bytes, then the listing the edits
  // should produce.
  const test::Listing old_tree = test::ListTree(reference);
  const auto old_files = Contents(reference, dir_, "old");
  Edit(reference);
  const test::Listing new_tree = test::ListTree(reference);

  bool completed = false;
  int new_seen = 0, old_seen = 0;
  // writes = 0 refuses the very first write. Each pass starts again from a fresh copy of the
  // original, and the loop stops at the first count that lets the save complete, or after 200.
  for (int writes = 0; writes < 200 && !completed; ++writes) {
    SCOPED_TRACE(writes);
    const std::string image = dir_ / "work.iso";
    fs::remove(image);
    fs::copy_file(original_, image);
    {
      DravoISOControl c;
      ASSERT_EQ(c.OpenImage(image), 0);
      Edit(c);
      // Writes past the count return 0 to the save. The plan is built from the current volume
      // settings and the control's pvd_checksum and svd_checksum.
      const SavePlan plan = test::FailingAfter(
          InPlacePlan(ProcessVolumeSettings(), c.pvd_checksum, c.svd_checksum), writes);
      completed = c.Save(plan, nullptr, nullptr) == 0;
    }
    DravoISOControl after;
    ASSERT_EQ(after.OpenImage(image), 0);
    const test::Listing tree = test::ListTree(after);
    auto files = Contents(after, dir_, "after");
    // Whatever write the save stopped at, the image must still open and list as either the old
    // tree or the new one. The old tree must also keep identical bytes.
    if (tree == old_tree) {
      ++old_seen;
      EXPECT_EQ(files, old_files);
    } else {
      // Any other tree is a mixed state, and this ASSERT ends the test.
      ASSERT_EQ(tree, new_tree);
      ++new_seen;
      EXPECT_EQ(files["keep/deep/a.bin"], old_files.at("keep/deep/a.bin"));
      EXPECT_EQ(files["new.dat"], test::ReadAll(dir_ / "new.dat"));
    }
  }
  EXPECT_TRUE(completed);
  // At least four failure points must have left the old image, and at least one the new image.
  EXPECT_GT(old_seen, 3);
  EXPECT_GT(new_seen, 0);
}

// The control that saved in place knows what its save wrote: a second save
// by it, interrupted after any write, leaves the first save's image or the
// second's, never one whose folders or files the second overwrote.
TEST_F(InPlaceSave, SecondSaveByTheSameControlKeepsTheFirst) {
  test::WriteText(dir_ / "more.dat", std::string(100000, 'm'));
  auto second_edit = [&](DravoISOControl& c) {
    ASSERT_TRUE(MakeFolder(*c.root, "made").ok());
    auto* made = static_cast<DravoISONodeTree*>(FindEntry(*c.root, "/made"));
    ASSERT_TRUE(AddLocalPaths(*made, {dir_ / "more.dat"}).ok());
  };
  bool completed = false;
  int first_seen = 0, second_seen = 0;
  // The first save in each pass goes through unwrapped, so only the second save's writes are
  // counted against `writes`.
  test::Listing first_tree, second_tree;
  for (int writes = 0; writes < 200 && !completed; ++writes) {
    SCOPED_TRACE(writes);
    const std::string image = dir_ / "twice.iso";
    fs::remove(image);
    fs::copy_file(original_, image);
    {
      DravoISOControl c;
      ASSERT_EQ(c.OpenImage(image), 0);
      Edit(c);
      ASSERT_EQ(c.SaveImage(nullptr, nullptr), 0);
      first_tree = test::ListTree(c);
      second_edit(c);
      second_tree = test::ListTree(c);
      const SavePlan plan = test::FailingAfter(
          InPlacePlan(ProcessVolumeSettings(), c.pvd_checksum, c.svd_checksum), writes);
      completed = c.Save(plan, nullptr, nullptr) == 0;
    }
    DravoISOControl after;
    ASSERT_EQ(after.OpenImage(image), 0);
    // No directory of the reopened image may have been cut, for example as already loaded
    // elsewhere or lying outside the image.
    EXPECT_TRUE(after.load_cuts.empty());
    const test::Listing tree = test::ListTree(after);
    auto files = Contents(after, dir_, "after");
    // Both saves must keep these files, whichever image survives.
    EXPECT_EQ(files["keep/deep/a.bin"], Bytes(300000, 'a'));
    EXPECT_EQ(files["new.dat"], test::ReadAll(dir_ / "new.dat"));
    if (tree == first_tree) {
      ++first_seen;
    } else {
      ASSERT_EQ(tree, second_tree);
      ++second_seen;
      EXPECT_EQ(files["made/more.dat"], test::ReadAll(dir_ / "more.dat"));
    }
  }
  EXPECT_TRUE(completed);
  EXPECT_GT(first_seen, 3);
  EXPECT_GT(second_seen, 0);
}

TEST_F(InPlaceSave, XorrisoImagesToo) {
  const std::string image = dir_ / "x.iso";
  ASSERT_EQ(test::Run("xorriso -as mkisofs -quiet -J -R -o " + Quote(image) + " " + Quote(src_) +
                      " >/dev/null 2>&1"),
            0);
  EditSaveAndCheck(image);
}

// libarchive streams an image in extent order and reads a folder only when
// it lies after its parent: every save in place keeps it so, also when the
// folders of an earlier save left holes behind.
TEST_F(InPlaceSave, StreamingReadersFollowRepeatedSaves) {
  // Both tools are needed, though the skip message names only bsdtar.
  if (!test::HaveTool("bsdtar") || !test::HaveTool("xorriso")) GTEST_SKIP() << "no bsdtar";
  // Each f.txt holds 5000 copies of its folder's first letter, so keep/two/three/f.txt is all 'k',
  // as checked at the end of each round.
  for (const char* folder : {"keep/one", "keep/two/three", "four"}) {
    fs::create_directories(src_ + "/" + folder);
    test::WriteText(src_ + "/" + folder + "/f.txt", std::string(5000, folder[0]));
  }
  const std::string image = dir_ / "x.iso";
  ASSERT_EQ(test::Run("xorriso -as mkisofs -quiet -J -R -o " + Quote(image) + " " + Quote(src_) +
                      " >/dev/null 2>&1"),
            0);
  // Four rounds. Each reopens the image the previous round saved, adds a folder and new.dat under
  // a different parent, and saves again, ending at the root.
  const char* rounds[][2] = {{"/keep", "a"}, {"/keep/two", "b"}, {"/four", "c"}, {"/", "d"}};
  for (const auto& [where, name] : rounds) {
    SCOPED_TRACE(std::string(where) + " " + name);
    std::map<std::string, Bytes> files;
    {
      DravoISOControl c;
      ASSERT_EQ(c.OpenImage(image), 0);
      auto* target = static_cast<DravoISONodeTree*>(FindEntry(*c.root, where));
      ASSERT_TRUE(MakeFolder(*target, name).ok());
      ASSERT_TRUE(AddLocalPaths(*target, {dir_ / "new.dat"}).ok());
      ASSERT_EQ(c.SaveImage(nullptr, nullptr), 0);
      // Extracts to dir_/x-ours, the folder that bsdtar's extraction is diffed against below.
      files = Contents(c, dir_, "ours");
    }
    int status = 0;
    // The listing's output is discarded; only its exit status is checked.
    test::Capture("bsdtar -tf " + Quote(image) + " >/dev/null 2>&1", &status);
    EXPECT_EQ(status, 0);
    const std::string theirs = dir_ / "theirs";
    fs::remove_all(theirs);
    fs::create_directory(theirs);
    ASSERT_EQ(test::Run("bsdtar -xf " + Quote(image) + " -C " + Quote(theirs)), 0);
    // diff -r exits 0 only when both extractions hold the same files with the same bytes.
    EXPECT_EQ(test::Run("diff -r " + Quote(theirs) + " " + Quote(dir_ / "x-ours")), 0);
    EXPECT_EQ(files["keep/two/three/f.txt"], Bytes(5000, 'k'));
  }
}

TEST_F(InPlaceSave, SerialNumberCorrection) {
  const std::string image = dir_ / "serial.iso";
  fs::copy_file(original_, image);
  DravoISOControl c;
  ASSERT_EQ(c.OpenImage(image), 0);
  // Forces a write even though nothing was edited.
  c.SetModified(true);
  // The settings are restored before the ASSERT below, so a failing assertion cannot leave serial
  // correction on for later tests.
  VolumeSettings saved = ProcessVolumeSettings();
  ProcessVolumeSettings().correct_pvd_serial = true;
  ProcessVolumeSettings().keep_pvd_serial = false;
  ProcessVolumeSettings().pvd_serial_value = 1;
  const int rc = c.SaveImage(nullptr, nullptr);
  ProcessVolumeSettings() = saved;
  ASSERT_EQ(rc, 0);
  DravoISOControl back;
  ASSERT_EQ(back.OpenImage(image), 0);
  // The reopened image reads back the serial value 1 that was asked for.
  EXPECT_EQ(back.pvd_checksum, 1u);
}

// A save takes the serial settings as they are when it starts: a change
// made while it runs (here from its first progress report) waits for the
// next save.
TEST_F(InPlaceSave, SettingsChangedDuringASaveWaitForTheNext) {
  const std::string image = dir_ / "serial.iso";
  fs::copy_file(original_, image);
  DravoISOControl c;
  ASSERT_EQ(c.OpenImage(image), 0);
  const uint32_t old_serial = c.pvd_checksum;
  c.SetModified(true);
  const VolumeSettings saved = ProcessVolumeSettings();
  // The callback changes the serial settings as soon as a kProgressSectors report arrives, while
  // the first save is running.
  auto ask_for_serial = [](DravoOuputControl*, void*, int code, intptr_t, intptr_t) {
    if (code == kProgressSectors) {
      ProcessVolumeSettings().correct_pvd_serial = true;
      ProcessVolumeSettings().keep_pvd_serial = false;
      ProcessVolumeSettings().pvd_serial_value = 1;
    }
    return 0;
  };
  const int first = c.SaveImage(ask_for_serial, nullptr);
  DravoISOControl between;
  // A second control reads the serial the first save wrote, then closes so it holds no lock on the
  // image during the second save.
  const int opened = between.OpenImage(image);
  const uint32_t between_serial = between.pvd_checksum;
  between.CloseImage();
  c.SetModified(true);
  const int second = c.SaveImage(nullptr, nullptr);
  // Every result is captured and the settings restored before any ASSERT, so an early return
  // cannot leave the settings changed.
  ProcessVolumeSettings() = saved;
  ASSERT_EQ(first, 0);
  ASSERT_EQ(opened, 0);
  // The first save used the settings as they were when it began, so its serial is not 1. The
  // second save picks the change up.
  EXPECT_NE(between_serial, 1u);
  EXPECT_NE(old_serial, 1u);
  ASSERT_EQ(second, 0);
  DravoISOControl back;
  ASSERT_EQ(back.OpenImage(image), 0);
  EXPECT_EQ(back.pvd_checksum, 1u);
}

// Raw images saved in place: the tree as edited, and every sector the save
// wrote a whole sector of the image's mode (the EDC and parity match the new
// data, appended sectors have sync and header); bchunk reads the Mode 1 one
// back to an image isoinfo lists.
TEST_F(InPlaceSave, RawImagesGetWholeSectors) {
  const Bytes iso = test::ReadAll(original_);
  Bytes big(1 << 20);
  // A pattern that varies with the index, so a misplaced or shifted sector shows. At 1 MiB the
  // file does not fit in the image and is appended past its end.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 29 + i / 1021);
  test::WriteAll(dir_ / "big.dat", big);
  for (test::RawMode mode : {test::RawMode::kMode1, test::RawMode::kMode2Form1}) {
    const bool mode1 = mode == test::RawMode::kMode1;
    SCOPED_TRACE(mode1 ? "mode 1" : "mode 2 form 1");
    const std::string image = dir_ / "image.bin";
    const Bytes before = test::MakeRawImage(iso, mode);
    test::WriteAll(image, before);
    {
      DravoISOControl c;
      ASSERT_EQ(c.OpenImage(image), 0);
      Edit(c);
      ASSERT_TRUE(AddLocalPaths(*c.root, {dir_ / "big.dat"}).ok());  // past the end
      ASSERT_EQ(c.SaveImage(nullptr, nullptr), 0);
      DravoISOControl back;
      ASSERT_EQ(back.OpenImage(image), 0);
      auto files = Contents(back, dir_, "raw");
      EXPECT_EQ(files["new.dat"], test::ReadAll(dir_ / "new.dat"));
      EXPECT_EQ(files["big.dat"], big);
      EXPECT_EQ(files["keep/deep/a.bin"], Bytes(300000, 'a'));
    }
    const Bytes after = test::ReadAll(image);
    ASSERT_GT(after.size(), before.size());
    ASSERT_EQ(after.size() % kRawSectorSize, 0u);
    int rewritten = 0;
    for (size_t s = 0; s < after.size() / kRawSectorSize; ++s) {
      const uint8_t* sector = &after[s * kRawSectorSize];
      // Sectors identical to the old image are skipped; only sectors the save rewrote or appended
      // are checked.
      if (s * kRawSectorSize < before.size() &&
          std::memcmp(sector, &before[s * kRawSectorSize], kRawSectorSize) == 0)
        continue;
      SCOPED_TRACE(s);
      ++rewritten;
      uint8_t msf[3];
      // Bytes 12 to 14 of the header hold the sector address as BCD minutes, seconds and frames;
      // byte 15 holds the mode.
      LbaToBcdMsf(static_cast<uint32_t>(s), msf);
      EXPECT_EQ(std::memcmp(sector + 12, msf, 3), 0);
      EXPECT_EQ(sector[15], mode1 ? 1 : 2);
      Bytes copy(sector, sector + kRawSectorSize);
      // In Mode 1 the EDC covers bytes 0 to 2063 and is stored at 2064. In Mode 2 Form 1 it covers
      // the 2056 bytes from offset 16 and is stored at 2072. Both are checked low byte first.
      const size_t edc_at = mode1 ? 2064 : 2072;
      const uint32_t edc =
          mode1 ? test::BitwiseEdc(copy.data(), 2064) : test::BitwiseEdc(copy.data() + 16, 2056);
      for (int i = 0; i < 4; ++i) EXPECT_EQ(copy[edc_at + i], static_cast<uint8_t>(edc >> (8 * i)));
      // Mode 2 Form 1 parity is computed with the header taken as zero, so it is cleared in the
      // copy before P and Q are checked.
      if (!mode1) std::memset(&copy[12], 0, 4);
      EXPECT_EQ(test::CountBadP(copy.data()), 0);
      EXPECT_EQ(test::CountBadQ(copy.data()), 0);
    }
    // big.dat alone is 1 MiB / 2048 = 512 appended sectors, so more than 100 must have been
    // rewritten.
    EXPECT_GT(rewritten, 100);
    // bchunk turns the raw Mode 1 track described by the cue file into back01.iso, whose Joliet
    // listing must show the added file.
    if (mode1 && test::HaveTool("bchunk")) {
      test::WriteText(dir_ / "image.cue",
                      "FILE \"image.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n");
      ASSERT_EQ(
          test::Run("cd " + Quote(dir_.path()) + " && bchunk image.bin image.cue back >/dev/null"),
          0);
      EXPECT_NE(test::Capture("isoinfo -J -f -i " + Quote(dir_ / "back01.iso")).find("/new.dat"),
                std::string::npos);
    }
  }
}

// The lock a program holds on an open image: shared ones together, an
// exclusive one alone; a refused upgrade keeps the shared lock; a save in
// place or a Save As refused with 32 while another holds the image, the
// file untouched.
TEST_F(InPlaceSave, ImageLocks) {
  const std::string image = dir_ / "locked.iso";
  fs::copy_file(original_, image);
  const Bytes before = test::ReadAll(image);
  DravoISOControl viewer, editor;
  // Two shared locks can be held together. The editor's request to upgrade to exclusive is refused
  // while the viewer holds its shared lock.
  ASSERT_EQ(viewer.OpenImage(image, ImageLock::kShared), 0);
  ASSERT_EQ(editor.OpenImage(image, ImageLock::kShared), 0);
  EXPECT_EQ(editor.LockImage(true), kImageInUse);
  EXPECT_EQ(editor.HeldImageLock(), ImageLock::kShared);
  {
    DravoISOControl writer;
    // An exclusive open is refused while shared locks are held, and the refused control is left
    // with no image open.
    EXPECT_EQ(writer.OpenImage(image, ImageLock::kExclusive), kImageInUse);
    EXPECT_FALSE(writer.IsImageOpen());
  }
  Edit(editor);
  // A save in place needs the exclusive lock. Refused, it leaves the editor on its shared lock and
  // the file byte for byte as before.
  EXPECT_EQ(editor.SaveImage(nullptr, nullptr), kImageInUse);
  EXPECT_EQ(editor.HeldImageLock(), ImageLock::kShared);
  EXPECT_EQ(test::ReadAll(image), before);

  // Once the viewer is gone the save goes through, and the editor is back
  // to its shared lock.
  viewer.CloseImage();
  ASSERT_EQ(editor.SaveImage(nullptr, nullptr), 0);
  EXPECT_EQ(editor.HeldImageLock(), ImageLock::kShared);
  // After the save the editor is back to its shared lock, so the viewer's exclusive open is still
  // refused.
  EXPECT_EQ(viewer.OpenImage(image, ImageLock::kExclusive), kImageInUse);
  editor.CloseImage();
  EXPECT_EQ(editor.HeldImageLock(), ImageLock::kNone);

  // A Save As reads its source under a shared lock.
  ASSERT_EQ(viewer.OpenImage(image, ImageLock::kExclusive), 0);
  DravoISOControl copier;
  // A default open succeeds even while the viewer holds the exclusive lock. What is refused is the
  // shared lock that Save As takes to read its source.
  ASSERT_EQ(copier.OpenImage(image), 0);
  copier.SetModified(true);
  EXPECT_EQ(copier.SaveImageAs(dir_ / "copy.iso", nullptr, nullptr), kImageInUse);
  EXPECT_FALSE(fs::exists(dir_ / "copy.iso"));
  viewer.CloseImage();
  EXPECT_EQ(copier.SaveImageAs(dir_ / "copy.iso", nullptr, nullptr), 0);
  // Once Save As has finished, the copier holds no lock on the image.
  EXPECT_EQ(copier.HeldImageLock(), ImageLock::kNone);
}

}  // namespace
}  // namespace dravo
