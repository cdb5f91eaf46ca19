// The El Torito boot record and catalog of an opened image: recognised, and
// the sectors of the catalog and of every boot image it names reserved.
#include "engine/control.h"
#include "iso/el_torito.h"
#include "iso/iso9660.h"

namespace dravo {

namespace {

uint32_t SectorsOf(uint32_t bytes) {
  return (bytes + iso::kSectorBytes - 1) / iso::kSectorBytes;
}

}  // namespace

int DravoISOControl::LoadBootCatalog() {
  if (!IsImageOpen()) return kNoImageOpen;
  if (boot_record_sector == 0) return kNoBootVolume;
  if (boot_record_sector != 17) return kBootRecordMisplaced;
  std::vector<uint8_t> record;
  if (int rc = ReadSectorsToBuffer(17, 1, record); rc != 0) return rc;
  if (!iso::NamesElTorito(record.data())) return kInvalidBootCatalog;

  const uint32_t catalog_sector = iso::GetLe32(&record[iso::kBrCatalogPointer]);
  std::vector<uint8_t> block;
  if (int rc = ReadSectorsToBuffer(catalog_sector, 1, block); rc != 0) return rc;
  const iso::BootCatalog catalog = iso::ParseBootCatalog(block.data());
  if (!catalog.valid) return kInvalidBootCatalog;

  sector_map.Reserve(catalog_sector, 1, false, &boot_catalog_extent);
  boot_catalog_sector = catalog_sector;
  AddSectors(1);
  boot_image_sector = catalog.initial.load_rba;
  sector_map.ReserveBytes(boot_image_sector, catalog.initial.bytes, &boot_image_extent);
  boot_image_bytes = catalog.initial.bytes;
  AddSectors(SectorsOf(catalog.initial.bytes));

  for (const iso::CatalogEntry& e : catalog.sections) {
    ExtentId extent = kNoExtent;
    sector_map.ReserveBytes(e.load_rba, e.bytes, &extent);
    AddSectors(SectorsOf(e.bytes));
    section_extents.push_back(extent);
    section_sectors.push_back(e.load_rba);
    section_bytes.push_back(e.bytes);
    section_rba_offsets.push_back(static_cast<uint32_t>(e.offset + iso::kEntryLoadRba));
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
