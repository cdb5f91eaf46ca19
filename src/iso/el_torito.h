// El Torito 1.0 boot catalog: its entries, the emulated floppy sizes and
// one parser shared by the image engine and the CD reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dravo::iso {

// El Torito 2.0 table 6: the boot record's system identifier.
bool NamesElTorito(const uint8_t* boot_record);

// El Torito 2.1: validation entry.
inline constexpr size_t kValHeaderId = 0;  // 1
inline constexpr size_t kValPlatform = 1;
inline constexpr size_t kValIdString = 4;   // 24 bytes
inline constexpr size_t kValChecksum = 28;  // little-endian 16: the words sum to 0
inline constexpr size_t kValKey = 30;       // 0x55 0xAA

// El Torito 2.2 and 2.4: initial/default entry and section entry.
inline constexpr size_t kEntryBootIndicator = 0;
inline constexpr size_t kEntryMediaType = 1;  // low nibble
inline constexpr size_t kEntryLoadSegment = 2;
inline constexpr size_t kEntrySystemType = 4;
inline constexpr size_t kEntrySectorCount = 6;  // little-endian 16
inline constexpr size_t kEntryLoadRba = 8;      // little-endian 32

// El Torito 2.3: section header.
inline constexpr size_t kSectionIndicator = 0;   // 0x90, final 0x91
inline constexpr size_t kSectionEntryCount = 2;  // little-endian 16

// El Torito 2.5: section entry extension.
inline constexpr uint8_t kExtensionFollows = 0x20;  // in byte 1

inline constexpr size_t kCatalogEntryBytes = 32;
inline constexpr size_t kInitialEntryOffset = 32;
inline constexpr size_t kFirstSectionOffset = 64;

// El Torito 2.2 table 7: the emulated floppy sizes by media type.
inline constexpr uint32_t kFloppy12Bytes = 1228800;   // media 1
inline constexpr uint32_t kFloppy144Bytes = 1474560;  // media 2
inline constexpr uint32_t kFloppy288Bytes = 2949120;  // media 3

// Bytes of the image a media type names; no emulation (0) counts as a
// 1.44 MB image; 0 for a type we do not know.
uint32_t MediaTypeBytes(uint8_t media);
// The media type of a floppy image of `bytes`; 0 when it is no floppy size.
uint8_t FloppyMediaType(uint64_t bytes);

// The word sum that makes a validation entry's words add up to 0.
uint16_t ValidationChecksum(const uint8_t* entry);

struct CatalogEntry {
  size_t offset = 0;  // of the entry in the catalog block
  uint8_t indicator = 0;
  uint8_t media = 0;
  uint32_t load_rba = 0;
  uint32_t bytes = 0;  // MediaTypeBytes(media)
};

struct BootCatalog {
  // A validation entry with its key (0x55 0xAA) and an initial entry of a
  // media type we know.
  bool valid = false;
  CatalogEntry initial;
  // Section entries up to the first malformed one, which ends the walk.
  std::vector<CatalogEntry> sections;
};

// Reads one catalog block of kSectorBytes: never looks past it. The
// floppy-emulation view of ParseCatalogModel (iso/boot_model.h), which
// walks every catalog.
BootCatalog ParseBootCatalog(const uint8_t* block);

}  // namespace dravo::iso
