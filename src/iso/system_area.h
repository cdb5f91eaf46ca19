// The 32 KiB system area in front of an ISO 9660 volume as hybrid images
// fill it: an MBR (boot code, the boot-code LBA at 432, four entries), a
// GPT (header at 512, entry array, a backup at the last sector of the file)
// and an Apple partition map; parsed, and re-targeted after the volume's
// objects moved. Sizes and positions here are 512-byte sectors.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace dravo::iso {

inline constexpr size_t kSystemAreaBytes = 32768;
inline constexpr uint64_t kSystemAreaSectors = 64;  // of 512 bytes

struct MbrEntry {
  uint8_t status = 0;
  uint8_t type = 0;
  uint32_t start = 0;
  uint32_t count = 0;
  uint8_t heads = 0;    // geometry the table's C/H/S were written with (0: none)
  uint8_t sectors = 0;  // per track
};

struct GptEntry {
  size_t index = 0;  // in the array
  std::array<uint8_t, 16> type{};
  uint64_t first = 0;
  uint64_t last = 0;  // inclusive
  bool hfs_plus = false;
};

struct GptHeader {
  uint32_t header_size = 0;
  uint64_t current = 0;
  uint64_t backup = 0;
  uint64_t first_usable = 0;
  uint64_t last_usable = 0;
  uint64_t array_lba = 0;
  uint32_t entry_count = 0;
  uint32_t entry_size = 0;
};

struct SystemArea {
  bool blank = true;  // all zero
  bool mbr = false;   // 55 AA at 510
  std::array<MbrEntry, 4> mbr_entries{};
  bool gpt = false;           // a header whose array lies in the system area
  bool gpt_unusable = false;  // "EFI PART" with fields we do not follow
  GptHeader gpt_header;
  std::vector<GptEntry> gpt_entries;  // the used ones
  bool apm = false;                   // "ER" + "PM" entries
  uint32_t apm_block = 0;
  uint32_t apm_entries = 0;
  // Partition tables of other machines (MIPS, SUN, ...) kept as bytes.
  std::vector<std::string> other;
};

SystemArea ParseSystemArea(const uint8_t* area);

// The IEEE 802.3 CRC-32 GPT uses.
uint32_t Crc32(const uint8_t* data, size_t size);

// Maps an old sector boundary (the start of a partition, or with `is_end`
// the sector after it) to its new place; false when the boundary lies
// inside something that moved and has no place any more.
using BoundaryMap = std::function<bool(uint64_t old_boundary, bool is_end, uint64_t* new_boundary)>;

struct Retargeted {
  std::vector<std::string> dropped;  // entries left out, for the user
  // The backup GPT (entry array, then header as its last sector), to be
  // written at `backup_at` (sectors); empty without a GPT.
  std::vector<uint8_t> backup;
  uint64_t backup_at = 0;
};

// Rewrites `area` (a copy of the old system area) for a file of
// `new_total` sectors: MBR entries (their C/H/S by their own geometry),
// GPT entries, both headers and their CRCs; HFS+ entries and the Apple
// map are dropped when `drop_hfs` (the editor never writes HFS+).
Retargeted RetargetSystemArea(uint8_t* area, const SystemArea& parsed, const BoundaryMap& map,
                              uint64_t new_total, bool drop_hfs);

}  // namespace dravo::iso
