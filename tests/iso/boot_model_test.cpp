/*
 * Checks the boot catalog walk, the boot-info-table and GRUB2 patch helpers, and the MBR/GPT
 * system area parser and retargeter against bytes typed by hand. Catalog, Header, Entry and
 * Extension build 32-byte El Torito records that the catalog tests chain into sections. HybridArea
 * builds an MBR plus a GPT whose fields the system area tests parse, remap through a lambda and
 * read back at fixed offsets. Each test builds its own buffers, so no test depends on another.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "iso/boot_model.h"
#include "iso/iso9660.h"
#include "iso/system_area.h"

namespace dravo::iso {
namespace {

using Block = std::vector<uint8_t>;

// A catalog typed by hand: validation entry (platform `platform`), initial
// entry, then whatever `more` appends record by record.
Block Catalog(uint8_t platform, const std::vector<Block>& more, size_t blocks = 1) {
  Block c(2048 * blocks, 0);
  // Validation entry in bytes 0-31 (header id 1, platform, key 0x55 0xAA at 30-31), then an
  // initial entry at 32 with indicator 0x88, sector count 4 and load RBA 100, which every case
  // expects as entries[0].
  c[0] = 1;
  c[1] = platform;
  c[30] = 0x55;
  c[31] = 0xAA;
  c[32] = 0x88;
  c[38] = 4;
  PutLe32(&c[40], 100);
  // Appended records follow the initial entry, 32 bytes each; callers pass enough `blocks` for all
  // of them, as the two-block test does for its 80 records.
  size_t at = 64;
  for (const Block& r : more) {
    std::memcpy(&c[at], r.data(), 32);
    at += 32;
  }
  return c;
}

// Section header: kind 0x90 when more headers follow or 0x91 for the last, the platform in byte 1,
// and the entry count little-endian in bytes 2-3.
Block Header(uint8_t kind, uint8_t platform, uint16_t count) {
  Block r(32, 0);
  r[0] = kind;
  r[1] = platform;
  PutLe16(&r[2], count);
  return r;
}

// Section entry: indicator 0x88 for bootable or 0 for not bootable, media byte at 1, sector count
// at 6-7 and load RBA at 8-11.
Block Entry(uint32_t rba, uint8_t media = 0, uint16_t count = 4, uint8_t indicator = 0x88) {
  Block r(32, 0);
  r[0] = indicator;
  r[1] = media;
  PutLe16(&r[6], count);
  PutLe32(&r[8], rba);
  r[12] = 0x01;  // selection criteria type: kept, not read
  return r;
}

// Extension record with indicator 0x44; bit 0x20 of byte 1 says another extension follows.
Block Extension(bool more) {
  Block r(32, 0);
  r[0] = 0x44;
  r[1] = more ? 0x20 : 0;
  return r;
}

TEST(BootCatalogModel, EveryEntryOfEverySectionIsRead) {
  struct Case {
    const char* name;
    Block catalog;
    std::vector<uint32_t> rbas;  // after the initial entry's 100
    std::vector<uint8_t> platforms;
    bool cut;
  };
  const Case cases[] = {
      {"BIOS and EFI sections",
       Catalog(0, {Header(0x90, 0x00, 1), Entry(200), Header(0x91, 0xEF, 2), Entry(300, 0, 0),
                   Entry(400, 0, 5760, 0)}),
       {200, 300, 400},
       {0, 0xEF, 0xEF},
       false},
      // Extension records after an entry whose media byte says so, counted
      // in the section (EDD-4) or not (El Torito).
      {"extensions not counted",
       Catalog(0, {Header(0x91, 0xEF, 2), Entry(200, 0x20), Extension(true), Extension(false),
                   Entry(300)}),
       {200, 300},
       {0xEF, 0xEF},
       false},
      {"extensions counted",
       Catalog(0, {Header(0x91, 0xEF, 3), Entry(200, 0x20), Extension(false), Entry(300)}),
       {200, 300},
       {0xEF, 0xEF},
       false},
      {"count past the block",
       Catalog(0, {Header(0x91, 0xEF, 65535), Entry(200), Entry(300)}),
       {200, 300},
       {0xEF, 0xEF},
       true},
      {"a record that is no entry ends the walk",
       Catalog(0, {Header(0x90, 0x02, 2), Entry(200), Entry(300, 0, 4, 0x42), Header(0x91, 0xEF, 1),
                   Entry(400)}),
       {200},
       {0x02},
       true},
      {"EFI validation platform", Catalog(0xEF, {}), {}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The initial entry takes the validation entry's platform byte, and each later entry takes its
    // section header's platform, so the EFI-only case yields just the initial entry, with platform
    // 0xEF.
    const CatalogModel m = ParseCatalogModel(c.catalog.data(), c.catalog.size());
    ASSERT_TRUE(m.valid);
    // In the 0x42 case the walk stops at the record that is neither 0x88 nor 0, so the 400 entry
    // in the next section is never read and the model is cut.
    ASSERT_EQ(m.entries.size(), c.rbas.size() + 1);
    EXPECT_EQ(m.entries[0].load_rba, 100u);
    EXPECT_EQ(m.entries[0].platform, c.catalog[1]);
    for (size_t i = 0; i < c.rbas.size(); ++i) {
      EXPECT_EQ(m.entries[i + 1].load_rba, c.rbas[i]);
      EXPECT_EQ(m.entries[i + 1].platform, c.platforms[i]);
    }
    EXPECT_EQ(m.cut, c.cut);
    // Even a header claiming 65535 entries leaves length within the buffer.
    EXPECT_LE(m.length, c.catalog.size());
  }
}

TEST(BootCatalogModel, SectionsContinueIntoTheNextBlock) {
  // Forty sections of one header and one entry each make 80 records that run from byte 64 to byte
  // 2624, past the first 2048-byte block.
  std::vector<Block> records;
  for (int s = 0; s < 40; ++s) {
    records.push_back(Header(s == 39 ? 0x91 : 0x90, 0xEF, 1));
    records.push_back(Entry(1000 + static_cast<uint32_t>(s)));
  }
  const Block c = Catalog(0, records, 2);
  const CatalogModel m = ParseCatalogModel(c.data(), c.size());
  ASSERT_EQ(m.entries.size(), 41u);
  EXPECT_EQ(m.entries.back().load_rba, 1039u);
  EXPECT_EQ(m.length, 64u + 80 * 32);
  // The same catalog cut to its first block ends inside it, cut.
  const CatalogModel one = ParseCatalogModel(c.data(), 2048);
  // (2048 - 64) / 32 = 62 records fit, which is 31 header and entry pairs: 31 section entries plus
  // the initial one.
  EXPECT_EQ(one.entries.size(), 32u);
  EXPECT_TRUE(one.cut);
}

TEST(BootCatalogModel, NoValidationEntryIsNoCatalog) {
  Block c = Catalog(0, {});
  c[31] = 0;  // no key
  EXPECT_FALSE(ParseCatalogModel(c.data(), c.size()).valid);
  // 40 bytes end inside the initial entry, so this is no valid catalog either.
  EXPECT_FALSE(ParseCatalogModel(c.data(), 40).valid);
}

// The boot info table of mkisofs -boot-info-table, typed from its
// description: bytes 8-23 LE (16, LBA, length, sum of words from 64).
TEST(BootPatchFields, BootInfoTableAndGrub2BootInfo) {
  // 3001 bytes leave 2937 from offset 64: 734 whole words and one byte, which the k loop pads with
  // zeros.
  Block image(3001, 0);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + 3);
  uint64_t sum = 0;
  for (size_t i = 64; i < image.size(); i += 4) {
    uint32_t w = 0;
    for (size_t k = 0; k < 4 && i + k < image.size(); ++k) w |= uint32_t{image[i + k]} << (8 * k);
    sum += w;
  }
  EXPECT_FALSE(HasBootInfoTable(image.data(), image.size(), 55));
  PutBootInfoTable(image.data(), image.size(), 55);
  // The sum starts at byte 64, so writing the table into bytes 8-63 does not change it, and the
  // test's sum over the unpatched bytes still matches.
  EXPECT_EQ(GetLe32(&image[8]), 16u);
  EXPECT_EQ(GetLe32(&image[12]), 55u);
  EXPECT_EQ(GetLe32(&image[16]), 3001u);
  EXPECT_EQ(GetLe32(&image[20]), static_cast<uint32_t>(sum));
  for (size_t i = 24; i < 64; ++i) EXPECT_EQ(image[i], 0) << i;
  EXPECT_TRUE(HasBootInfoTable(image.data(), image.size(), 55));
  // The check also compares the LBA: 56 does not match the 55 written.
  EXPECT_FALSE(HasBootInfoTable(image.data(), image.size(), 56));

  // GRUB2's field is inside the summed range: patched first, then the table.
  EXPECT_FALSE(HasGrub2BootInfo(image.data(), image.size(), 55));
  PutGrub2BootInfo(image.data(), image.size(), 70);
  // 70 * 4 + 5 = 285 lands at 2548, and the word at 2552 is zeroed.
  EXPECT_EQ(GetLe32(&image[2548]), 70u * 4 + 5);
  EXPECT_EQ(GetLe32(&image[2552]), 0u);
  EXPECT_TRUE(HasGrub2BootInfo(image.data(), image.size(), 70));
  // Bytes 2548-2555 lie inside the summed range, so the old checksum no longer matches until the
  // table is written again.
  EXPECT_FALSE(HasBootInfoTable(image.data(), image.size(), 55));
  PutBootInfoTable(image.data(), image.size(), 70);
  EXPECT_TRUE(HasBootInfoTable(image.data(), image.size(), 70));
  // Too short for either: left alone.
  Block tiny(40, 9);
  PutBootInfoTable(tiny.data(), tiny.size(), 1);
  PutGrub2BootInfo(tiny.data(), tiny.size(), 1);
  EXPECT_EQ(tiny, Block(40, 9));
}

TEST(SystemArea, Crc32IsGpts) {
  const char* check = "123456789";
  // 0xCBF43926 is the standard CRC-32 check value for "123456789".
  EXPECT_EQ(Crc32(reinterpret_cast<const uint8_t*>(check), 9), 0xCBF43926u);
}

// An isohybrid-style area: MBR entry 1 over the whole disk (64/32
// geometry), entry 2 an EFI image; a GPT with 128 entries at LBA 2.
Block HybridArea(uint32_t total, uint32_t efi_start, uint32_t efi_sectors) {
  Block a(kSystemAreaBytes, 0);
  // C/H/S for 64 heads and 32 sectors per track: LBA 10239 gives c = 4, h = 319 % 64 = 63 and s =
  // 31 + 1 = 32; cylinder bits 8-9 go into the top two bits of the sector byte.
  auto chs = [&](uint8_t* p, uint32_t lba) {
    const uint32_t c = lba / (64 * 32), h = (lba / 32) % 64, s = lba % 32 + 1;
    p[0] = static_cast<uint8_t>(h);
    p[1] = static_cast<uint8_t>(s | ((c >> 2) & 0xC0));
    p[2] = static_cast<uint8_t>(c);
  };
  // MBR entry 1 at 446 is active and spans 0 to total - 1; entry 2 at 462 has type 0xEF and spans
  // the EFI image.
  uint8_t* e = &a[446];
  e[0] = 0x80;
  chs(e + 1, 0);
  chs(e + 5, total - 1);
  PutLe32(e + 8, 0);
  PutLe32(e + 12, total);
  e += 16;
  e[4] = 0xEF;
  chs(e + 1, efi_start);
  chs(e + 5, efi_start + efi_sectors - 1);
  PutLe32(e + 8, efi_start);
  PutLe32(e + 12, efi_sectors);
  a[510] = 0x55;
  a[511] = 0xAA;
  // GPT header in LBA 1: size 92, current LBA 1, backup at total - 1, usable from 34 to total -
  // 34, and an array at LBA 2 of 128 entries of 128 bytes.
  uint8_t* h = &a[512];
  std::memcpy(h, "EFI PART", 8);
  PutLe32(h + 8, 0x10000);
  PutLe32(h + 12, 92);
  h[24] = 1;
  PutLe32(h + 32, total - 1);
  PutLe32(h + 40, 34);
  PutLe32(h + 48, total - 34);
  h[72] = 2;
  PutLe32(h + 80, 128);
  PutLe32(h + 84, 128);
  // Array entry 1 at byte 1024: a non-zero type byte, and inclusive first and last LBAs at 32 and
  // 40.
  uint8_t* g = &a[1024];
  g[0] = 0x28;  // EFI system partition type, any non-zero
  PutLe32(g + 32, efi_start);
  PutLe32(g + 40, efi_start + efi_sectors - 1);
  return a;
}

TEST(SystemArea, ParsedAndRetargetedWithCrcsAndBackup) {
  Block a = HybridArea(8192, 136, 5760);
  const SystemArea sa = ParseSystemArea(a.data());
  ASSERT_TRUE(sa.mbr);
  ASSERT_TRUE(sa.gpt);
  EXPECT_EQ(sa.mbr_entries[0].heads, 64);
  EXPECT_EQ(sa.mbr_entries[0].sectors, 32);
  ASSERT_EQ(sa.gpt_entries.size(), 1u);
  EXPECT_EQ(sa.gpt_entries[0].first, 136u);

  // The EFI image moved from 136 to 96; the disk grew to 10240 sectors.
  auto map = [](uint64_t v, bool, uint64_t* now) {
    // Known positions are 0, the EFI start 136, its end 5896 and the disk end 8192; any other
    // value fails.
    if (v == 0)
      *now = 0;
    else if (v == 136)
      *now = 96;
    else if (v == 136 + 5760)
      *now = 96 + 5760;
    else if (v == 8192)
      *now = 10240;
    else
      return false;
    return true;
  };
  const Retargeted r = RetargetSystemArea(a.data(), sa, map, 10240, false);
  EXPECT_TRUE(r.dropped.empty());
  EXPECT_EQ(GetLe32(&a[446 + 12]), 10240u);
  EXPECT_EQ(GetLe32(&a[462 + 8]), 96u);
  EXPECT_EQ(GetLe32(&a[462 + 12]), 5760u);
  // The new C/H/S under the same 64/32 geometry: 10239 = cylinder 4, head 63, sector 32.
  EXPECT_EQ(a[446 + 5], 63);
  EXPECT_EQ(a[446 + 6], 32);
  EXPECT_EQ(a[446 + 7], 4);
  // GPT last LBAs are inclusive: 96 + 5760 - 1 = 5855.
  EXPECT_EQ(GetLe32(&a[1024 + 32]), 96u);
  EXPECT_EQ(GetLe32(&a[1024 + 40]), 96u + 5760 - 1);
  // Primary header: backup LBA, last usable, both CRCs.
  uint8_t* h = &a[512];
  // Last usable is 10240 - 34 = 10206, just before the 33-sector backup that starts at 10207.
  EXPECT_EQ(GetLe32(h + 32), 10239u);
  EXPECT_EQ(GetLe32(h + 48), 10240u - 34);
  EXPECT_EQ(GetLe32(h + 88), Crc32(&a[1024], 128 * 128));
  // The header CRC is computed with its own field at 16 zeroed, so it is recomputed over a copy.
  Block header(h, h + 92);
  PutLe32(&header[16], 0);
  EXPECT_EQ(GetLe32(h + 16), Crc32(header.data(), 92));
  // Backup: 32 sectors of array then the header in the last sector.
  ASSERT_EQ(r.backup.size(), 33u * 512);
  // 128 * 128 = 16384 array bytes fill 32 sectors, and 1 more holds the header: 33 sectors
  // starting at 10240 - 33.
  EXPECT_EQ(r.backup_at, 10240u - 33);
  const uint8_t* b = &r.backup[32 * 512];
  EXPECT_EQ(std::memcmp(b, "EFI PART", 8), 0);
  // In the backup header the current and backup LBAs swap (10239 and 1), and its array LBA is
  // 10207.
  EXPECT_EQ(GetLe32(b + 24), 10239u);
  EXPECT_EQ(GetLe32(b + 32), 1u);
  EXPECT_EQ(GetLe32(b + 72), 10240u - 33);
  EXPECT_EQ(std::memcmp(r.backup.data(), &a[1024], 128 * 128), 0);
}

TEST(SystemArea, UnmappableEntriesAreDroppedAndNamed) {
  Block a = HybridArea(8192, 136, 5760);
  const SystemArea sa = ParseSystemArea(a.data());
  // Only 0 and 8192 map, so MBR entry 1 survives while both EFI entries, which start at 136, are
  // dropped.
  auto map = [](uint64_t v, bool, uint64_t* now) {
    *now = v;
    return v == 0 || v == 8192;
  };
  const Retargeted r = RetargetSystemArea(a.data(), sa, map, 8192, false);
  ASSERT_EQ(r.dropped.size(), 2u);
  EXPECT_EQ(r.dropped[0], "MBR partition 2");
  EXPECT_EQ(r.dropped[1], "GPT partition 1");
  // Dropped entries are blanked: the MBR start reads 0 and the GPT type byte is cleared.
  EXPECT_EQ(GetLe32(&a[462 + 8]), 0u);
  EXPECT_EQ(a[1024], 0);
}

TEST(SystemArea, HostileTablesAreKeptAsBytes) {
  struct Case {
    const char* name;
    uint32_t entries, entry_size, array_lba;
  };
  const Case cases[] = {
      {"2^32-1 entries", 0xFFFFFFFFu, 128, 2},
      {"entries of 0 bytes", 128, 0, 2},
      {"array past the system area", 128, 128, 60},
      {"array inside the header", 128, 128, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case breaks one GPT header field, and the MBR beside it is still read; LBA 60 starts
    // the array at byte 30720, and LBA 1 is the header's own sector.
    Block a = HybridArea(8192, 136, 5760);
    PutLe32(&a[512 + 80], c.entries);
    PutLe32(&a[512 + 84], c.entry_size);
    PutLe32(&a[512 + 72], c.array_lba);
    const SystemArea sa = ParseSystemArea(a.data());
    EXPECT_FALSE(sa.gpt);
    EXPECT_TRUE(sa.gpt_unusable);
    EXPECT_TRUE(sa.mbr);
  }
  // An all-zero area is reported blank.
  EXPECT_TRUE(ParseSystemArea(Block(kSystemAreaBytes, 0).data()).blank);
}

}  // namespace
}  // namespace dravo::iso
