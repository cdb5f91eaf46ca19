// Files recorded as several directory records (ECMA-119 6.5.1, the
// multi-extent flag of 9.1.6): read as one file, written back as one, and
// broken chains left out of the tree without harm.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/control.h"
#include "support/mini_iso.h"
#include "tree/directory.h"

namespace dravo {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::MiniIso;
using test::Quote;
using test::RecordFields;
using test::TempDir;

constexpr uint8_t kMore = 0x80;  // not the last section

RecordFields File(const std::string& id, uint32_t extent, uint32_t length, uint8_t flags = 0) {
  RecordFields r{id, extent, length, false};
  r.flags = flags;
  return r;
}
RecordFields Dir(const std::string& id, uint32_t extent) {
  return RecordFields{id, extent, 2048, true};
}

std::vector<std::string> Names(const DravoISONodeTree* dir) {
  std::vector<std::string> names;
  for (const DravoISONodeObject* c : dir->children()) names.push_back(c->name());
  return names;
}

std::vector<std::string> Cuts(const DravoISOControl& control) {
  std::vector<std::string> out;
  for (const auto& cut : control.load_cuts)
    out.push_back(cut.directory + "|" + std::to_string(cut.entries) + "|" + cut.reason);
  std::sort(out.begin(), out.end());
  return out;
}

DravoISONodeObject* Child(DravoISOControl& control, const std::string& name) {
  for (DravoISONodeObject* c : control.root->children())
    if (c->name() == name) return c;
  return nullptr;
}

std::string ExtractText(DravoISONodeObject* entry, const std::string& folder) {
  fs::create_directories(folder);
  if (entry->Extract(folder, ExistingFiles::kReplace, nullptr, nullptr) != 0) return "(failed)";
  const Bytes bytes = test::ReadAll(folder + "/" + entry->name());
  return std::string(bytes.begin(), bytes.end());
}

// Three sections, stored on disk in the reverse of their order in the
// file and not next to each other, so that only reading them in record
// order gives the file back.
struct SectionedImage {
  std::string content;
  MiniIso iso;
  SectionedImage() {
    const std::string a(2048, 'a'), b = std::string(2047, 'b') + "B", c = "tail";
    content = a + b + c;
    const uint32_t third = iso.AddData(c);
    const uint32_t small = iso.AddData("small");
    const uint32_t second = iso.AddData(b);
    const uint32_t first = iso.AddData(a);
    const uint32_t root = iso.NewSector();
    iso.WriteDirectory(root,
                       {File("A.TXT;1", small, 5), File("M.BIN;1", first, 2048, kMore),
                        File("M.BIN;1", second, 2048, kMore), File("M.BIN;1", third, 4),
                        File("Z.TXT;1", small, 5)},
                       root);
    iso.SetRoot(root, 2048);
  }
};

TEST(MultiExtent, SectionsAreOneFileInRecordOrder) {
  TempDir dir;
  SectionedImage image;
  const Bytes plain = image.iso.bytes();
  // The plain image copies in the kernel, the raw one through the buffer.
  test::WriteAll(dir / "x.iso", plain);
  test::WriteAll(dir / "x.bin", test::MakeRawImage(plain, test::RawMode::kMode1));
  for (const char* name : {"x.iso", "x.bin"}) {
    SCOPED_TRACE(name);
    DravoISOControl control;
    ASSERT_EQ(control.OpenImage(dir / name), 0);
    EXPECT_EQ(Names(control.root.get()), (std::vector<std::string>{"A.TXT", "M.BIN", "Z.TXT"}));
    EXPECT_TRUE(control.load_cuts.empty());
    EXPECT_EQ(control.multi_extent_files, 1u);
    DravoISONodeObject* m = Child(control, "M.BIN");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->data_length(), image.content.size());
    EXPECT_EQ(ExtractText(m, dir / (std::string("out-") + name)), image.content);
  }
}

// Saved as a new file and in place, the file keeps its bytes. The new
// file holds the sections in order, which a streaming reader (libarchive)
// needs; in place they stay where this image put them, out of order.
TEST(MultiExtent, SavesKeepTheFile) {
  TempDir dir;
  SectionedImage image;
  image.iso.Save(dir / "x.iso");
  {
    DravoISOControl control;
    ASSERT_EQ(control.OpenImage(dir / "x.iso"), 0);
    ASSERT_EQ(control.root->NewFolder(), 0);
    ASSERT_EQ(control.SaveImageAs(dir / "new.iso", nullptr, nullptr), 0);
    ASSERT_EQ(control.SaveImage(nullptr, nullptr), 0);
  }
  for (const char* name : {"new.iso", "x.iso"}) {
    SCOPED_TRACE(name);
    DravoISOControl control;
    ASSERT_EQ(control.OpenImage(dir / name), 0);
    EXPECT_EQ(control.root->children().size(), 4u);
    EXPECT_EQ(control.multi_extent_files, 1u);
    DravoISONodeObject* m = Child(control, "M.BIN");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(ExtractText(m, dir / (std::string("out-") + name)), image.content);
    if (name == std::string("new.iso") && test::HaveTool("bsdtar")) {
      int status = -1;
      EXPECT_EQ(test::Capture("bsdtar -xOf " + Quote(dir / name) + " M.BIN", &status),
                image.content);
      EXPECT_EQ(status, 0);
    }
  }
}

// The size estimate counts a record per section: 60 records of a file
// fill more than the root's first sector, as the writer will lay it out.
TEST(MultiExtent, EveryRecordCountsInItsDirectorySize) {
  TempDir dir;
  MiniIso iso;
  const uint32_t data = iso.AddData(std::string(2048, 'x'));
  const uint32_t root = iso.NewSector();
  iso.NewSector();
  std::vector<RecordFields> records(59, File("M.BIN;1", data, 2048, kMore));
  records.push_back(File("M.BIN;1", data, 2048));
  iso.WriteDirectory(root, records, root, 2);
  iso.SetRoot(root, 2 * 2048);
  iso.Save(dir / "x.iso");
  DravoISOControl control;
  ASSERT_EQ(control.OpenImage(dir / "x.iso"), 0);
  ASSERT_EQ(Names(control.root.get()), std::vector<std::string>{"M.BIN"});
  EXPECT_EQ(control.root->children()[0]->data_length(), 60u * 2048);
  EXPECT_EQ(control.root->data_length(), 2u * 2048);
}

// Chains that never end, end in another name, point past the sectors an
// extent can address or add up to more than an image holds: each is left
// out and reported; the entries around it stay.
TEST(MultiExtent, BrokenChainsAreLeftOut) {
  const std::string kMissing = "/|1|a multi-extent file whose last section is missing";
  struct Case {
    const char* what;
    std::vector<RecordFields> (*records)(uint32_t data, uint32_t sub);
    std::vector<std::string> names;
    std::vector<std::string> cuts;
  };
  const std::vector<Case> cases = {
      {"never ends",
       [](uint32_t d, uint32_t) {
         return std::vector<RecordFields>{File("A;1", d, 5), File("M;1", d, 2048, kMore),
                                          File("M;1", d, 2048, kMore)};
       },
       {"A"},
       {kMissing}},
      {"another name follows",
       [](uint32_t d, uint32_t) {
         return std::vector<RecordFields>{File("M;1", d, 2048, kMore), File("N;1", d, 5)};
       },
       {"N"},
       {kMissing}},
      {"a directory follows",
       [](uint32_t d, uint32_t sub) {
         return std::vector<RecordFields>{File("M;1", d, 2048, kMore), Dir("M", sub),
                                          File("Z;1", d, 5)};
       },
       {"M", "Z"},
       {kMissing}},
      {"an identifier past its record",
       [](uint32_t d, uint32_t) {
         RecordFields bad = File("M;1", d, 4);
         bad.id_length = 200;
         return std::vector<RecordFields>{File("M;1", d, 2048, kMore), bad, File("Z;1", d, 5)};
       },
       {"Z"},
       {kMissing, "/|1|invalid directory record"}},
      {"a section past what sector numbers reach",
       [](uint32_t d, uint32_t) {
         return std::vector<RecordFields>{File("M;1", d, 2048, kMore),
                                          File("M;1", 0xFFFFFFF0u, 0x10000), File("Z;1", d, 5)};
       },
       {"Z"},
       {"/|1|its extent lies outside the image"}},
      {"more bytes than an image holds",
       [](uint32_t d, uint32_t) {
         // Past the 2^32 sectors an extent can address, in 4 GiB sections.
         std::vector<RecordFields> r(2100, File("M;1", d, 0xFFFFF800, kMore));
         r.push_back(File("M;1", d, 0xFFFFF800));
         r.push_back(File("Z;1", d, 5));
         return r;
       },
       {"Z"},
       {"/|1|a multi-extent file larger than the image can hold"}},
      {"more sections than kept",
       [](uint32_t d, uint32_t) {
         std::vector<RecordFields> r(5000, File("M;1", d, 0, kMore));
         r.push_back(File("M;1", d, 5));
         r.push_back(File("Z;1", d, 5));
         return r;
       },
       {"Z"},
       {"/|1|a multi-extent file of more sections than the image can hold"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    MiniIso iso;
    const uint32_t data = iso.AddData(std::string(2048, 'd'));
    const uint32_t sub = iso.NewSector();
    const uint32_t root = iso.NewSector();
    iso.WriteDirectory(sub, {}, root);
    constexpr uint32_t kRootSectors = 100;  // room for the long chain
    for (uint32_t i = 1; i < kRootSectors; ++i) iso.NewSector();
    iso.WriteDirectory(root, c.records(data, sub), root, kRootSectors);
    iso.SetRoot(root, kRootSectors * 2048);
    iso.Save(dir / "x.iso");
    DravoISOControl control;
    ASSERT_EQ(control.OpenImage(dir / "x.iso"), 0);
    EXPECT_EQ(Names(control.root.get()), c.names);
    EXPECT_EQ(Cuts(control), c.cuts);
    EXPECT_EQ(control.multi_extent_files, 0u);
    // What is left saves and reads back.
    EXPECT_EQ(control.SaveImageAs(dir / "saved.iso", nullptr, nullptr), 0);
  }
}

// A level 3 image past the size a save may write (about 10.7 GB), as
// xorriso makes of one large file: read whole, its size shown, saved only
// once it fits.
TEST(MultiExtent, ImagePastTheWriteCapacityIsReadWhole) {
  TempDir dir;
  MiniIso iso;
  const uint32_t root = iso.NewSector();
  const uint32_t first = iso.AddData("first section");
  constexpr uint32_t kSection = 0xFFFFF800;  // 2,097,151 sectors
  constexpr uint32_t kSectors = kSection / 2048;
  iso.WriteDirectory(
      root,
      {File("BIG;1", first, kSection, kMore), File("BIG;1", first + kSectors, kSection, kMore),
       File("BIG;1", first + 2 * kSectors, kSection, kMore),
       File("BIG;1", first + 3 * kSectors, 4096)},
      root);
  iso.SetRoot(root, 2048);
  const std::string image = dir / "big.iso";
  iso.Save(image);
  // Sparse up to the end of the last section, past sector 6,000,000.
  const uint64_t end = (uint64_t{first} + 3 * kSectors + 2) * 2048;
  ASSERT_EQ(::truncate(image.c_str(), static_cast<off_t>(end)), 0);
  ASSERT_GT(end / 2048, uint64_t{DravoISOControl::kCapacity});

  DravoISOControl control;
  ASSERT_EQ(control.OpenImage(image), 0);
  EXPECT_EQ(Cuts(control), std::vector<std::string>{});
  ASSERT_EQ(Names(control.root.get()), std::vector<std::string>{"BIG"});
  EXPECT_EQ(control.root->children()[0]->data_length(), 3 * uint64_t{kSection} + 4096);
  EXPECT_EQ(control.multi_extent_files, 1u);
  EXPECT_GT(control.total_sectors.load(), DravoISOControl::kCapacity);
  // Saved unchanged, the image is copied as it is; laid out anew, it would
  // pass what a save may write: refused, nothing left behind.
  EXPECT_EQ(control.SaveImageAs(dir / "copy.iso", nullptr, nullptr), kOk);
  EXPECT_EQ(fs::file_size(dir / "copy.iso"), end);
  fs::remove(dir / "copy.iso");
  control.root->set_name("LABEL");
  control.SetModified(true);
  EXPECT_EQ(control.SaveImageAs(dir / "saved.iso", nullptr, nullptr), kNoSpace);
  EXPECT_FALSE(fs::exists(dir / "saved.iso"));
  // Growing the tree is refused too; removing brings it within the capacity.
  DravoISONodeObject* folder = nullptr;
  EXPECT_EQ(control.root->NewFolder(&folder), kNoSpace);
  ASSERT_EQ(control.root->RemoveChild(control.root->children()[0]), kOk);
  control.WaitForBackgroundWork();
  EXPECT_LE(control.total_sectors.load(), DravoISOControl::kCapacity);
  EXPECT_EQ(control.SaveImageAs(dir / "saved.iso", nullptr, nullptr), kOk);
  fs::remove(image);
}

// A section past the file's end but within what an extent addresses is
// kept, as a single extent there is: the file is listed, and extracting it
// names it as not extracted.
TEST(MultiExtent, SectionPastTheEndIsListedAndNotExtracted) {
  TempDir dir;
  MiniIso iso;
  const uint32_t data = iso.AddData(std::string(2048, 'd'));
  const uint32_t root = iso.AddDirectory({File("M;1", data, 2048, kMore), File("M;1", 900000, 4),
                                          File("S;1", 900000, 4), File("Z;1", data, 5)});
  iso.SetRoot(root, 2048);
  iso.Save(dir / "x.iso");
  DravoISOControl control;
  ASSERT_EQ(control.OpenImage(dir / "x.iso"), 0);
  EXPECT_EQ(Names(control.root.get()), (std::vector<std::string>{"M", "S", "Z"}));
  EXPECT_FALSE(control.tree_incomplete());
  ExtractFailures failures;
  const std::string out = dir / "out";
  std::filesystem::create_directories(out);
  EXPECT_EQ(control.root->Extract(out, ExistingFiles::kRefuse, nullptr, nullptr, &failures),
            kFailed);
  std::vector<std::string> refused;
  for (const ExtractFailure& f : failures) refused.push_back(f.path + ": " + f.reason);
  EXPECT_EQ(refused, (std::vector<std::string>{"/M: its data lies outside the image",
                                               "/S: its data lies outside the image"}));
  EXPECT_FALSE(std::filesystem::exists(out + "/M"));
  EXPECT_TRUE(std::filesystem::exists(out + "/Z"));
}

}  // namespace
}  // namespace dravo
