// The El Torito boot record and catalog of an opened image: recognised, and
// the sectors of the catalog and of every boot image it names reserved.
#include <strings.h>

#include <cstring>
#include <string>

#include "engine/control.h"
#include "iso/iso9660.h"

namespace dravo {

namespace {

// El Torito 2.0 table 7: floppy emulation sizes by media type; no
// emulation (0) counts as a 1.44 MB image.
uint32_t MediaBytes(uint8_t media) {
  switch (media & 0x0F) {
    case 0:
      return 1474560;
    case 1:
      return 1228800;
    case 2:
      return 1474560;
    case 3:
      return 2949120;
    default:
      return 0;
  }
}

uint32_t SectorsOf(uint32_t bytes) {
  return (bytes + 2047) / 2048;
}

}  // namespace

int DravoISOControl::LoadBootCatalog() {
  if (!IsImageOpen()) return kNoImageOpen;
  if (boot_record_sector == 0) return kNoBootVolume;
  if (boot_record_sector != 17) return kBootRecordMisplaced;
  std::vector<uint8_t> record;
  if (int rc = ReadSectorsToBuffer(17, 1, record); rc != 0) return rc;
  std::string system_id(reinterpret_cast<const char*>(&record[iso::kBrBootSystemId]), 32);
  system_id.resize(std::strlen(system_id.c_str()));
  if (strcasecmp(system_id.c_str(), "EL TORITO SPECIFICATION") != 0) return kInvalidBootCatalog;

  const uint32_t catalog_sector = iso::GetLe32(&record[iso::kBrCatalogPointer]);
  std::vector<uint8_t> catalog;
  if (int rc = ReadSectorsToBuffer(catalog_sector, 1, catalog); rc != 0) return rc;
  const uint8_t* c = catalog.data();
  // Validation entry (header ID 1) and the initial/default entry at 32.
  if (c[0] != 1 || (c[32] != iso::kBootIndicatorBootable && c[32] != 0)) return kInvalidBootCatalog;
  const uint32_t image_bytes = MediaBytes(c[33]);
  if (image_bytes == 0) return kInvalidBootCatalog;

  sector_map.Reserve(catalog_sector, 1, false, &boot_catalog_extent);
  boot_catalog_sector = catalog_sector;
  AddSectors(1);
  boot_image_sector = iso::GetLe32(c + 40);
  sector_map.ReserveBytes(boot_image_sector, image_bytes, &boot_image_extent);
  boot_image_bytes = image_bytes;
  AddSectors(SectorsOf(image_bytes));

  // Section headers (0x90, final 0x91), each followed by its entries and
  // their extension records (0x44, bit 0x20 of byte 1: another follows).
  size_t header = 64;
  bool invalid = false;
  while (!invalid && header + 32 < 2048) {
    const uint8_t kind = c[header];
    if (kind != iso::kSectionHeader && kind != iso::kFinalSectionHeader) break;
    const uint16_t count = iso::GetLe16(c + header + 2);
    size_t entry = header + 32;
    for (uint16_t read = 0; read < count && entry + 32 <= 2048;) {
      const uint8_t* e = c + entry;
      const uint32_t bytes = MediaBytes(e[1]);
      if ((e[0] != iso::kBootIndicatorBootable && e[0] != 0) || bytes == 0) {
        invalid = true;
        break;
      }
      ExtentId extent = kNoExtent;
      const uint32_t rba = iso::GetLe32(e + 8);
      sector_map.ReserveBytes(rba, bytes, &extent);
      AddSectors(SectorsOf(bytes));
      section_extents.push_back(extent);
      section_sectors.push_back(rba);
      section_bytes.push_back(bytes);
      section_rba_offsets.push_back(static_cast<uint32_t>(entry + 8));
      ++read;
      size_t next = entry + 32;
      if (entry + 64 > 2048) {
        entry = next;
        break;
      }
      if (c[next] == iso::kExtensionRecord) {
        for (;;) {
          if (next + 32 > 2048) break;
          if (c[next] != iso::kExtensionRecord) {
            invalid = true;
            break;
          }
          const bool more = c[next + 1] & 0x20;
          next += 32;
          if (!more) break;
        }
      }
      entry = next;
    }
    if (kind == iso::kFinalSectionHeader) break;
    header = entry;
  }
  return kOk;
}

int DravoISOControl::ReleaseBootExtents() {
  if (boot_catalog_extent != kNoExtent && sector_map.Release(boot_catalog_extent) == 0)
    AddSectors(-1);
  if (boot_image_extent != kNoExtent && sector_map.Release(boot_image_extent) == 0)
    AddBytes(boot_image_bytes, false);
  for (size_t i = 0; i < section_extents.size(); ++i)
    if (section_extents[i] != kNoExtent && sector_map.Release(section_extents[i]) == 0)
      AddBytes(section_bytes[i], false);
  ClearBootState();
  return kOk;
}

}  // namespace dravo
