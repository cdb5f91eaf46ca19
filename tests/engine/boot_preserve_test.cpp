#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "engine/boot_preserve.h"
#include "engine/control.h"
#include "engine/editing.h"
#include "iso/boot_model.h"
#include "iso/iso9660.h"
#include "support/fixtures.h"
#include "tree/directory.h"

namespace dravo {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::Quote;
using test::TempDir;

uint32_t Le32(const Bytes& b, size_t at) {
  return iso::GetLe32(b.data() + at);
}

// The bytes with the boot info table's 56 bytes zeroed.
[[gnu::noinline]] Bytes WithoutTable(Bytes b) {
  if (b.size() >= 64) std::memset(b.data() + 8, 0, 56);
  return b;
}

// The load RBA and sector count of the catalog's initial entry.
struct Initial {
  uint32_t catalog, rba;
  uint16_t count;
};
Initial InitialEntry(const Bytes& img) {
  const uint32_t catalog = Le32(img, 17 * 2048 + 71);
  const size_t e = size_t{catalog} * 2048 + 32;
  return {catalog, Le32(img, e + 8), iso::GetLe16(img.data() + e + 6)};
}

// The first sector of `path` in the image, as isoinfo lists it.
uint32_t ExtentOf(const std::string& iso, const std::string& name) {
  const std::string out = test::Capture("isoinfo -l -i " + Quote(iso) + " 2>/dev/null");
  const size_t at = out.find(name);
  if (at == std::string::npos) return 0;
  const size_t open = out.rfind('[', at);
  return static_cast<uint32_t>(std::stoul(out.substr(open + 1)));
}

// A genisoimage -no-emul-boot -boot-load-size 4 image (with or without a
// boot info table) whose boot file is `boot_bytes` of a pattern, beside a
// filler of `filler_bytes`.
std::string MakeNoEmulationIso(const TempDir& dir, size_t boot_bytes, size_t filler_bytes,
                               bool info_table, Bytes* boot_file) {
  fs::create_directories(dir / "src/boot");
  Bytes boot(boot_bytes);
  for (size_t i = 0; i < boot.size(); ++i) boot[i] = static_cast<uint8_t>(i * 13 + 1);
  test::WriteAll(dir / "src/boot/loader.bin", boot);
  test::WriteAll(dir / "src/filler.bin", Bytes(filler_bytes, 0x5A));
  const std::string iso = dir / "noemul.iso";
  EXPECT_EQ(test::Run("genisoimage -quiet -J -o " + Quote(iso) +
                      " -b boot/loader.bin -c boot/boot.cat -no-emul-boot -boot-load-size 4 " +
                      (info_table ? "-boot-info-table " : "") + Quote(dir / "src")),
            0);
  *boot_file = boot;
  return iso;
}

TEST(BootPreserve, NoEmulationImageKeepsItsBootFile) {
  ASSERT_TRUE(test::HaveTool("genisoimage") && test::HaveTool("isoinfo"));
  struct Case {
    const char* name;
    size_t boot_bytes, filler_bytes;
    bool info_table;
  };
  // Small: 1.44 MB from the boot file runs past the end of the image. Large:
  // it runs over other files' data.
  const Case cases[] = {{"small image", 5000, 0, false},
                        {"large image", 9000, 3000000, false},
                        {"boot info table", 12345, 100000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Bytes boot;
    const std::string iso =
        MakeNoEmulationIso(dir, c.boot_bytes, c.filler_bytes, c.info_table, &boot);
    DravoISOControl image;
    ASSERT_EQ(image.OpenImage(iso), 0);
    ASSERT_TRUE(image.boot_model);
    EXPECT_EQ(image.boot_image_bytes, c.boot_bytes);
    ASSERT_EQ(image.boot_model->images.size(), 1u);
    EXPECT_EQ(image.boot_model->images[0].source, BootImageSource::kTreeFile);
    EXPECT_EQ(image.boot_model->images[0].boot_info_table, c.info_table);

    // boot-export writes the file as the image holds it.
    ASSERT_EQ(image.SaveBootImage(dir / "export.bin"), 0);
    const Bytes exported = test::ReadAll(dir / "export.bin");
    const Bytes source = test::ReadAll(iso);
    const Initial old_entry = InitialEntry(source);
    const Bytes held(source.begin() + old_entry.rba * 2048,
                     source.begin() + old_entry.rba * 2048 + c.boot_bytes);
    EXPECT_EQ(exported.size(), c.boot_bytes);
    EXPECT_TRUE(exported == held);

    // Saved with one more file: the entry names the file's new extent, its
    // count stays 4, the bytes stay the file's (the table recomputed).
    test::WriteText(dir / "added.txt", "added\n");
    ASSERT_EQ(AddLocalPaths(*image.root, {dir / "added.txt"}).code, 0);
    const std::string out = dir / "saved.iso";
    ASSERT_EQ(image.SaveImageAs(out, nullptr, nullptr), 0);
    const Bytes saved = test::ReadAll(out);
    const Initial entry = InitialEntry(saved);
    EXPECT_EQ(entry.count, 4);
    EXPECT_EQ(entry.rba, ExtentOf(out, "LOADER.BIN"));
    EXPECT_EQ(entry.catalog, ExtentOf(out, "BOOT.CAT"));
    Bytes copy(saved.begin() + entry.rba * 2048, saved.begin() + entry.rba * 2048 + c.boot_bytes);
    if (c.info_table) {
      EXPECT_EQ(Le32(copy, 8), 16u);
      EXPECT_EQ(Le32(copy, 12), entry.rba);
      EXPECT_EQ(Le32(copy, 16), c.boot_bytes);
      EXPECT_TRUE(iso::HasBootInfoTable(copy.data(), copy.size(), entry.rba));
      EXPECT_TRUE(WithoutTable(copy) == WithoutTable(boot));
    } else {
      EXPECT_TRUE(copy == boot);
    }
    // The catalog's other bytes are the source's.
    Bytes before(source.begin() + old_entry.catalog * 2048,
                 source.begin() + old_entry.catalog * 2048 + 2048);
    Bytes after(saved.begin() + entry.catalog * 2048, saved.begin() + entry.catalog * 2048 + 2048);
    iso::PutLe32(before.data() + 40, 0);
    iso::PutLe32(after.data() + 40, 0);
    EXPECT_TRUE(before == after);
  }
}

TEST(BootPreserve, FloppyEmulationKeepsThePlainRules) {
  ASSERT_TRUE(test::HaveTool("genisoimage"));
  TempDir dir;
  fs::create_directories(dir / "src");
  test::WriteAll(dir / "src/floppy.img", Bytes(1474560, 7));
  ASSERT_EQ(test::Run("genisoimage -quiet -o " + Quote(dir / "f.iso") +
                      " -b floppy.img -c boot.cat " + Quote(dir / "src")),
            0);
  DravoISOControl image;
  ASSERT_EQ(image.OpenImage(dir / "f.iso"), 0);
  EXPECT_TRUE(image.HasBootImage());
  EXPECT_FALSE(image.boot_model);
  EXPECT_EQ(image.boot_image_bytes, 1474560u);
}

}  // namespace
}  // namespace dravo

namespace dravo {
namespace {

// An ISOLINUX hybrid (isohybrid MBR, GPT, an EFI image as second entry)
// made by xorriso; `grow` bytes of another file added, saved as a new file
// and in place. The tables follow: MBR boot-code LBA at 432, the backup
// GPT in the file's last sector, sgdisk finding no new problem.
TEST(BootPreserve, HybridTablesFollowTheSave) {
  ASSERT_TRUE(test::HaveTool("xorriso") && test::HaveTool("sgdisk"));
  ASSERT_TRUE(fs::exists("/usr/lib/ISOLINUX/isolinux.bin"));
  TempDir dir;
  fs::create_directories(dir / "src/isolinux");
  fs::copy_file("/usr/lib/ISOLINUX/isolinux.bin", dir / "src/isolinux/isolinux.bin");
  Bytes fat(1474560, 0);
  fat[11] = 0x00;  // 512 bytes per sector, 2880 sectors: the FAT size rule
  fat[12] = 0x02;
  fat[19] = 0x40;
  fat[20] = 0x0B;
  test::WriteAll(dir / "src/efi.img", fat);
  const std::string iso = dir / "hybrid.iso";
  ASSERT_EQ(test::Run("xorriso -as mkisofs -quiet -r -J -o " + Quote(iso) +
                      " -b isolinux/isolinux.bin -c isolinux/boot.cat -no-emul-boot "
                      "-boot-load-size 4 -boot-info-table -isohybrid-mbr "
                      "/usr/lib/ISOLINUX/isohdpfx.bin -eltorito-alt-boot -e efi.img "
                      "-no-emul-boot -isohybrid-gpt-basdat " +
                      Quote(dir / "src") + " 2>/dev/null"),
            0);
  const std::string problems_before =
      test::Capture("sgdisk -v " + Quote(iso) + " 2>/dev/null | grep -c '^Problem'");
  test::WriteAll(dir / "grow.bin", Bytes(3000000, 0x33));
  struct Case {
    const char* name;
    bool in_place;
  };
  for (const Case& c : {Case{"save as", false}, Case{"in place", true}}) {
    SCOPED_TRACE(c.name);
    const std::string out = dir / (std::string(c.in_place ? "inplace" : "saved") + ".iso");
    if (c.in_place) fs::copy_file(iso, out, fs::copy_options::overwrite_existing);
    DravoISOControl image;
    ASSERT_EQ(image.OpenImage(c.in_place ? out : iso), 0);
    ASSERT_TRUE(image.boot_model);
    EXPECT_EQ(image.boot_model->boot_code, MbrBootCode::kIsohybrid);
    EXPECT_EQ(image.boot_model->Summary(), "BIOS + UEFI (CD and disk)");
    ASSERT_EQ(image.boot_model->images.size(), 2u);
    EXPECT_EQ(image.boot_model->images[1].bytes, 1474560u);
    ASSERT_EQ(AddLocalPaths(*image.root, {dir / "grow.bin"}).code, 0);
    ASSERT_EQ(
        c.in_place ? image.SaveImage(nullptr, nullptr) : image.SaveImageAs(out, nullptr, nullptr),
        0);
    const Bytes saved = test::ReadAll(out);
    ASSERT_EQ(saved.size() % (1024 * 1024), 0u);  // whole 64x32 cylinders
    const Initial entry = InitialEntry(saved);
    EXPECT_EQ(Le32(saved, 432), entry.rba * 4);
    EXPECT_TRUE(iso::HasBootInfoTable(saved.data() + size_t{entry.rba} * 2048,
                                      Le32(saved, size_t{entry.rba} * 2048 + 16), entry.rba));
    const size_t last = saved.size() - 512;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(saved.data() + last), 8), "EFI PART");
    EXPECT_EQ(Le32(saved, 512 + 32), saved.size() / 512 - 1);
    EXPECT_EQ(Le32(saved, 446 + 12), saved.size() / 512);
    EXPECT_EQ(test::Capture("sgdisk -v " + Quote(out) + " 2>/dev/null | grep -c '^Problem'"),
              problems_before);
  }
}

}  // namespace
}  // namespace dravo
