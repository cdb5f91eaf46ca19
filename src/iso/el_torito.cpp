#include "iso/el_torito.h"

#include <strings.h>

#include <cstring>

#include "iso/iso9660.h"

namespace dravo::iso {

namespace {

bool UsableIndicator(uint8_t indicator) {
  return indicator == kBootIndicatorBootable || indicator == 0;
}

CatalogEntry ReadEntry(const uint8_t* block, size_t offset) {
  const uint8_t* e = block + offset;
  CatalogEntry entry;
  entry.offset = offset;
  entry.indicator = e[kEntryBootIndicator];
  entry.media = e[kEntryMediaType];
  entry.load_rba = GetLe32(e + kEntryLoadRba);
  entry.bytes = MediaTypeBytes(entry.media);
  return entry;
}

}  // namespace

bool NamesElTorito(const uint8_t* boot_record) {
  char system_id[33] = {};
  std::memcpy(system_id, boot_record + kBrBootSystemId, 32);
  return strcasecmp(system_id, "EL TORITO SPECIFICATION") == 0;
}

uint32_t MediaTypeBytes(uint8_t media) {
  switch (media & 0x0F) {
    case 0:
      return kFloppy144Bytes;
    case 1:
      return kFloppy12Bytes;
    case 2:
      return kFloppy144Bytes;
    case 3:
      return kFloppy288Bytes;
    default:
      return 0;
  }
}

uint8_t FloppyMediaType(uint64_t bytes) {
  switch (bytes) {
    case kFloppy12Bytes:
      return 1;
    case kFloppy144Bytes:
      return 2;
    case kFloppy288Bytes:
      return 3;
    default:
      return 0;
  }
}

uint16_t ValidationChecksum(const uint8_t* entry) {
  uint16_t sum = 0;
  for (size_t i = 0; i < kCatalogEntryBytes; i += 2)
    if (i != kValChecksum) sum = static_cast<uint16_t>(sum + GetLe16(entry + i));
  return static_cast<uint16_t>(-sum);
}

BootCatalog ParseBootCatalog(const uint8_t* c) {
  BootCatalog catalog;
  // The checksum and key are not checked: images whose validation entry
  // carries a wrong checksum still boot on most firmware, and have opened.
  if (c[kValHeaderId] != 1) return catalog;
  catalog.initial = ReadEntry(c, kInitialEntryOffset);
  if (!UsableIndicator(catalog.initial.indicator) || catalog.initial.bytes == 0) return catalog;
  catalog.valid = true;

  // Section headers (0x90, final 0x91), each followed by its entries and
  // their extension records (0x44, bit 0x20 of byte 1: another follows).
  size_t header = kFirstSectionOffset;
  bool invalid = false;
  while (!invalid && header + kCatalogEntryBytes < kSectorBytes) {
    const uint8_t kind = c[header + kSectionIndicator];
    if (kind != kSectionHeader && kind != kFinalSectionHeader) break;
    const uint16_t count = GetLe16(c + header + kSectionEntryCount);
    size_t entry = header + kCatalogEntryBytes;
    for (uint16_t read = 0; read < count && entry + kCatalogEntryBytes <= kSectorBytes;) {
      const CatalogEntry e = ReadEntry(c, entry);
      if (!UsableIndicator(e.indicator) || e.bytes == 0) {
        invalid = true;
        break;
      }
      catalog.sections.push_back(e);
      ++read;
      size_t next = entry + kCatalogEntryBytes;
      if (entry + 2 * kCatalogEntryBytes > kSectorBytes) {
        entry = next;
        break;
      }
      if (c[next] == kExtensionRecord) {
        for (;;) {
          if (next + kCatalogEntryBytes > kSectorBytes) break;
          if (c[next] != kExtensionRecord) {
            invalid = true;
            break;
          }
          const bool more = c[next + 1] & kExtensionFollows;
          next += kCatalogEntryBytes;
          if (!more) break;
        }
      }
      entry = next;
    }
    if (kind == kFinalSectionHeader) break;
    header = entry;
  }
  return catalog;
}

}  // namespace dravo::iso
