// The El Torito boot record and catalog of an opened image: recognised, and
// the sectors of the catalog and of every boot image it names reserved.
#include "engine/boot_preserve.h"
#include "engine/control.h"
#include "iso/el_torito.h"
#include "iso/iso9660.h"

namespace dravo {

int DravoISOControl::LoadBootCatalog() {
  if (!IsImageOpen()) return kNoImageOpen;
  // Zero means no boot record was found; of the others, only sector 17 is accepted.
  if (boot_record_sector == 0) return kNoBootVolume;
  if (boot_record_sector != 17) return kBootRecordMisplaced;
  std::vector<uint8_t> record;
  if (int rc = ReadSectorsToBuffer(17, 1, record); rc != 0) return rc;
  if (!iso::NamesElTorito(record.data())) return kInvalidBootCatalog;

  const uint32_t catalog_sector = iso::GetLe32(&record[iso::kBrCatalogPointer]);
  // A catalog BuildBootModel can model is taken whole; any other is parsed as a single catalog
  // sector.
  if (std::unique_ptr<BootModel> model = BuildBootModel(*this, catalog_sector))
    return TakeBootModel(std::move(model));
  std::vector<uint8_t> block;
  if (int rc = ReadSectorsToBuffer(catalog_sector, 1, block); rc != 0) return rc;
  const iso::BootCatalog catalog = iso::ParseBootCatalog(block.data());
  if (!catalog.valid) {
    // A note is left only when the header ID is 1 but the 55 AA key is missing. Other invalid
    // catalogs fail without one.
    if (block[iso::kValHeaderId] == 1 &&
        (block[iso::kValKey] != 0x55 || block[iso::kValKey + 1] != 0xAA))
      boot_note = "the boot catalog's validation entry lacks its 55 AA key: opened as not bootable";
    return kInvalidBootCatalog;
  }

  // The catalog is reserved and counted as one sector.
  sector_map.Reserve(catalog_sector, 1, false, &boot_catalog_extent);
  boot_catalog_sector = catalog_sector;
  AddSectors(1);
  boot_image_sector = catalog.initial.load_rba;
  // Each boot image is reserved by its byte size and counted in whole sectors.
  sector_map.ReserveBytes(boot_image_sector, catalog.initial.bytes, &boot_image_extent);
  boot_image_bytes = catalog.initial.bytes;
  AddSectors(iso::SectorsFor(catalog.initial.bytes));

  for (const iso::CatalogEntry& e : catalog.sections) {
    ExtentId extent = kNoExtent;
    sector_map.ReserveBytes(e.load_rba, e.bytes, &extent);
    AddSectors(iso::SectorsFor(e.bytes));
    section_extents.push_back(extent);
    section_sectors.push_back(e.load_rba);
    section_bytes.push_back(e.bytes);
    // Records where each entry's load address lies in the catalog, so a later save can rewrite it.
    section_rba_offsets.push_back(static_cast<uint32_t>(e.offset + iso::kEntryLoadRba));
  }
  return kOk;
}

// The model's catalog and images reserved and counted; the first image is
// the one boot-export writes, as for floppies.
int DravoISOControl::TakeBootModel(std::unique_ptr<BootModel> model) {
  const uint32_t catalog_blocks = static_cast<uint32_t>(model->catalog.size() / iso::kSectorBytes);
  sector_map.Reserve(model->catalog_rba, catalog_blocks, false, &boot_catalog_extent);
  boot_catalog_sector = model->catalog_rba;
  AddSectors(catalog_blocks);
  // taken marks images already reserved. An image named by several entries is reserved and counted
  // once, and later entries get no extent.
  std::vector<bool> taken(model->images.size(), false);
  for (size_t i = 0; i < model->parsed.entries.size(); ++i) {
    const int index = model->entry_image[i];
    const PreservedImage* img = index >= 0 ? &model->images[static_cast<size_t>(index)] : nullptr;
    // An entry with no image keeps its own load address, with zero bytes and no extent.
    const uint32_t sector = img ? img->rba : model->parsed.entries[i].load_rba;
    const uint32_t bytes = img ? static_cast<uint32_t>(img->bytes) : 0;
    ExtentId extent = kNoExtent;
    if (img && bytes > 0 && !taken[static_cast<size_t>(index)]) {
      taken[static_cast<size_t>(index)] = true;
      sector_map.ReserveBytes(sector, bytes, &extent);
      // A tree file's sectors are counted by the file: a save writes them once.
      if (img->source != BootImageSource::kTreeFile) AddSectors(iso::SectorsFor(bytes));
    }
    // Entry 0 fills the boot image fields; the rest become sections in catalog order.
    if (i == 0) {
      boot_image_sector = sector;
      boot_image_bytes = bytes;
      boot_image_extent = extent;
    } else {
      section_extents.push_back(extent);
      section_sectors.push_back(sector);
      section_bytes.push_back(bytes);
      section_rba_offsets.push_back(
          static_cast<uint32_t>(model->parsed.entries[i].offset + iso::kEntryLoadRba));
    }
  }
  boot_model = std::move(model);
  return kOk;
}

int DravoISOControl::ReleaseBootExtents() {
  // Without a model the catalog is one sector.
  const uint32_t catalog_blocks =
      boot_model ? static_cast<uint32_t>(boot_model->catalog.size() / iso::kSectorBytes) : 1;
  // Counts come off only when Release returns 0; every boot field is then cleared regardless.
  if (boot_catalog_extent != kNoExtent && sector_map.Release(boot_catalog_extent) == 0)
    AddSectors(-static_cast<int64_t>(catalog_blocks));
  if (boot_image_extent != kNoExtent && sector_map.Release(boot_image_extent) == 0)
    AddBytes(boot_image_bytes, false);
  for (size_t i = 0; i < section_extents.size(); ++i)
    if (section_extents[i] != kNoExtent && sector_map.Release(section_extents[i]) == 0)
      AddBytes(section_bytes[i], false);
  ClearBootState();
  return kOk;
}

}  // namespace dravo
