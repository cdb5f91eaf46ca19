#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "engine/control.h"
#include "engine/save_plan.h"
#include "failing_output.h"
#include "iso/iso9660.h"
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

bool IsDescriptor(const Bytes& img, uint32_t sector, uint8_t type) {
  const uint8_t* d = img.data() + size_t{sector} * 2048;
  return d[0] == type && std::memcmp(d + 1, "CD001", 5) == 0 && d[6] == 1;
}

uint32_t Le32(const Bytes& img, size_t at) {
  return iso::GetLe32(img.data() + at);
}

// A Joliet identifier holds 16 characters. A longer primary label that
// begins with it is the image's label: saving keeps all of it, and the
// Joliet identifier stays its first 16 characters. Shorter labels and
// labels of their own are left as they were, padding included.
TEST(SaveImageAs, KeepsALongPrimaryLabel) {
  TempDir dir;
  test::Run("mkdir -p " + Quote(dir / "t") + " && echo x > " + Quote(dir / "t/a"));
  struct Case {
    const char* label;
    std::string pvd_id;  // the saved primary identifier, 32 bytes
  } cases[] = {{"ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"},
               {"SHORT", std::string("SHORT") + std::string(27, ' ')}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string src = dir / "src.iso", out = dir / "out.iso";
    ASSERT_EQ(test::Run("genisoimage -quiet -J -V " + Quote(c.label) + " -o " + Quote(src) + " " +
                        Quote(dir / "t")),
              0);
    DravoISOControl control;
    ASSERT_EQ(control.OpenImage(src), 0);
    control.SetModified(true);
    ASSERT_EQ(control.SaveImageAs(out, nullptr, nullptr), 0);
    const Bytes img = test::ReadAll(out);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(img.data()) + 16 * 2048 + 40, 32),
              c.pvd_id);
    const Bytes source = test::ReadAll(src);
    EXPECT_EQ(Bytes(img.begin() + 17 * 2048 + 40, img.begin() + 17 * 2048 + 72),
              Bytes(source.begin() + 17 * 2048 + 40, source.begin() + 17 * 2048 + 72));
  }
}

// A new label is padded as the image padded its old one (spaces, UCS-2
// spaces in Joliet); the rest of the descriptors stays the image's. Fields
// an image got wrong take a new image's values.
TEST(SaveImageAs, KeptDescriptorsTakeANewLabelAndMendInvalidFields) {
  TempDir dir;
  test::Run("mkdir -p " + Quote(dir / "t") + " && echo x > " + Quote(dir / "t/a"));
  const std::string src = dir / "src.iso", out = dir / "out.iso";
  ASSERT_EQ(test::Run("genisoimage -quiet -J -V OLD -o " + Quote(src) + " " + Quote(dir / "t")), 0);
  {
    DravoISOControl control;
    ASSERT_EQ(control.OpenImage(src), 0);
    control.volume_label = "RENAMED";
    control.SetModified(true);
    ASSERT_EQ(control.SaveImageAs(out, nullptr, nullptr), 0);
  }
  const Bytes a = test::ReadAll(src), b = test::ReadAll(out);
  auto field = [](const Bytes& img, uint32_t sector, size_t at, size_t n) {
    return Bytes(img.begin() + sector * 2048 + at, img.begin() + sector * 2048 + at + n);
  };
  const std::string label = "RENAMED" + std::string(25, ' ');
  EXPECT_EQ(field(b, 16, 40, 32), Bytes(label.begin(), label.end()));
  Bytes joliet(32, 0);
  for (size_t i = 0; i < 32; i += 2) joliet[i + 1] = i / 2 < 7 ? "RENAMED"[i / 2] : ' ';
  EXPECT_EQ(field(b, 17, 40, 32), joliet);
  for (uint32_t sector : {16u, 17u}) {
    SCOPED_TRACE(sector);
    EXPECT_EQ(field(b, sector, 88, 36), field(a, sector, 88, 36));      // escape, set size
    EXPECT_EQ(field(b, sector, 813, 17), field(a, sector, 813, 17));    // creation
    EXPECT_EQ(field(b, sector, 847, 548), field(a, sector, 847, 548));  // dates, app use
  }

  // A hand-made primary descriptor without a file structure version, with
  // no creation time and a stray byte in the reserved tail.
  test::MiniIso mini;
  const uint32_t root = mini.NewSector();
  mini.WriteDirectory(root, {}, root);
  mini.SetRoot(root, 2048);
  mini.bytes()[16 * 2048 + 2000] = 7;
  mini.Save(dir / "mini.iso");
  DravoISOControl control;
  ASSERT_EQ(control.OpenImage(dir / "mini.iso"), 0);
  control.SetModified(true);
  ASSERT_EQ(control.SaveImageAs(dir / "mini-out.iso", nullptr, nullptr), 0);
  const Bytes m = test::ReadAll(dir / "mini-out.iso");
  EXPECT_EQ(m[16 * 2048 + iso::kVdFileStructureVersion], 1);
  EXPECT_EQ(m[16 * 2048 + 2000], 0);
  for (size_t i = 0; i < 14; ++i) EXPECT_TRUE(std::isdigit(m[16 * 2048 + 813 + i])) << i;
  EXPECT_EQ(field(m, 16, 40, 32), field(mini.bytes(), 16, 40, 32));  // "MINI" and spaces
}

TEST(SaveImageAs, EmptyImageLayouts) {
  TempDir dir;
  for (bool joliet : {true, false}) {
    SCOPED_TRACE(joliet);
    DravoISOControl c;
    ASSERT_EQ(c.NewImage(), 0);
    c.joliet_output = joliet ? 1 : 0;
    c.write_rock_ridge = false;  // the plain ISO 9660 layout, sector by sector
    const std::string out = dir / (joliet ? "j.iso" : "p.iso");
    ASSERT_EQ(c.SaveImageAs(out, nullptr, nullptr), 0);
    Bytes img = test::ReadAll(out);
    const uint32_t space = joliet ? 24 : 22;
    ASSERT_EQ(img.size(), size_t{space} * 2048);
    EXPECT_TRUE(IsDescriptor(img, 16, 1));
    EXPECT_EQ(Le32(img, 16 * 2048 + 80), space);
    EXPECT_EQ(Le32(img, 16 * 2048 + 156 + 2), 20u);  // root ISO extent
    EXPECT_EQ(Le32(img, 16 * 2048 + 140), joliet ? 22u : 21u);
    EXPECT_EQ(Le32(img, 16 * 2048 + 132), 10u);  // the root's path record alone
    if (joliet) {
      EXPECT_TRUE(IsDescriptor(img, 17, 2));
      EXPECT_TRUE(IsDescriptor(img, 18, 255));
      EXPECT_EQ(Le32(img, 17 * 2048 + 156 + 2), 21u);
      EXPECT_EQ(Le32(img, 17 * 2048 + 140), 23u);
      EXPECT_EQ(img[17 * 2048 + 88], 0x25);
    } else {
      EXPECT_TRUE(IsDescriptor(img, 17, 255));
      EXPECT_EQ(test::Sector(img, 18, 2), Bytes(4096, 0));
    }
    // Root path table record: length 1, identifier 0, parent 1.
    const size_t table = size_t{Le32(img, 16 * 2048 + 140)} * 2048;
    EXPECT_EQ(img[table], 1);
    EXPECT_EQ(iso::GetLe16(img.data() + table + 6), 1);
    // The root's ".." is its "." with identifier 1.
    const size_t root = 20 * 2048;
    EXPECT_EQ(std::memcmp(img.data() + root, img.data() + root + 34, 33), 0);
    EXPECT_EQ(img[root + 34 + 33], 1);
    DravoISOControl back;
    EXPECT_EQ(back.OpenImage(out), 0);
    EXPECT_EQ(back.joliet, joliet ? 1 : 0);
  }
}

// Interesting names: mixed case, mangled long names next to a file whose
// own name is the mangled one, non-ASCII, a Joliet name too long for one
// record, an empty file and an empty folder.
std::string MakeAwkwardTree(const TempDir& dir, bool overlong = true) {
  const std::string src = dir / "src";
  fs::create_directories(src + "/Folder With Spaces/inner");
  fs::create_directories(src + "/empty folder");
  fs::create_directories(src + "/A/B");
  fs::create_directories(src + "/C");
  test::WriteText(src + "/verylongname.txt", "long one");
  test::WriteText(src + "/VERYLO~0.TXT", "the 8.3 one");
  test::WriteText(src + "/MixedCase.Txt", "mixed");
  test::WriteText(src + "/readme", "");
  test::WriteText(src + "/\xc3\xa9t\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac.txt", "utf-8");
  if (overlong) {
    test::WriteText(src + "/" + std::string(120, 'n') + ".dat", "very long name");
    test::WriteText(src + "/" + std::string(118, 'n') + "x.dat", "another very long name");
  }
  test::WriteText(src + "/Folder With Spaces/inner/deep file.bin", std::string(300000, 'z'));
  test::WriteText(src + "/A/B/b.txt", "b");
  return src;
}

std::set<std::string> Lines(const std::string& text) {
  std::set<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.insert(line);
  return out;
}

TEST(SaveImageAs, IndependentReadersAgree) {
  TempDir dir;
  const std::string src = MakeAwkwardTree(dir);
  DravoISOControl c;
  ASSERT_EQ(c.NewImage(), 0);
  for (const auto& e : fs::directory_iterator(src)) ASSERT_EQ(c.root->AddPath(e.path()), 0);
  const std::string out = dir / "out.iso";
  ASSERT_EQ(c.SaveImageAs(out, nullptr, nullptr), 0);

  // Paths of every file and folder, as the source has them.
  std::set<std::string> expected;
  for (const auto& e : fs::recursive_directory_iterator(src))
    expected.insert(fs::relative(e.path(), src).string());

  // 7-Zip lists the Joliet tree: every name whole, but the two longer than
  // 110 characters, which are shortened, keep ".dat" and stay distinct.
  std::set<std::string> seven;
  {
    std::istringstream in(test::Capture("7z l -slt " + Quote(out)));
    for (std::string line; std::getline(in, line);)
      if (line.rfind("Path = ", 0) == 0 && line != "Path = " + out) seven.insert(line.substr(7));
  }
  size_t shortened = 0;
  for (const std::string& p : seven) {
    if (expected.count(p)) continue;
    ++shortened;
    EXPECT_EQ(p.size(), 110u) << p;
    EXPECT_EQ(p.substr(p.size() - 4), ".dat");
  }
  EXPECT_EQ(shortened, 2u);
  EXPECT_EQ(seven.size(), expected.size());

  // libarchive reads Joliet names up to 103 characters; every shorter one
  // it lists as the source has it.
  std::set<std::string> bsd;
  for (std::string p : Lines(test::Capture("bsdtar -tf " + Quote(out)))) {
    while (!p.empty() && p.back() == '/') p.pop_back();
    if (p.empty() || p == "." || p.size() >= 103) continue;
    bsd.insert(p);
  }
  std::set<std::string> short_expected;
  for (const std::string& p : expected)
    if (p.size() < 103) short_expected.insert(p);
  EXPECT_EQ(bsd, short_expected);
  std::string xorriso = test::Capture("xorriso -indev " + Quote(out) + " -find / 2>/dev/null");
  EXPECT_NE(xorriso.find("'/empty folder'"), std::string::npos);

  // isoinfo's ISO tree: no two identifiers equal without regard to case, and
  // the name that already was 8.3 kept.
  test::Listing iso_tree = test::IsoinfoListing(out, false);
  for (const auto& [folder, items] : iso_tree) {
    std::set<std::string> seen;
    for (const auto& [name, size] : items) {
      std::string upper = name;
      for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      EXPECT_TRUE(seen.insert(upper).second) << folder << name;
    }
  }
  bool kept = false;
  for (const auto& [name, size] : iso_tree["/"]) kept |= name == "VERYLO~0.TXT" && size == 11;
  EXPECT_TRUE(kept);
  EXPECT_EQ(test::IsoinfoListing(out, true).size(), iso_tree.size());

  // bsdtar extracts the source bytes.
  fs::create_directory(dir / "x");
  ASSERT_EQ(test::Run("cd " + Quote(dir / "x") + " && bsdtar -xf " + Quote(out)), 0);
  for (const auto& e : fs::recursive_directory_iterator(src)) {
    const std::string rel = fs::relative(e.path(), src).string();
    if (e.is_directory() || rel.size() > 110) continue;
    EXPECT_EQ(test::ReadAll(e.path()), test::ReadAll(dir / ("x/" + rel))) << rel;
  }
}

TEST(SaveImageAs, RecordsNeverReachASectorEnd) {
  // 45 records of 44 bytes after "." and ".." would end exactly at 2048:
  // the 45th moves to a second sector.
  TempDir dir;
  fs::create_directory(dir / "t");
  for (int i = 0; i < 45; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "FILE%02d.TXT", i);
    test::WriteText(dir / ("t/" + std::string(name)), "");
  }
  DravoISOControl c;
  ASSERT_EQ(c.NewImage(), 0);
  c.joliet_output = 0;
  c.write_rock_ridge = false;  // records of identifiers alone
  ASSERT_TRUE(c.root->AddPath(dir / "t") == 0);
  ASSERT_EQ(c.SaveImageAs(dir / "r.iso", nullptr, nullptr), 0);
  DravoISOControl back;
  ASSERT_EQ(back.OpenImage(dir / "r.iso"), 0);
  auto* t = static_cast<DravoISONodeTree*>(back.root->children()[0]);
  EXPECT_EQ(t->children().size(), 45u);
  Bytes img = test::ReadAll(dir / "r.iso");
  const uint32_t extent = t->start_sector();
  EXPECT_EQ(t->sector_count(), 2u);
  EXPECT_EQ(img[size_t{extent} * 2048 + 68 + 44 * 44], 0);  // the rest of sector one is empty
  EXPECT_EQ(img[size_t{extent + 1} * 2048], 44);            // the 45th record
  // Its ".." is the root's "." with identifier 1.
  const size_t root = size_t{back.root->start_sector()} * 2048;
  EXPECT_EQ(std::memcmp(&img[size_t{extent} * 2048 + 34], &img[root], 33), 0);
  EXPECT_EQ(img[size_t{extent} * 2048 + 34 + 33], 1);
  EXPECT_EQ(test::IsoinfoListing(dir / "r.iso", false)["/T/"].size(), 45u);
}

TEST(SaveImageAs, PathTableOrderAndParents) {
  TempDir dir;
  fs::create_directories(dir / "t/A/B");
  fs::create_directories(dir / "t/C");
  DravoISOControl c;
  ASSERT_EQ(c.NewImage(), 0);
  c.joliet_output = 0;
  ASSERT_EQ(c.root->AddPath(dir / "t/A"), 0);
  ASSERT_EQ(c.root->AddPath(dir / "t/C"), 0);
  ASSERT_EQ(c.SaveImageAs(dir / "p.iso", nullptr, nullptr), 0);
  Bytes img = test::ReadAll(dir / "p.iso");
  size_t at = size_t{Le32(img, 16 * 2048 + 140)} * 2048;
  std::vector<std::pair<std::string, uint16_t>> records;
  for (int i = 0; i < 4; ++i) {
    const uint8_t n = img[at];
    records.emplace_back(std::string(reinterpret_cast<char*>(&img[at + 8]), n),
                         iso::GetLe16(&img[at + 6]));
    at += 8 + n + (n % 2);
  }
  EXPECT_EQ(records, (std::vector<std::pair<std::string, uint16_t>>{
                         {std::string(1, '\0'), 1}, {"A", 1}, {"C", 1}, {"B", 2}}));
}

TEST(SaveImageAs, ResavingKeepsBytesAndFailuresKeepTheTarget) {
  TempDir dir;
  const std::string src = MakeAwkwardTree(dir, false);
  const std::string made = dir / "made.iso";
  ASSERT_EQ(test::Run("genisoimage -quiet -J -R -joliet-long -o " + Quote(made) + " " + Quote(src) +
                      " 2>/dev/null"),
            0);
  DravoISOControl c;
  ASSERT_EQ(c.OpenImage(made), 0);
  const test::Listing before = test::ListTree(c);
  c.SetModified(true);  // a real rewrite, not a copy
  // Saved over the very file being read: written beside it, then renamed.
  ASSERT_EQ(c.SaveImageAs(made, nullptr, nullptr), 0);
  DravoISOControl again;
  ASSERT_EQ(again.OpenImage(made), 0);
  EXPECT_EQ(test::ListTree(again), before);
  fs::create_directory(dir / "x");
  ASSERT_EQ(again.root->Extract(dir / "x", ExistingFiles::kSkip, nullptr, nullptr), 0);
  EXPECT_EQ(test::ReadAll(dir / "x/Folder With Spaces/inner/deep file.bin"),
            test::ReadAll(src + "/Folder With Spaces/inner/deep file.bin"));

  // A save that fails leaves the target as it was and no temporary file.
  const Bytes target = test::ReadAll(made);
  DravoISOControl bad;
  ASSERT_EQ(bad.NewImage(), 0);
  DravoISONodeObject* folder = nullptr;
  ASSERT_EQ(bad.root->NewFolder(&folder), 0);
  folder->Rename("");  // an entry without a name cannot be written
  EXPECT_EQ(bad.SaveImageAs(made, nullptr, nullptr), kEmptyName);
  EXPECT_EQ(test::ReadAll(made), target);
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().string().find(".dravo-"), std::string::npos) << e.path();
}

// A Save As whose output fails part way, at any write, leaves the target
// as it was and no temporary file; once the output takes every write the
// same save writes the whole image.
TEST(SaveImageAs, FailingOutputKeepsTheTarget) {
  TempDir dir;
  const std::string src = MakeAwkwardTree(dir, false);
  const std::string target = dir / "target.iso";
  ASSERT_EQ(test::Run("genisoimage -quiet -J -R -joliet-long -o " + Quote(target) + " " +
                      Quote(src) + " 2>/dev/null"),
            0);
  const Bytes before = test::ReadAll(target);
  DravoISOControl c;
  ASSERT_EQ(c.OpenImage(target), 0);
  const test::Listing tree = test::ListTree(c);
  c.SetModified(true);
  int rc = kFailed, writes = 0;
  for (; writes < 500 && rc != 0; ++writes) {
    SCOPED_TRACE(writes);
    rc = c.Save(test::FailingAfter(NewFilePlan(target), writes), nullptr, nullptr);
    for (const auto& e : fs::directory_iterator(dir.path()))
      EXPECT_EQ(e.path().string().find(".dravo-"), std::string::npos) << e.path();
    if (rc != 0) {
      EXPECT_EQ(rc, kFailed);
      ASSERT_EQ(test::ReadAll(target), before);
    }
  }
  ASSERT_EQ(rc, 0);
  EXPECT_GT(writes, 10);
  DravoISOControl back;
  ASSERT_EQ(back.OpenImage(target), 0);
  EXPECT_EQ(test::ListTree(back), tree);
}

// A caller that fills the plan itself can give a new file's descriptors
// serial numbers; the image stays readable.
TEST(SaveImageAs, PlanSerialNumbers) {
  TempDir dir;
  const std::string iso = test::MakeSampleIso(dir);
  DravoISOControl c;
  ASSERT_EQ(c.OpenImage(iso), 0);
  c.SetModified(true);
  SavePlan plan = NewFilePlan(dir / "serial.iso");
  plan.pvd_serial = 0x12345678;
  plan.svd_serial = 7;
  ASSERT_EQ(c.Save(plan, nullptr, nullptr), 0);
  DravoISOControl back;
  ASSERT_EQ(back.OpenImage(dir / "serial.iso"), 0);
  EXPECT_EQ(back.pvd_checksum, 0x12345678u);
  if (back.joliet == 1) {
    EXPECT_EQ(back.svd_checksum, 7u);
  }
  EXPECT_EQ(test::ListTree(back), test::ListTree(c));
  EXPECT_EQ(test::Run("isoinfo -d -i " + Quote(dir / "serial.iso") + " >/dev/null"), 0);
}

int CountProgress(DravoOuputControl*, void* user, int code, intptr_t a, intptr_t b) {
  auto* last = static_cast<std::pair<intptr_t, intptr_t>*>(user);
  if (code == kProgressSectors) *last = {a, b};
  return 0;
}

TEST(SaveImageAs, UnmodifiedIsoIsCopiedAndProgressReachesTheTotal) {
  TempDir dir;
  const std::string iso = test::MakeSampleIso(dir);
  DravoISOControl c;
  ASSERT_EQ(c.OpenImage(iso), 0);
  std::pair<intptr_t, intptr_t> last{0, 0};
  ASSERT_EQ(c.SaveImageAs(dir / "copy.iso", CountProgress, &last), 0);
  EXPECT_EQ(test::ReadAll(dir / "copy.iso"), test::ReadAll(iso));
  EXPECT_EQ(last.first, last.second);
  // A BIN image is rewritten as a plain ISO.
  test::WriteAll(dir / "m.bin", test::MakeRawImage(test::ReadAll(iso), test::RawMode::kMode1));
  DravoISOControl bin;
  ASSERT_EQ(bin.OpenImage(dir / "m.bin"), 0);
  ASSERT_EQ(bin.SaveImageAs(dir / "from-bin.iso", nullptr, nullptr), 0);
  DravoISOControl back;
  ASSERT_EQ(back.OpenImage(dir / "from-bin.iso"), 0);
  EXPECT_EQ(test::ListTree(back), test::ListTree(bin));
}

// Sparse data stays sparse in a new file: an unchanged image copied as it
// is, and a sparse local file built into a new image. Both read back the
// same bytes.
TEST(SaveImageAs, HolesOfASparseSourceStayHoles) {
  TempDir dir;
  constexpr off_t kHole = 64 << 20;
  const std::string big = dir / "sparse.bin";
  ASSERT_EQ(test::Run("truncate -s " + std::to_string(kHole) + " " + Quote(big) +
                      " && printf end >> " + Quote(big)),
            0);
  auto allocated = [](const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? uint64_t(st.st_blocks) * 512 : ~uint64_t{0};
  };
  if (allocated(big) >= 1 << 20) GTEST_SKIP() << "no sparse files here";
  DravoISOControl built;
  ASSERT_EQ(built.NewImage(), 0);
  ASSERT_EQ(built.root->AddPath(big), 0);
  const std::string image = dir / "built.iso";
  ASSERT_EQ(built.SaveImageAs(image, nullptr, nullptr), 0);
  EXPECT_LT(allocated(image), 1u << 20);

  DravoISOControl opened;
  ASSERT_EQ(opened.OpenImage(image), 0);
  const std::string copy = dir / "copy.iso";
  ASSERT_EQ(opened.SaveImageAs(copy, nullptr, nullptr), 0);
  EXPECT_LT(allocated(copy), 1u << 20);
  EXPECT_EQ(test::Run("cmp -s " + Quote(image) + " " + Quote(copy)), 0);
  fs::create_directory(dir / "out");
  ASSERT_EQ(opened.root->Extract(dir / "out", ExistingFiles::kSkip, nullptr, nullptr), 0);
  EXPECT_LT(allocated(dir / "out/sparse.bin"), 1u << 20);
  EXPECT_EQ(test::Run("cmp -s " + Quote(big) + " " + Quote(dir / "out/sparse.bin")), 0);
}

}  // namespace
}  // namespace dravo
