#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

#include "engine/control.h"
#include "support/fixtures.h"
#include "support/mini_iso.h"
#include "tree/directory.h"
#include "tree/file_entry.h"

namespace dravo {
namespace {

namespace fs = std::filesystem;

// A new, empty image (Joliet names) to build trees in.
class NewTree : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(control_.NewImage(), 0); }
  DravoISONodeTree* root() { return control_.root.get(); }
  DravoISONodeObject* AddLocal(DravoISONodeTree* dir, const std::string& name,
                               const std::string& content = "x") {
    test::WriteText(tmp_ / name, content);
    DravoISONodeObject* e = nullptr;
    EXPECT_EQ(dir->AddPath(tmp_ / name, &e), 0);
    return e;
  }
  DravoISOControl control_;
  test::TempDir tmp_;
};

TEST_F(NewTree, IsoNamesAreGeneratedInGroups) {
  struct Case {
    const char* name;
    const char* iso;
  } cases[] = {
      {"README.TXT", "README.TXT"},
      {"a.b.c", "a.b.c"},
      {"longfilename", "longfi~0"},
      {"archive.tar.gz", "archiv~0.tar"},
      {"ab.cdefg", "ab~0.cde"},
      {"verylongname.txt", "verylo~0.txt"},
      {"verylongname2.txt", "verylo~1.txt"},
  };
  for (const Case& c : cases) EXPECT_STREQ(AddLocal(root(), c.name)->iso_name(), c.iso) << c.name;
  for (int i = 3; i <= 9; ++i) AddLocal(root(), "verylongname" + std::to_string(i) + ".txt");
  EXPECT_STREQ(root()->children().back()->iso_name(), "verylo~8.txt");
  EXPECT_STREQ(AddLocal(root(), "verylongname10.txt")->iso_name(), "verylo~9.txt");
  // The eleventh of the group moves on to a numbered stem.
  EXPECT_STREQ(AddLocal(root(), "verylongname11.txt")->iso_name(), "veryl~10.txt");
  // Removing a member frees its digit for the next name of the group.
  DravoISONodeObject* second = nullptr;
  for (DravoISONodeObject* c : root()->children())
    if (c->name() == "verylongname2.txt") second = c;
  ASSERT_EQ(root()->RemoveChild(second), 0);
  EXPECT_STREQ(AddLocal(root(), "verylongname12.txt")->iso_name(), "verylo~1.txt");
}

// Generated names are grouped by stem and extension without regard to the
// case of letters only: the characters next to the letters ("@", "[", "`",
// "{") and bytes beyond ASCII keep groups apart.
TEST_F(NewTree, GroupsOfGeneratedNamesIgnoreOnlyLetterCase) {
  struct Case {
    const char* name;
    const char* iso;
  } cases[] = {
      {"abc{defgh.txt", "abc{de~0.txt"},       {"ABC{DEFGH.TXT", "ABC{DE~1.TXT"},
      {"abc[defgh.txt", "abc[de~0.txt"},       {"abc`defgh.txt", "abc`de~0.txt"},
      {"abc@defgh.txt", "abc@de~0.txt"},       {"ab\xe1xdefgh.txt", "ab\xe1xde~0.txt"},
      {"ab\xc1xdefgh.txt", "ab\xc1xde~0.txt"}, {"AB\xe1XDEFGH.txt", "AB\xe1XDE~1.txt"},
  };
  for (const Case& c : cases) {
    char dest[13];
    SuffixBitmap bitmap;
    EXPECT_EQ(root()->MakeIsoName(c.name, dest, bitmap), 1) << c.name;
    EXPECT_STREQ(dest, c.iso) << c.name;
  }
}

TEST_F(NewTree, DirectorySizeFollowsJolietRecords) {
  // Names of 33 characters make 100-byte Joliet records: 19 fit after "."
  // and "..", then 20 a sector, never crossing a sector boundary.
  for (int i = 0; i < 60; ++i) {
    char name[40];
    std::snprintf(name, sizeof name, "%033d", i);
    AddLocal(root(), name);
  }
  EXPECT_EQ(root()->joliet_dir_bytes(), 3u * 2048 + 100);
  EXPECT_EQ(root()->data_length(), 4u * 2048);
  EXPECT_EQ(DravoISONodeTree::PlaceRecord(1948, 100), 2048u);  // ends on the boundary
  EXPECT_EQ(DravoISONodeTree::PlaceRecord(1949, 100), 2148u);
}

TEST_F(NewTree, AFolderCountsItsSectorOnce) {
  const uint32_t before = control_.total_sectors;
  DravoISONodeObject* folder = nullptr;
  ASSERT_EQ(root()->NewFolder(&folder), 0);
  EXPECT_EQ(control_.total_sectors, before + 1);
  const std::string src = tmp_ / "emptydir";
  fs::create_directory(src);
  ASSERT_EQ(root()->AddPath(src), 0);
  EXPECT_EQ(control_.total_sectors, before + 2);
}

TEST_F(NewTree, NewFolderNamesNeverReuseTheCounter) {
  DravoISONodeObject *a = nullptr, *b = nullptr, *c = nullptr;
  ASSERT_EQ(root()->NewFolder(&a), 0);
  ASSERT_EQ(root()->NewFolder(&b), 0);
  EXPECT_EQ(a->name(), "New Folder");
  EXPECT_EQ(b->name(), "New Folder 1");
  EXPECT_EQ(a->data_length(), 2048u);
  ASSERT_EQ(root()->RemoveChild(a), 0);
  ASSERT_EQ(root()->NewFolder(&c), 0);
  EXPECT_EQ(c->name(), "New Folder 2");
}

TEST_F(NewTree, RenamePathsAndSectorTotals) {
  DravoISONodeObject* dir = nullptr;
  ASSERT_EQ(root()->NewFolder(&dir), 0);
  ASSERT_EQ(dir->Rename("DIR"), 0);
  auto* d = static_cast<DravoISONodeTree*>(dir);
  DravoISONodeObject* sub = nullptr;
  ASSERT_EQ(d->NewFolder(&sub), 0);
  ASSERT_EQ(sub->Rename("SUB"), 0);
  DravoISONodeObject* file = AddLocal(static_cast<DravoISONodeTree*>(sub), "FILE.TXT");
  EXPECT_EQ(EntryPath(*file), "/DIR/SUB/FILE.TXT");
  EXPECT_EQ(EntryPath(*root()), "/");
  ASSERT_EQ(file->Rename(std::string(300, 'n').c_str()), 0);
  EXPECT_EQ(file->name().size(), 254u);
  ASSERT_EQ(file->Rename("v.txt;1"), 0);
  EXPECT_EQ(file->name(), "v.txt");
  EXPECT_EQ(file->Extension(), "txt");

  // A 5000-byte file counts three sectors; removing it gives them back.
  const uint32_t before = control_.total_sectors;
  DravoISONodeObject* big = AddLocal(root(), "big.dat", std::string(5000, 'b'));
  EXPECT_EQ(control_.total_sectors, before + 3);
  ASSERT_EQ(root()->RemoveChild(big), 0);
  EXPECT_EQ(control_.total_sectors, before);
  // A removed directory is released on another thread.
  ASSERT_EQ(root()->RemoveChild(dir), 0);
  // DIR and SUB counted one sector each, FILE.TXT one.
  for (int i = 0; i < 200 && control_.total_sectors != before - 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(control_.total_sectors, before - 3);
}

TEST_F(NewTree, AddFromDiskBuildsTheTreeAndSkipsLinkedFolders) {
  const std::string src = tmp_ / "src";
  fs::create_directories(src + "/inner");
  test::WriteText(src + "/inner/a.txt", "aaaa");
  test::WriteText(src + "/b.txt", "bb");
  fs::create_directory_symlink(src, src + "/inner/loop");
  DravoISONodeObject* added = nullptr;
  control_.write_rock_ridge = false;  // links followed, as without Rock Ridge
  ASSERT_EQ(root()->AddPath(src, &added), 0);
  ASSERT_TRUE(added->IsDirectory());
  auto* d = static_cast<DravoISONodeTree*>(added);
  ASSERT_EQ(d->children().size(), 2u);
  EXPECT_EQ(d->children()[0]->name(), "b.txt");
  auto* inner = static_cast<DravoISONodeTree*>(d->children()[1]);
  EXPECT_EQ(inner->children().size(), 1u);
  EXPECT_TRUE(inner->children()[0]->FromLocalFile());
  EXPECT_EQ(root()->AddPath(tmp_ / "missing"), kCantLoadFile);
  EXPECT_TRUE(root()->HasChild("SRC"));
  EXPECT_FALSE(root()->HasChild(nullptr));
}

// ISO 9660 identifiers (ECMA-119 7.5.1) of names a local disk allows:
// anything outside the d-characters becomes one "_" per character, and a
// long ISO name is cut to 31 bytes only between characters.
TEST_F(NewTree, IsoIdentifiersHoldOnlyDCharacters) {
  if (!test::HaveTool("isoinfo")) GTEST_SKIP() << "isoinfo is not installed";
  std::string euros;
  for (int i = 0; i < 20; ++i) euros += "\u20ac";
  struct Case {
    std::string name;
    const char* level1;  // 8.3 names
    const char* level2;  // long ISO names
  } cases[] = {
      {"a b-c.txt", "A_B_C.TXT", "A_B_C.TXT"},
      {"na\u00efve.txt", "NA_VE.TXT", "NA_VE.TXT"},
      {"new\nline", "NEW_LINE", "NEW_LINE"},
      {euros + ".txt", "__~0.TXT", "__________"},
  };
  for (int level : {1, 2}) {
    SCOPED_TRACE(level);
    DravoISOControl c;
    ASSERT_EQ(c.NewImage(), 0);
    c.long_iso_names = level == 2 ? 1 : 0;
    for (const Case& k : cases) {
      DravoISONodeObject* e = nullptr;
      ASSERT_EQ(c.root->NewFolder(&e), 0);
      ASSERT_EQ(e->Rename(k.name.c_str()), 0);
    }
    const std::string iso = tmp_ / ("level" + std::to_string(level) + ".iso");
    ASSERT_EQ(c.SaveImageAs(iso, nullptr, nullptr), 0);
    int status = 0;
    const std::string listing = test::Capture("isoinfo -l -i " + test::Quote(iso), &status);
    ASSERT_EQ(status, 0);
    for (const Case& k : cases)
      EXPECT_NE(listing.find(std::string("]  ") + (level == 1 ? k.level1 : k.level2) + " \n"),
                std::string::npos)
          << listing;
    for (char ch : listing) EXPECT_LT(static_cast<unsigned char>(ch), 0x80) << listing;
  }
}

// Two long Joliet names that are alike for their first 110 units: the
// second gets a "~1" tag, and its UTF-8 stem is cut between characters.
TEST_F(NewTree, ShortenedJolietNamesKeepWholeCharacters) {
  // 125 units (244 bytes) each: "x", 119 two-byte characters, "a.txt".
  std::string stem = "x";
  for (int i = 0; i < 119; ++i) stem += "\u00e9";
  for (const char* tail : {"a.txt", "b.txt"})
    ASSERT_EQ(AddLocal(root(), tail)->Rename((stem + tail).c_str()), 0);
  control_.write_rock_ridge = false;  // read back through the Joliet names
  const std::string iso = tmp_ / "joliet.iso";
  ASSERT_EQ(control_.SaveImageAs(iso, nullptr, nullptr), 0);
  DravoISOControl back;
  ASSERT_EQ(back.OpenImage(iso), 0);
  ASSERT_EQ(back.root->children().size(), 2u);
  EXPECT_EQ(back.root->children()[0]->name(), stem.substr(0, 1 + 105 * 2) + ".txt");
  EXPECT_EQ(back.root->children()[1]->name(), stem.substr(0, 1 + 51 * 2) + "~1.txt");
}

// Children read from an image get their 8.3 names in one batch, which
// skips the groups of a stem that are full: the names are those the same
// children get when added one by one, many groups of one stem included.
TEST_F(NewTree, LoadedIsoNamesMatchNamesMadeOnInsertion) {
  const fs::path src = tmp_ / "src";
  fs::create_directories(src);
  std::vector<std::string> names;
  for (int i = 0; i < 130; ++i) names.push_back("file_" + std::to_string(1000 + i) + "_long.txt");
  for (int i = 0; i < 25; ++i) names.push_back("FILE_" + std::to_string(2000 + i) + "_long.dat");
  for (int i = 0; i < 12; ++i) names.push_back("file_" + std::to_string(3000 + i) + "_noext");
  for (const std::string& name : names) {
    test::WriteText(src / name, "x");
    ASSERT_EQ(root()->AddPath(src / name), 0) << name;
  }
  const std::string iso = tmp_ / "many.iso";
  ASSERT_EQ(control_.SaveImageAs(iso, nullptr, nullptr), 0);
  DravoISOControl loaded, added;
  ASSERT_EQ(loaded.OpenImage(iso), 0);
  ASSERT_EQ(added.NewImage(), 0);
  const auto& kids = loaded.root->children();
  ASSERT_EQ(kids.size(), names.size());
  for (const DravoISONodeObject* kid : kids)
    ASSERT_EQ(added.root->AddPath(src / kid->name()), 0) << kid->name();
  std::set<std::string> distinct;
  for (size_t i = 0; i < kids.size(); ++i) {
    EXPECT_STREQ(kids[i]->iso_name(), added.root->children()[i]->iso_name()) << kids[i]->name();
    distinct.insert(kids[i]->iso_name());
  }
  EXPECT_EQ(distinct.size(), names.size());
}

TEST(Entries, LoadedNamesAndSharedCopies) {
  test::TempDir tmp;
  test::MiniIso iso;
  const uint32_t data = iso.AddData(std::string(3000, 'd'));
  const uint32_t root = iso.NewSector();
  using test::RecordFields;
  iso.WriteDirectory(
      root,
      {RecordFields{"README.TXT;1", data, 3000}, RecordFields{"TWELVE_CHARS", data, 3000},
       RecordFields{"THIRTEEN_CHAR", 0, 0}},
      root);
  iso.SetRoot(root, 2048);
  iso.Save(tmp / "m.iso");
  DravoISOControl control;
  ASSERT_EQ(control.OpenImage(tmp / "m.iso"), 0);
  auto& kids = control.root->children();
  ASSERT_EQ(kids.size(), 3u);
  EXPECT_EQ(kids[0]->name(), "README.TXT");
  EXPECT_EQ(kids[0]->Extension(), "TXT");
  EXPECT_EQ(kids[0]->sector_count(), 2u);
  // A 13-character ISO name marks the image as using long ISO names.
  EXPECT_EQ(control.long_iso_names, 1u);
  EXPECT_EQ(kids[2]->start_sector(), 0u);
  EXPECT_EQ(kids[2]->extent(), kNoExtent);
  // A pasted copy of image data shares the extent and adds no sectors.
  const uint32_t total = control.total_sectors;
  DravoISONodeObject* copy = nullptr;
  DravoISONodeObject* first = kids[0];
  ASSERT_EQ(control.root->CopyChild(first, &copy), 0);
  EXPECT_EQ(copy->start_sector(), first->start_sector());
  SectorExtent e;
  ASSERT_TRUE(control.sector_map.Lookup(first->extent(), &e));
  EXPECT_EQ(e.refs, 3u);  // README.TXT, TWELVE_CHARS and the copy
  EXPECT_EQ(control.total_sectors, total);
  EXPECT_TRUE(control.modified);
}

// An entry keeps its record's offset in its parent's extent modulo 16 MiB;
// the full one follows from the previous sibling's, also past 16 MiB.
TEST(RecordOffset, FullOffsetFollowsThePreviousSibling) {
  constexpr uint64_t kSpan = DravoISONodeObject::kRecordOffsetSpan;
  struct Case {
    uint64_t previous;
    uint64_t offset;
  } cases[] = {
      {0, 0x44},                        // the first child, after "." and ".."
      {0x44, 0x1000},                   // the next sector
      {kSpan - 0x100, kSpan + 0x10},    // past 16 MiB
      {kSpan + 0x10, kSpan + 0x800},    // on beyond it
      {3 * kSpan - 2, 3 * kSpan + 70},  // a later wrap
      {0x800, 0x800},                   // the same record
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    auto entry = std::make_unique<DravoISONodeFile>(nullptr, nullptr, nullptr);
    EXPECT_EQ(entry->record_offset(), DravoISONodeObject::kNoRecordOffset);
    entry->set_record_offset(c.offset);
    EXPECT_EQ(entry->record_offset(), c.offset % kSpan);
    EXPECT_EQ(FullRecordOffset(c.previous, entry->record_offset()), c.offset);
  }
}

}  // namespace
}  // namespace dravo
