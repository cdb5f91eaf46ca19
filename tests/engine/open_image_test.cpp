/*
 * Masters images from a prepared source tree with genisoimage and xorriso, opens them with
 * DravoISOControl and checks what the open yields. It compares trees against isoinfo listings,
 * checks that hard links share one counted extent, and checks that wrapped and raw containers give
 * the same tree. It also covers errors in the descriptor set, opens that read only the
 * descriptors, and how a boot catalog is reserved or refused. Each test builds its images in a
 * TempDir by running external tools, and reads the tree, sector_map or boot fields only after
 * OpenImage has returned 0. The last tests check sector accounting and the texts and descriptors
 * of a new image.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/text.h"
#include "engine/control.h"
#include "iso/iso9660.h"
#include "support/fixtures.h"
#include "tree/directory.h"
#include "tree_compare.h"

namespace dravo {
namespace {

using test::Quote;
using test::TempDir;

// A source tree with what mastering tools treat specially: an empty file,
// a hard link, a deep chain, a directory of 300 long names (several
// sectors), and names beyond 8.3.
std::string MakeRichTree(const TempDir& dir) {
  // One mkdir -p makes the eight-level chain, the folder for many names and an empty folder.
  const std::string src = dir / "src";
  test::Run("mkdir -p " + Quote(src + "/deep/a/b/c/d/e/f/g") + " " + Quote(src + "/many") + " " +
            Quote(src + "/empty_dir"));
  test::WriteText(src + "/readme.txt", "read me\n");
  test::WriteText(src + "/zero.dat", "");
  test::WriteText(src + "/deep/a/b/c/d/e/f/g/bottom.txt", "bottom\n");
  test::WriteText(src + "/A long file name with spaces.text", "long\n");
  test::Bytes big(300000);
  // The bytes vary with their offset instead of repeating one value; for example, i = 9 gives 286,
  // which is stored as 30.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 31 + 7);
  test::WriteAll(src + "/big.bin", big);
  // A hard link gives two names to the same file; HardLinksShareOneExtent expects the image to
  // hold one extent for both.
  test::Run("ln " + Quote(src + "/big.bin") + " " + Quote(src + "/hardlink.bin"));
  // 300 long names fill several sectors of one directory.
  for (int i = 0; i < 300; ++i)
    test::WriteText(src + "/many/file_number_" + std::to_string(i) + "_with_a_longer_name.txt",
                    std::to_string(i));
  return src;
}

std::string Master(const TempDir& dir, const std::string& src, const std::string& name,
                   const std::string& options) {
  const std::string out = dir / name;
  // The tool's output is discarded; only its exit status is checked, and the options are printed
  // if it fails.
  EXPECT_EQ(test::Run(options + " -o " + Quote(out) + " " + Quote(src) + " >/dev/null 2>&1"), 0)
      << options;
  return out;
}

TEST(OpenImage, TreesMatchIsoinfo) {
  ASSERT_TRUE(test::HaveTool("isoinfo"));
  TempDir dir;
  const std::string src = MakeRichTree(dir);
  struct Case {
    const char* name;
    std::string command;
    bool joliet;
    bool long_names;
    bool rock;  // names from Rock Ridge, preferred over Joliet
  } cases[] = {
      {"g-joliet.iso", "genisoimage -quiet -J -joliet-long -R", true, false, true},
      {"g-joliet-only.iso", "genisoimage -quiet -J -joliet-long", true, false, false},
      {"g-plain.iso", "genisoimage -quiet", false, false, false},
      {"g-level2.iso", "genisoimage -quiet -iso-level 2", false, true, false},
      {"g-level4.iso", "genisoimage -quiet -iso-level 4", false, true, false},
      {"x-joliet.iso", "xorriso -as mkisofs -J -joliet-long -R", true, false, true},
      {"x-joliet-only.iso", "xorriso -as mkisofs -J -joliet-long --norock", true, false, false},
      {"x-level3.iso", "xorriso -as mkisofs -iso-level 3", false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string image = Master(dir, src, c.name, c.command);
    DravoISOControl control;
    ASSERT_EQ(control.OpenImage(image), 0);
    // joliet is checked as a flag, long_iso_names as a count compared with 0 or 1.
    EXPECT_EQ(control.joliet, c.joliet ? 1 : 0);
    EXPECT_EQ(control.long_iso_names, c.long_names ? 1u : 0u);
    test::Listing ours = test::ListTree(control);
    EXPECT_EQ(control.rock_ridge, c.rock ? 1 : 0);
    test::Listing theirs = test::IsoinfoListing(image, c.joliet, c.rock);
    EXPECT_EQ(ours, theirs);
    // Without Rock Ridge or Joliet the folder may be listed in upper case, so either key is
    // accepted; both must list 300 entries.
    EXPECT_EQ(ours.count("/many/") ? ours["/many/"].size() : ours["/MANY/"].size(), 300u);
    // A fresh open leaves nothing marked as modified.
    EXPECT_FALSE(control.modified);
  }
}

TEST(OpenImage, HardLinksShareOneExtent) {
  TempDir dir;
  const std::string image = Master(dir, MakeRichTree(dir), "h.iso", "genisoimage -quiet -J -R");
  DravoISOControl control;
  ASSERT_EQ(control.OpenImage(image), 0);
  DravoISONodeObject *big = nullptr, *link = nullptr, *zero = nullptr;
  for (DravoISONodeObject* c : control.root->children()) {
    if (c->name() == "big.bin") big = c;
    if (c->name() == "hardlink.bin") link = c;
    if (c->name() == "zero.dat") zero = c;
  }
  ASSERT_TRUE(big && link && zero);
  // Both names start at the same sector, and the sector_map entry counts two holders.
  EXPECT_EQ(big->start_sector(), link->start_sector());
  SectorExtent e;
  ASSERT_TRUE(control.sector_map.Lookup(big->extent(), &e));
  EXPECT_EQ(e.refs, 2u);
  // The empty file has start sector 0 and no extent, so it holds no sectors.
  EXPECT_EQ(zero->start_sector(), 0u);
  EXPECT_EQ(zero->extent(), kNoExtent);
  // Releasing one holder keeps the sectors and the total.
  const uint32_t total = control.total_sectors;
  EXPECT_EQ(link->Release(), 0);
  EXPECT_EQ(control.total_sectors, total);
  ASSERT_TRUE(control.sector_map.Lookup(big->extent(), &e));
  EXPECT_TRUE(e.used);
  EXPECT_EQ(e.refs, 1u);
}

TEST(OpenImage, ContainersGiveTheSameTree) {
  TempDir dir;
  const std::string image = Master(dir, MakeRichTree(dir), "c.iso", "genisoimage -quiet -J -R");
  const test::Bytes iso = test::ReadAll(image);
  // The same image behind a 512-byte prefix, under another extension, as raw sectors of two modes,
  // and as raw mode 1 named .cif must each give the reference tree, label and sector total.
  test::WriteAll(dir / "header.iso", test::Concat(test::Bytes(512, 0x42), iso));
  test::WriteAll(dir / "copy.img", iso);
  test::WriteAll(dir / "raw.bin", test::MakeRawImage(iso, test::RawMode::kMode1));
  test::WriteAll(dir / "raw2.bin", test::MakeRawImage(iso, test::RawMode::kMode2Form1));
  test::WriteAll(dir / "raw.cif", test::MakeRawImage(iso, test::RawMode::kMode1));
  DravoISOControl reference;
  ASSERT_EQ(reference.OpenImage(image), 0);
  const test::Listing expected = test::ListTree(reference);
  for (const char* name : {"header.iso", "copy.img", "raw.bin", "raw2.bin", "raw.cif"}) {
    SCOPED_TRACE(name);
    DravoISOControl control;
    ASSERT_EQ(control.OpenImage(dir / name), 0);
    EXPECT_EQ(test::ListTree(control), expected);
    EXPECT_EQ(control.volume_label, reference.volume_label);
    EXPECT_EQ(control.total_sectors, reference.total_sectors);
  }
}

TEST(OpenImage, DescriptorSetErrors) {
  TempDir dir;
  // Builds one 2048-byte descriptor sector: the type byte, the "CD001" signature and version 1,
  // with every other byte zero.
  auto descriptor = [](uint8_t type) {
    test::Bytes d(2048, 0);
    d[0] = type;
    std::memcpy(&d[1], "CD001", 5);
    d[6] = 1;
    return d;
  };
  // Sixteen 2048-byte sectors of zeros (32768 bytes) come first, so the first descriptor lands at
  // sector 16.
  auto image = [&](std::vector<test::Bytes> sectors) {
    test::Bytes b(32768, 0);
    for (auto& s : sectors) b = test::Concat(b, s);
    return b;
  };
  // A raw file whose descriptor has less than one whole sector after it:
  // the container opens it, with a logical size of just the system area.
  test::Bytes exact(2000, 0);
  // The same type, signature and version written at offset 16 of a 2000-byte file, which leaves
  // less than one sector after it; the expected result is kImageTooSmall.
  std::memcpy(&exact[16],
              "\x01"
              "CD001\x01",
              7);
  struct Case {
    const char* name;
    test::Bytes data;
    int rc;
  } cases[] = {
      {"tiny.bin", exact, kImageTooSmall},
      {"noterm.iso", image({descriptor(1)}), kNoTerminator},
      {"nopvd.iso", image({descriptor(2), descriptor(255)}),
       kNotAnImage},  // scan wants a PVD first
      {"text.iso", test::Bytes(100000, 'x'), kNotAnImage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::WriteAll(dir / c.name, c.data);
    DravoISOControl control;
    EXPECT_EQ(control.OpenImage(dir / c.name), c.rc);
    // After each failed open no image is open and image_file stays null.
    EXPECT_FALSE(control.IsImageOpen());
    EXPECT_EQ(control.image_file, nullptr);
  }
  // A boot record before the primary descriptor is fine for the container
  // scan of a BIN file only when the primary comes first; in an .iso the
  // first signature must be the primary one. A PVD followed by a boot
  // record and no primary tree terminator gives 8.
  DravoISOControl control;
  // A path that does not exist gives kNotAnImage as well.
  EXPECT_EQ(control.OpenImage(dir / "missing.iso"), kNotAnImage);
  EXPECT_EQ(control.ErrorText(kNoTerminator), "Missing terminate volumn in the ISO file");
}

TEST(OpenImage, NonJolietSupplementaryIsRecordedButNotUsed) {
  TempDir dir;
  const std::string src = MakeRichTree(dir);
  // genisoimage's ISO 9660:1999 descriptor is supplementary without Joliet
  // escape sequences.
  const std::string image = Master(dir, src, "l4.iso", "genisoimage -quiet -iso-level 4");
  DravoISOControl control;
  ASSERT_EQ(control.OpenImage(image), 0);
  // Primary at sector 16, supplementary at 17, terminator at 18; the supplementary descriptor is
  // recorded even though joliet stays 0.
  EXPECT_EQ(control.pvd_sector, 16u);
  EXPECT_EQ(control.svd_sector, 17u);
  EXPECT_EQ(control.joliet, 0);
  EXPECT_EQ(control.terminator_sector, 18u);
}

// Opened without its tree, an image reads as a loaded one would be read
// from: the descriptors, Joliet and Rock Ridge as a load finds them, the
// root record the tree would come from; no entries, nothing reserved past
// the descriptors, nothing to edit or save. A later open loads it whole.
TEST(OpenImage, WithoutTheTreeReadsTheDescriptorsOnly) {
  TempDir dir;
  const std::string src = MakeRichTree(dir);
  struct Case {
    const char* name;
    const char* options;
    int joliet;
    int rock_ridge;
    int names_joliet;
  } cases[] = {
      {"jr.iso", "genisoimage -quiet -J -joliet-long -R", 1, 1, 0},
      {"j.iso", "genisoimage -quiet -J -joliet-long", 1, 0, 1},
      {"p.iso", "genisoimage -quiet", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string iso = Master(dir, src, c.name, c.options);
    DravoISOControl control;
    // OpenTree::kSkip reads the descriptors without loading the tree, so IsImageOpen stays false.
    ASSERT_EQ(control.OpenImage(iso, ImageLock::kNone, OpenTree::kSkip), kOk);
    EXPECT_FALSE(control.IsImageOpen());
    EXPECT_EQ(control.joliet, c.joliet);
    EXPECT_EQ(control.rock_ridge, c.rock_ridge);
    EXPECT_EQ(control.tree_names_joliet, c.names_joliet);
    std::vector<uint8_t> descriptor;
    // Names come from the supplementary descriptor only when Joliet is used without Rock Ridge
    // (j.iso); otherwise they come from the primary one. tree_record must match the root record
    // stored in that descriptor.
    const uint32_t from = c.names_joliet == 1 ? control.svd_sector : control.pvd_sector;
    ASSERT_EQ(control.ReadSectorsToBuffer(from, 1, descriptor), kOk);
    EXPECT_TRUE(std::equal(control.tree_record.begin(), control.tree_record.end(),
                           descriptor.begin() + iso::kVdRootRecord));
    // No used extent may end after the terminator sector, so nothing past the descriptors is
    // reserved.
    for (const SectorExtent& e : control.sector_map.Snapshot()) {
      if (e.used) {
        EXPECT_LE(e.start + e.count, control.terminator_sector + 1);
      }
    }
    // Saving is refused because no tree is loaded.
    EXPECT_EQ(control.SaveImageAs(dir / "never.iso", nullptr, nullptr), kNoImageOpen);

    // A second OpenImage on the same control loads the full tree, with nothing cut.
    ASSERT_EQ(control.OpenImage(iso), kOk);
    ASSERT_TRUE(control.IsImageOpen());
    EXPECT_FALSE(control.root->children().empty());
    EXPECT_TRUE(control.load_cuts.empty());
  }
}

TEST(OpenImage, BootCatalogIsRecognisedAndReserved) {
  TempDir dir;
  const std::string src = dir / "bootsrc";
  test::Run("mkdir -p " + Quote(src));
  test::Bytes floppy(1474560, 0);
  floppy[510] = 0x55;
  floppy[511] = 0xAA;
  test::WriteAll(src + "/boot.img", floppy);
  test::WriteText(src + "/readme.txt", "hi");
  const std::string image =
      Master(dir, src, "boot.iso", "genisoimage -quiet -J -R -b boot.img -c boot.cat");
  DravoISOControl control;
  ASSERT_EQ(control.OpenImage(image), 0);
  // The boot record descriptor comes right after the primary at sector 16.
  EXPECT_EQ(control.boot_record_sector, 17u);
  EXPECT_TRUE(control.HasBootImage());
  EXPECT_NE(control.boot_catalog_extent, kNoExtent);
  // boot_image_bytes must equal the size of boot.img as written.
  EXPECT_EQ(control.boot_image_bytes, 1474560u);
  // isoinfo agrees on where the catalog and the image are.
  std::string d = test::Capture("isoinfo -d -i " + Quote(image));
  // The lambda formats boot_image_sector in upper-case hex, so sector 27 would be searched for as
  // "Bootoff 1B" in isoinfo's output.
  EXPECT_NE(d.find("Bootoff " +
                   [&] {
                     char b[16];
                     std::snprintf(b, sizeof b, "%X", control.boot_image_sector);
                     return std::string(b);
                   }()),
            std::string::npos)
      << d;
  SectorExtent e;
  ASSERT_TRUE(control.sector_map.Lookup(control.boot_catalog_extent, &e));
  EXPECT_TRUE(e.used);
  // The image file's own record shares the boot image's extent.
  const ExtentId image_extent = control.boot_image_extent;
  ASSERT_TRUE(control.sector_map.Lookup(control.boot_image_extent, &e));
  // Two holders: the boot reservation and boot.img's own directory record.
  EXPECT_EQ(e.refs, 2u);
  // genisoimage lists boot.img and boot.cat in the tree too: both extents
  // are shared, so releasing the boot reservations keeps them and the total.
  const uint32_t total = control.total_sectors;
  // Releasing the boot reservations drops one holder from each extent; the tree still holds both,
  // so total_sectors stays the same.
  EXPECT_EQ(control.ReleaseBootExtents(), 0);
  EXPECT_FALSE(control.HasBootImage());
  EXPECT_EQ(control.total_sectors, total);
  ASSERT_TRUE(control.sector_map.Lookup(image_extent, &e));
  EXPECT_EQ(e.refs, 1u);
}

TEST(OpenImage, CatalogWithoutItsKeyOpensNotBootable) {
  // The validation entry's 55 AA key is what tells a catalog from other
  // bytes: without it the image opens with its tree, not bootable, and
  // says why.
  TempDir dir;
  const std::string src = dir / "bootsrc";
  test::Run("mkdir -p " + Quote(src));
  test::WriteAll(src + "/boot.img", test::Bytes(1474560, 0));
  test::WriteText(src + "/readme.txt", "hi");
  const std::string image =
      Master(dir, src, "boot.iso", "genisoimage -quiet -J -R -b boot.img -c boot.cat");
  uint32_t catalog = 0;
  {
    DravoISOControl control;
    ASSERT_EQ(control.OpenImage(image), kOk);
    ASSERT_TRUE(control.HasBootImage());
    EXPECT_TRUE(control.boot_note.empty());
    catalog = control.boot_catalog_sector;
  }
  test::Bytes bytes = test::ReadAll(image);
  // The key is bytes 30 and 31 of the catalog sector; with the catalog at sector 25 it would sit
  // at byte 51230.
  const size_t key = size_t{catalog} * 2048 + 30;
  ASSERT_EQ(bytes[key], 0x55);
  bytes[key] = bytes[key + 1] = 0;
  test::WriteAll(image, bytes);
  DravoISOControl control;
  // The open still succeeds: the boot fields stay empty, boot_note names the missing key, and the
  // tree keeps readme.txt.
  ASSERT_EQ(control.OpenImage(image), kOk);
  EXPECT_FALSE(control.HasBootImage());
  EXPECT_EQ(control.boot_catalog_extent, kNoExtent);
  EXPECT_NE(control.boot_note.find("55 AA"), std::string::npos) << control.boot_note;
  std::vector<std::string> names;
  for (const DravoISONodeObject* c : control.root->children()) names.push_back(c->name());
  EXPECT_NE(std::find(names.begin(), names.end(), "readme.txt"), names.end());
}

TEST(Control, SectorAccounting) {
  DravoISOControl c;
  // A fresh control already counts 16 sectors, so adding kCapacity - 16 fills it exactly, and one
  // more is refused with the total left at kCapacity.
  EXPECT_EQ(c.total_sectors, 16u);
  EXPECT_EQ(c.AddSectors(DravoISOControl::kCapacity - 16), 0);
  EXPECT_EQ(c.AddSectors(1), kNoSpace);
  EXPECT_EQ(c.total_sectors, DravoISOControl::kCapacity);
  c.total_sectors = 16;
  // AddBytes turns bytes into sectors: 3 GiB is 3 × 2^30 / 2048 = 1572864 sectors, added when the
  // flag is true and taken away when it is false.
  EXPECT_EQ(c.AddBytes(3ull << 30, true), 0);
  EXPECT_EQ(c.total_sectors, 16u + 1572864);
  EXPECT_EQ(c.AddBytes(3ull << 30, false), 0);
  EXPECT_EQ(c.total_sectors, 16u);
  // Codes 18 and 99 have no text and give an empty string.
  EXPECT_EQ(c.ErrorText(18), "");
  EXPECT_EQ(c.ErrorText(99), "");
  std::vector<uint8_t> buf;
  // Without an open image no sectors can be read.
  EXPECT_EQ(c.ReadSectorsToBuffer(0, 1, buf), kNoImageOpen);
}

TEST(NewImage, DefaultTextsAndDescriptors) {
  DravoISOControl c;
  // A new image counts as open and unsaved, with Joliet on both for reading and for output.
  ASSERT_EQ(c.NewImage(), 0);
  EXPECT_TRUE(c.IsImageOpen());
  EXPECT_TRUE(c.IsUnsaved());
  EXPECT_EQ(c.joliet, 1);
  EXPECT_EQ(c.joliet_output, 1u);
  EXPECT_EQ(c.volume_label.size(), 13u);  // YYYYMMDD_HHMM
  EXPECT_EQ(c.volume_label[8], '_');
  EXPECT_EQ(c.root->name(), c.volume_label);
  EXPECT_EQ(c.VolumeTextString(false, 0), c.volume_label);
  EXPECT_EQ(c.VolumeTextString(false, 1), "");
  // Index 2 is the label padded with spaces to 127 characters, so 114 spaces here; the Joliet form
  // pads to 63, so 50 spaces.
  EXPECT_EQ(c.VolumeTextString(false, 2), c.volume_label + std::string(127 - 13, ' '));
  EXPECT_EQ(c.VolumeTextString(false, 3), "DravoISO v4.0 from DravoISO");
  EXPECT_EQ(c.VolumeTextString(false, 6), std::string(36, ' '));
  EXPECT_EQ(c.VolumeTextString(true, 2), c.volume_label + std::string(63 - 13, ' '));
  EXPECT_EQ(c.VolumeTextString(true, 4), "DravoISO v4.0 from DravoISO");
  EXPECT_EQ(c.VolumeTextString(true, 6), "");

  uint8_t d[2048];
  // The primary descriptor's field at offset 40 holds 32 bytes: the 20 characters followed by 12
  // NUL bytes.
  c.volume_label = "ABCDEFGHIJKLMNOPQRST";  // 20 characters
  c.MakePrimaryDescriptor(d);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(d + 40), 32),
            "ABCDEFGHIJKLMNOPQRST" + std::string(12, '\0'));
  // The 17-byte fields at 813 and 830 are identical; the first 14 bytes are digits and the next
  // three are zero.
  EXPECT_EQ(std::memcmp(d + 813, d + 830, 17), 0);
  for (int i = 813; i < 827; ++i) EXPECT_TRUE(d[i] >= '0' && d[i] <= '9');
  EXPECT_EQ(d[827] | d[828] | d[829], 0);
  EXPECT_EQ(d[881], 1);
  // The supplementary descriptor has type 2 and fixed bytes at 88 and 90. Its 32-byte label field
  // is UCS-2 big-endian, which holds 16 characters, so the label comes back as its first 16
  // letters.
  c.MakeSupplementaryDescriptor(d);
  EXPECT_EQ(d[0], 2);
  EXPECT_EQ(d[88], 0x25);
  EXPECT_EQ(d[90], 0x40);
  EXPECT_EQ(Ucs2BeToAnsi(std::string_view(reinterpret_cast<char*>(d + 40), 32)),
            "ABCDEFGHIJKLMNOP");
}

}  // namespace
}  // namespace dravo
