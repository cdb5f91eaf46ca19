// Bootable images that stay bootable: what an opened image's El Torito
// catalog, boot images and system area are (the boot model), and how a
// save re-targets them instead of rebuilding them. Floppy-emulation images
// that only an x86 BIOS boots keep the plain catalog rules of boot_image.cpp;
// this is for the rest (no emulation, hard-disk emulation, EFI, hybrid
// MBR/GPT system areas), whose set-up those rules would break.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "iso/boot_model.h"
#include "iso/system_area.h"

namespace dravo {

class DravoISOControl;
class DravoOuputControl;

// Where a boot image's bytes were found, which decided its size.
enum class BootImageSource {
  kTreeFile,   // a file of the tree starts at its load RBA: the file's size
  kPartition,  // an MBR/GPT/APM partition starts there: the partition's size
  kFloppy,     // an emulated floppy or hard disk: the size its media names
  kFat,        // an EFI image: the size its FAT boot sector gives
  kCount,      // the entry's sector count
  kHidden,     // none of these: up to the next thing the volume holds
};
const char* BootImageSourceName(BootImageSource source);

struct PreservedImage {
  uint32_t rba = 0;  // of the opened image
  uint64_t bytes = 0;
  BootImageSource source = BootImageSource::kHidden;
  bool appended = false;  // after the file system (an appended partition)
  bool boot_info_table = false;
  bool grub2_boot_info = false;
  bool isohybrid_capable = false;
  uint32_t new_rba = 0;  // set by the save that runs
};

enum class MbrBootCode { kNone, kIsohybrid, kGrub2 };

struct BootModel {
  uint32_t catalog_rba = 0;
  std::vector<uint8_t> catalog;     // whole blocks, as read
  uint64_t catalog_file_bytes = 0;  // the tree file at the catalog (boot.cat), if any
  iso::CatalogModel parsed;
  std::vector<PreservedImage> images;
  std::vector<int> entry_image;  // per parsed entry: index in images, -1 none
  // The system area and the tail after the file system are kept only for
  // plain ISO files (other containers have no system area of their own).
  bool has_system_area = false;
  std::vector<uint8_t> system_area;
  iso::SystemArea area;
  MbrBootCode boot_code = MbrBootCode::kNone;
  bool partition_offset = false;  // a second superblock at 64 (512-byte sectors)
  uint64_t file_sectors = 0;      // the opened file, 512-byte sectors
  uint32_t fs_end = 0;            // blocks: the end of the tree's data
  uint32_t volume_space = 0;
  // The primary's and the Joliet descriptor's modification times: GRUB
  // takes the volume's as its file system UUID (search --fs-uuid).
  std::array<uint8_t, 17> primary_modified{};
  std::array<uint8_t, 17> joliet_modified{};
  // What open found that a save cannot keep, and what the last save left
  // out; each line is for the user.
  std::vector<std::string> notes;
  std::vector<std::string> save_warnings;

  // The save that runs (as a new file).
  struct Pending {
    bool in_place = false;
    bool tail = false;  // system area, appended data and backup GPT follow
    uint32_t new_fs_end = 0;
    int64_t delta = 0;        // 512-byte sectors the tail moves by
    uint64_t extra = 0;       // padding added before the backup GPT (cylinders)
    uint64_t tail_start = 0;  // old, 512-byte sectors
    uint64_t new_total = 0;   // 512-byte sectors
  } pending;

  // "BIOS + UEFI" and the like; empty when nothing boots.
  std::string Summary() const;
  // The lines of the system area: "MBR", "GPT", "isohybrid", ...
  std::vector<std::string> SystemAreaKinds() const;
};

// The model of the catalog at `catalog_rba`, or null when every entry is an
// x86 floppy emulation (then the plain rules hold) or the catalog is no
// catalog. Reserves nothing.
std::unique_ptr<BootModel> BuildBootModel(DravoISOControl& image, uint32_t catalog_rba);

// Save as a new file: the catalog (entries copied, load RBAs of moved
// images changed), the images (boot info table and GRUB2 field patched in
// the copy). The catalog's sector into `catalog_sector`.
int WritePreservedBoot(DravoISOControl& image, DravoOuputControl& out, uint32_t* catalog_sector);
// The volume space size the descriptors get for a volume whose data ends
// at `fs_end`: the old relation of the volume to the file kept. In place,
// this plans what the save does to the tables (new data lies after the old
// end of the file and of every partition).
uint32_t PreservedVolumeSpace(DravoISOControl& image, bool in_place, uint32_t fs_end);
// In place, in the crash-safe order: the backup GPT at the new last
// sector with the data (the old tables stay valid until the descriptors
// switch); the primary MBR/GPT in the same write as the descriptors
// (InPlaceSystemArea: the 32 KiB to write at 0, none when the tables stay
// as they are, and the length the file must have into `file_bytes`, 0:
// unchanged); after them the partition's own superblock set invalidated.
int WriteInPlaceBackupGpt(DravoISOControl& image, DravoOuputControl& out);
std::vector<uint8_t> InPlaceSystemArea(DravoISOControl& image, uint64_t* file_bytes);
int InvalidatePartitionSet(DravoISOControl& image, DravoOuputControl& out);
// Gives a primary or Joliet descriptor the modification time it had.
void KeepBootVolumeDates(const DravoISOControl& image, uint8_t* descriptor, bool joliet);
// After the descriptors: the system area re-targeted, the tail (appended
// partitions, padding, backup GPT) after the new file system. The length
// the file must have into `file_bytes` (0: the volume's).
int WritePreservedTail(DravoISOControl& image, DravoOuputControl& out, uint64_t* file_bytes);

}  // namespace dravo
