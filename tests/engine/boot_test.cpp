/*
 * Builds El Torito boot images with DravoISOControl and checks them byte by byte. It checks where
 * the boot record, the catalog and the loaded floppy land in a saved image, that an opened image
 * exports the same boot file, and that clearing removes the boot record. A floppy assembled with
 * nasm is booted in qemu. An image made by xorriso with a second catalog section is saved again
 * and read back. External tools run through the fixtures' shell helpers, and a test asserts or
 * skips when a tool is missing.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "engine/control.h"
#include "iso/iso9660.h"
#include "support/fixtures.h"
#include "tree/directory.h"

namespace dravo {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::Quote;
using test::TempDir;

// A 1.44 MB floppy whose boot sector prints a marker on the first serial
// port and halts.
std::string MakeBootFloppy(const TempDir& dir, const std::string& marker = "DRAVO-BOOT-OK") {
  // The source pads the sector with zeros to 510 bytes and ends it with the 0xaa55 signature, so
  // nasm -f bin emits just those 512 bytes.
  const std::string asm_path = dir / "boot.asm";
  test::WriteText(asm_path,
                  "org 0x7c00\nbits 16\n xor ax, ax\n mov ds, ax\n mov dx, 0x3f8\n"
                  " mov si, msg\nnext:\n lodsb\n or al, al\n jz done\n out dx, al\n"
                  " jmp next\ndone:\n cli\n hlt\n jmp done\nmsg db \"" +
                      marker + "\", 13, 10, 0\ntimes 510-($-$$) db 0\ndw 0xaa55\n");
  const std::string img = dir / "floppy.img";
  EXPECT_EQ(test::Run("nasm -f bin -o " + Quote(img) + " " + Quote(asm_path)), 0);
  // Grown to 1474560 bytes, a size LoadBootImage accepts; the 1000000-byte file below is refused
  // as invalid.
  fs::resize_file(img, 1474560);
  return img;
}

uint32_t Le32(const Bytes& b, size_t at) {
  return iso::GetLe32(b.data() + at);
}

TEST(BootImage, LoadedFileIsWrittenAfterThePathTables) {
  ASSERT_TRUE(test::HaveTool("nasm"));
  TempDir dir;
  const std::string floppy = MakeBootFloppy(dir);
  DravoISOControl c;
  ASSERT_EQ(c.NewImage(), 0);
  c.write_rock_ridge = false;  // the plain ISO 9660 layout, sector by sector
  test::WriteAll(dir / "odd.img", Bytes(1000000, 1));
  // Cleared first so the two failed loads can be shown to leave the image unmodified.
  c.SetModified(false);
  EXPECT_EQ(c.LoadBootImage(dir / "odd.img"), kInvalidBootImage);
  EXPECT_EQ(c.LoadBootImage(dir / "none.img"), kCantLoadFile);
  EXPECT_FALSE(c.HasBootImage());
  EXPECT_FALSE(c.modified);
  ASSERT_EQ(c.LoadBootImage(floppy), 0);
  EXPECT_TRUE(c.HasBootImage());
  ASSERT_EQ(c.SaveImageAs(dir / "b.iso", nullptr, nullptr), 0);

  Bytes img = test::ReadAll(dir / "b.iso");
  // Sector 17 is the El Torito boot record: type 0, the identifier at byte 7 and the catalog's LBA
  // little-endian at byte 71.
  const uint8_t* br = img.data() + 17 * 2048;
  EXPECT_EQ(br[0], 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(br + 7), 23), "EL TORITO SPECIFICATION");
  EXPECT_EQ(img[18 * 2048], 2);    // Joliet descriptor after the boot record
  EXPECT_EQ(img[19 * 2048], 255);  // terminator
  const uint32_t catalog = Le32(img, 17 * 2048 + 71);
  EXPECT_EQ(catalog, 24u);  // root ISO 20, Joliet 21, path tables 22 and 23
  const uint8_t* cat = img.data() + size_t{catalog} * 2048;
  // The 32-byte validation entry's 16 little-endian words must sum to zero modulo 65536.
  uint16_t sum = 0;
  for (int i = 0; i < 32; i += 2) sum = static_cast<uint16_t>(sum + iso::GetLe16(cat + i));
  EXPECT_EQ(sum, 0);
  // The initial entry: 0x88 marks it bootable and media type 2 is 1.44 MB floppy emulation. The
  // sector count at 38 is 1, and the load RBA at 40 is the sector right after the catalog.
  EXPECT_EQ(cat[32], 0x88);
  EXPECT_EQ(cat[33], 2);
  EXPECT_EQ(iso::GetLe16(cat + 38), 1);
  EXPECT_EQ(Le32(img, size_t{catalog} * 2048 + 40), catalog + 1);
  // The floppy's 720 sectors (720 x 2048 = 1474560 bytes) end the image, byte for byte.
  EXPECT_EQ(img.size(), size_t{catalog + 1 + 720} * 2048);
  EXPECT_EQ(Bytes(img.begin() + (catalog + 1) * 2048, img.end()), test::ReadAll(floppy));

  // Opened again, the boot image exports to the same bytes.
  DravoISOControl back;
  ASSERT_EQ(back.OpenImage(dir / "b.iso"), 0);
  ASSERT_TRUE(back.HasBootImage());
  ASSERT_EQ(back.SaveBootImage(dir / "out.bif"), 0);
  EXPECT_EQ(test::ReadAll(dir / "out.bif"), test::ReadAll(floppy));

  // Cleared, the next save has no boot record.
  back.ClearBootImage();
  EXPECT_FALSE(back.HasBootImage());
  EXPECT_EQ(back.SaveBootImage(dir / "none.bif"), kNoBootVolume);
  ASSERT_EQ(back.SaveImageAs(dir / "plain.iso", nullptr, nullptr), 0);
  Bytes plain = test::ReadAll(dir / "plain.iso");
  // Sector 17 now holds the Joliet descriptor (type 2) instead of a boot record.
  EXPECT_EQ(plain[17 * 2048], 2);
}

TEST(BootImage, BootsInAPcEmulator) {
  if (!test::HaveTool("qemu-system-i386")) GTEST_SKIP() << "qemu-system-i386 is not installed";
  TempDir dir;
  const std::string floppy = MakeBootFloppy(dir);
  fs::create_directory(dir / "data");
  test::WriteText(dir / "data/readme.txt", "hello");
  DravoISOControl c;
  ASSERT_EQ(c.NewImage(), 0);
  ASSERT_EQ(c.root->AddPath(dir / "data"), 0);
  ASSERT_EQ(c.LoadBootImage(floppy), 0);
  ASSERT_EQ(c.SaveImageAs(dir / "boot.iso", nullptr, nullptr), 0);
  // The guest halts after printing: stop the emulator once the marker shows.
  const std::string serial = dir / "serial.txt";
  // The guest loops on hlt and never exits. So qemu runs in the background while the shell polls
  // the serial file up to 600 times at 0.1 s, then kills it.
  test::Run("qemu-system-i386 -cdrom " + Quote(dir / "boot.iso") +
            " -boot d -display none -nodefaults -no-reboot -m 32 -serial file:" + Quote(serial) +
            " >/dev/null 2>&1 & pid=$!; for i in $(seq 600); do grep -q DRAVO-BOOT-OK " +
            Quote(serial) + " 2>/dev/null && break; sleep 0.1; done; kill $pid; wait $pid");
  std::string out;
  // If qemu never wrote the file, out stays empty and the expectation fails, printing nothing.
  if (fs::exists(serial)) {
    Bytes b = test::ReadAll(serial);
    out.assign(b.begin(), b.end());
  }
  EXPECT_NE(out.find("DRAVO-BOOT-OK"), std::string::npos) << out;
}

TEST(BootImage, ResavingCarriesTheCatalogAndItsSections) {
  TempDir dir;
  fs::create_directory(dir / "src");
  // 1474560 and 1228800 bytes are floppy-emulation sizes, and 0x55 0xAA at offset 510 gives the
  // first image a boot-sector signature.
  Bytes first(1474560, 0x11), second(1228800, 0x22);
  first[510] = 0x55;
  first[511] = 0xAA;
  test::WriteAll(dir / "src/first.img", first);
  test::WriteAll(dir / "src/second.img", second);
  test::WriteText(dir / "src/readme.txt", "r");
  ASSERT_EQ(test::Run("xorriso -as mkisofs -quiet -J -o " + Quote(dir / "two.iso") +
                      " -b first.img -c boot.cat -eltorito-alt-boot -b second.img " +
                      Quote(dir / "src") + " >/dev/null 2>&1"),
            0);
  DravoISOControl c;
  ASSERT_EQ(c.OpenImage(dir / "two.iso"), 0);
  ASSERT_TRUE(c.HasBootImage());
  // The alt-boot image is held as one catalog section, with its start sector and its byte count.
  ASSERT_EQ(c.section_sectors.size(), 1u);
  EXPECT_EQ(c.section_bytes[0], 1228800u);
  c.SetModified(true);
  ASSERT_EQ(c.SaveImageAs(dir / "again.iso", nullptr, nullptr), 0);

  DravoISOControl back;
  ASSERT_EQ(back.OpenImage(dir / "again.iso"), 0);
  ASSERT_TRUE(back.HasBootImage());
  ASSERT_EQ(back.section_sectors.size(), 1u);
  ASSERT_EQ(back.SaveBootImage(dir / "first.bif"), 0);
  EXPECT_EQ(test::ReadAll(dir / "first.bif"), first);
  std::vector<uint8_t> section;
  // 600 sectors of 2048 bytes are 1228800 bytes, the second image's whole size.
  ASSERT_EQ(back.ReadSectorsToBuffer(back.section_sectors[0], 600, section), 0);
  EXPECT_EQ(Bytes(section.begin(), section.end()), second);
}

}  // namespace
}  // namespace dravo
