#include "iso/el_torito.h"

#include <strings.h>

#include <cstring>

#include "iso/boot_model.h"
#include "iso/iso9660.h"

namespace dravo::iso {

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
  // The one walk of a catalog (boot_model.h): the validation entry's key
  // is checked there, its checksum is not (images whose validation entry
  // carries a wrong checksum still boot on most firmware, and have opened).
  const CatalogModel model = ParseCatalogModel(c, kSectorBytes);
  BootCatalog catalog;
  if (!model.valid) return catalog;
  auto view = [](const BootEntry& e) {
    CatalogEntry entry;
    entry.offset = e.offset;
    entry.indicator = e.indicator;
    entry.media = e.media;
    entry.load_rba = e.load_rba;
    entry.bytes = MediaTypeBytes(e.media);
    return entry;
  };
  catalog.initial = view(model.entries.front());
  if (catalog.initial.bytes == 0) return catalog;
  catalog.valid = true;
  // Section entries up to the first of a media type we do not know.
  for (size_t i = 1; i < model.entries.size(); ++i) {
    const CatalogEntry e = view(model.entries[i]);
    if (e.bytes == 0) break;
    catalog.sections.push_back(e);
  }
  return catalog;
}

}  // namespace dravo::iso
