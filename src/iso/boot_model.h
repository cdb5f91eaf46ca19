// The whole El Torito catalog as written (every section, platform,
// extension record and selection criterion), and the two fields boot
// loaders patch into their own image: the mkisofs boot info table and the
// GRUB2 boot info.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dravo::iso {

// Platform IDs (El Torito 2.1; UEFI 2.3 12.3.2.1 adds 0xEF).
inline constexpr uint8_t kPlatformX86 = 0x00;
inline constexpr uint8_t kPlatformEfi = 0xEF;

// Catalogs longer than this many blocks are cut here (libisofs reads as
// many): a walk never runs past it.
inline constexpr size_t kMaxCatalogBlocks = 10;

struct BootEntry {
  size_t offset = 0;     // of the entry in the catalog bytes
  bool initial = false;  // the initial/default entry
  uint8_t platform = 0;  // the validation entry's or the section header's
  uint8_t indicator = 0;
  uint8_t media = 0;  // whole byte: low nibble emulation, bit 5 extension follows
  uint16_t load_segment = 0;
  uint8_t system_type = 0;
  uint16_t sector_count = 0;  // 512-byte virtual sectors
  uint32_t load_rba = 0;
  uint16_t extensions = 0;  // 0x44 records after the entry
};

struct CatalogModel {
  bool valid = false;  // a validation entry with its key and an initial entry
  uint8_t validation_platform = 0;
  std::vector<BootEntry> entries;  // the initial entry first, then in catalog order
  size_t length = 0;               // bytes through the last record read
  bool cut = false;                // the walk ended at a malformed or cut record
};

// Walks `size` bytes of catalog; never reads past them, and every step
// moves forward, so no catalog makes it loop.
CatalogModel ParseCatalogModel(const uint8_t* bytes, size_t size);

// Low nibble of the media byte.
inline uint8_t Emulation(uint8_t media) {
  return media & 0x0F;
}

// mkisofs -boot-info-table: bytes 8-63 of the image, little-endian
// (8 the primary descriptor's LBA, 12 the image's LBA, 16 its length, 20 the
// sum of its 32-bit words from byte 64 on, 24-63 zero).
inline constexpr size_t kBootInfoTableOffset = 8;
inline constexpr size_t kBootInfoTableEnd = 64;
uint32_t BootInfoChecksum(const uint8_t* image, size_t size);
// True when bytes 8-23 hold the table for an image at `lba` with the
// primary descriptor at 16.
bool HasBootInfoTable(const uint8_t* image, size_t size, uint32_t lba);
void PutBootInfoTable(uint8_t* image, size_t size, uint32_t lba);

// grub-mkisofs --grub2-boot-info: at byte 2548 of eltorito.img (the
// blocklist of diskboot.img), LE64 the image's LBA in 512-byte sectors + 5.
inline constexpr size_t kGrub2BootInfoOffset = 2548;
bool HasGrub2BootInfo(const uint8_t* image, size_t size, uint32_t lba);
void PutGrub2BootInfo(uint8_t* image, size_t size, uint32_t lba);

// ISOLINUX's isohybrid-capable signature after a boot info table.
bool IsohybridCapable(const uint8_t* image, size_t size);

}  // namespace dravo::iso
