// What keeps a bootable image bootable across a save, as the image is
// opened: its boot model (catalog, boot images and their sizes, system
// area) read and described. boot_preserve_save.cpp re-targets it at save.
#include "engine/boot_preserve.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string_view>

#include "engine/boot_preserve_detail.h"
#include "engine/control.h"
#include "iso/el_torito.h"
#include "iso/iso9660.h"
#include "tree/directory.h"

namespace dravo {

namespace {

using boot_detail::Blocks;
using boot_detail::kBlock;

// Images are looked into for patch fields up to this size (libisofs: 4 MiB).
constexpr uint64_t kPatchableBytes = 4 * 1024 * 1024;

// Joins two little-endian 32-bit halves, low half first, into one 64-bit value; it reads the
// eight-byte field at system-area offset 432 for the GRUB2 check below.
uint64_t Le64(const uint8_t* p) {
  return uint64_t{iso::GetLe32(p)} | (uint64_t{iso::GetLe32(p + 4)} << 32);
}

// The tree's files by first block (their byte size), and the end of all
// the tree's data.
struct TreeExtents {
  // First block to byte length, where the first file met at a shared block wins; starts keeps
  // every non-empty extent start, duplicates included, and end is one block past the highest
  // extent.
  std::map<uint32_t, uint64_t> files;
  std::vector<uint32_t> starts;
  uint32_t end = 0;
};

// Recursive walk capped at depth 256, so a very deep tree cannot exhaust the stack.
void CollectExtents(const DravoISONodeTree& dir, TreeExtents* t, int depth) {
  if (depth > 256) return;
  for (const DravoISONodeObject* child : dir.children()) {
    // Nodes from local files are skipped, so only extents already in the opened image shape the
    // sizes below.
    if (child->FromLocalFile()) continue;
    const uint32_t start = child->start_sector();
    if (child->sector_count() > 0) {
      t->starts.push_back(start);
      // The sum is widened to 64 bits and clamped before narrowing; for example, start 100 with 5
      // sectors raises end to at least 105.
      t->end =
          std::max<uint32_t>(t->end, static_cast<uint32_t>(std::min<uint64_t>(
                                         uint64_t{start} + child->sector_count(), UINT32_MAX)));
    }
    if (child->IsDirectory()) {
      CollectExtents(static_cast<const DravoISONodeTree&>(*child), t, depth + 1);
    } else if (child->data_length() > 0 && !t->files.count(start)) {
      t->files[start] = child->data_length();
    }
  }
}

}  // namespace

const char* BootImageSourceName(BootImageSource source) {
  switch (source) {
    case BootImageSource::kTreeFile:
      return "tree file";
    case BootImageSource::kPartition:
      return "partition";
    case BootImageSource::kFloppy:
      return "emulated disk";
    case BootImageSource::kFat:
      return "FAT image";
    case BootImageSource::kCount:
      return "sector count";
    case BootImageSource::kHidden:
      return "hidden";
  }
  // Reached only for a value outside the listed enumerators.
  return "hidden";
}

// Only bootable-indicator entries count. For example, one x86 entry and one EFI entry on an image
// with an MBR give "BIOS + UEFI (CD and disk)"; the disk suffix appears only when some platform
// was found.
std::string BootModel::Summary() const {
  bool bios = false, uefi = false, other = false;
  for (const iso::BootEntry& e : parsed.entries) {
    if (e.indicator != iso::kBootIndicatorBootable) continue;
    if (e.platform == iso::kPlatformX86)
      bios = true;
    else if (e.platform == iso::kPlatformEfi)
      uefi = true;
    else
      other = true;
  }
  std::string s;
  auto add = [&s](const char* part) { s += (s.empty() ? "" : " + ") + std::string(part); };
  if (bios) add("BIOS");
  if (uefi) add("UEFI");
  if (other) add("other");
  if (!s.empty() && (area.mbr || area.gpt)) s += " (CD and disk)";
  return s;
}

std::vector<std::string> BootModel::SystemAreaKinds() const {
  std::vector<std::string> k;
  // Any non-blank area yields at least one line, because the "boot code" fallback covers areas
  // where nothing else matched.
  if (!has_system_area || area.blank) return k;
  if (area.mbr) k.push_back("MBR");
  if (area.gpt) k.push_back("GPT");
  if (area.gpt_unusable) k.push_back("GPT (not followed)");
  if (area.apm) k.push_back("APM");
  if (boot_code == MbrBootCode::kIsohybrid) k.push_back("isohybrid");
  if (boot_code == MbrBootCode::kGrub2) k.push_back("grub2");
  if (partition_offset) k.push_back("partition offset");
  for (const std::string& o : area.other) k.push_back(o);
  if (std::any_of(images.begin(), images.end(), [](const PreservedImage& i) { return i.appended; }))
    k.push_back("appended partitions");
  if (k.empty()) k.push_back("boot code");
  return k;
}

// Steps: check and read the catalog, give up on all-plain catalogs, keep the descriptor dates,
// find the tree's extents and fs_end, read the system area, size each entry's image, then detect
// MBR boot code and a partition offset. Every failed read before sizing returns null.
std::unique_ptr<BootModel> BuildBootModel(DravoISOControl& image, uint32_t catalog_rba) {
  DravoFile* file = image.ImageFile();
  if (!file || !image.root) return nullptr;
  const uint64_t file_blocks = file->file_size() / kBlock;
  // Blocks below 16 are the system area, and a catalog at or past file_blocks lies outside the
  // file.
  if (catalog_rba < 16 || catalog_rba >= file_blocks) return nullptr;
  auto m = std::make_unique<BootModel>();
  m->catalog_rba = catalog_rba;
  const uint32_t blocks =
      static_cast<uint32_t>(std::min<uint64_t>(iso::kMaxCatalogBlocks, file_blocks - catalog_rba));
  std::vector<uint8_t> buf;
  if (image.ReadSectorsToBuffer(catalog_rba, blocks, buf) != 0) return nullptr;
  m->parsed = iso::ParseCatalogModel(buf.data(), buf.size());
  if (!m->parsed.valid) return nullptr;
  // all_of is also true for an empty entry list, so a valid catalog without entries returns null
  // too.
  const bool plain =
      std::all_of(m->parsed.entries.begin(), m->parsed.entries.end(), [](const iso::BootEntry& e) {
        const uint8_t emulation = iso::Emulation(e.media);
        return e.platform == iso::kPlatformX86 && emulation >= 1 && emulation <= 3;
      });
  if (plain) return nullptr;
  // At least one block is kept even when the parsed length is zero, and the kept copy is always
  // whole blocks.
  const uint64_t used_blocks = std::max<uint64_t>(1, Blocks(m->parsed.length));
  m->catalog.assign(buf.begin(), buf.begin() + static_cast<ptrdiff_t>(used_blocks * kBlock));
  // The primary's size: xorriso may give the Joliet descriptor only the
  // file system's while the primary counts the whole file.
  m->volume_space = image.volume_space_size;
  // If the read fails, volume_space keeps the value from image.volume_space_size.
  if (std::vector<uint8_t> pvd; image.ReadSectorsToBuffer(image.pvd_sector, 1, pvd) == 0) {
    m->volume_space = iso::GetLe32(pvd.data() + iso::kVdVolumeSpaceSize);
    std::memcpy(m->primary_modified.data(), pvd.data() + iso::kVdModificationTime, 17);
  }
  if (std::vector<uint8_t> svd;
      image.svd_sector != 0 && image.ReadSectorsToBuffer(image.svd_sector, 1, svd) == 0)
    std::memcpy(m->joliet_modified.data(), svd.data() + iso::kVdModificationTime, 17);
  // Rounded down, so a trailing partial sector is not counted.
  m->file_sectors = file->file_size() / 512;

  TreeExtents tree;
  CollectExtents(*image.root, &tree, 0);
  if (auto f = tree.files.find(catalog_rba); f != tree.files.end())
    m->catalog_file_bytes = f->second;
  // The largest of the tree's end, the catalog's end and one past the terminator; the next line
  // caps it at the file's block count.
  m->fs_end = std::max<uint32_t>(
      {tree.end, static_cast<uint32_t>(catalog_rba + used_blocks), image.terminator_sector + 1});
  // Records that point past the file end nothing of it.
  m->fs_end = static_cast<uint32_t>(std::min<uint64_t>(m->fs_end, file_blocks));

  // Only plain ISO files get a system area; every other kind leaves area default and
  // has_system_area false.
  m->has_system_area = std::strcmp(file->KindName(), "iso") == 0;
  if (m->has_system_area) {
    if (image.ReadSectorsToBuffer(0, 16, m->system_area) != 0) return nullptr;
    m->area = iso::ParseSystemArea(m->system_area.data());
  }

  // Each entry's image, sized by the first rule that applies.
  for (const iso::BootEntry& e : m->parsed.entries) {
    // An RBA inside the system area or past the file gets -1 and no image. The note is skipped
    // only for an unused non-bootable entry with RBA 0.
    if (e.load_rba < 16 || e.load_rba >= file_blocks) {
      if (e.load_rba != 0 || e.indicator == iso::kBootIndicatorBootable)
        m->notes.push_back("boot entry at catalog byte " + std::to_string(e.offset) +
                           " names sector " + std::to_string(e.load_rba) +
                           ", outside the image: kept as it is");
      m->entry_image.push_back(-1);
      continue;
    }
    // Entries sharing a load RBA share one image, so the save copies and patches it once.
    auto same = std::find_if(m->images.begin(), m->images.end(),
                             [&e](const PreservedImage& i) { return i.rba == e.load_rba; });
    if (same != m->images.end()) {
      m->entry_image.push_back(static_cast<int>(same - m->images.begin()));
      continue;
    }
    PreservedImage img;
    img.rba = e.load_rba;
    // Blocks to 512-byte sectors: block 25 becomes sector 100, the unit that partition tables use.
    const uint64_t at512 = uint64_t{e.load_rba} * 4;
    uint64_t partition = 0;
    // The last matching entry wins; GPT is checked after MBR and regardless of area.mbr, so a GPT
    // match overrides an MBR one.
    if (m->area.mbr)
      for (const iso::MbrEntry& p : m->area.mbr_entries)
        if (p.type != 0 && p.start == at512 && p.count > 0) partition = uint64_t{p.count} * 512;
    for (const iso::GptEntry& p : m->area.gpt_entries)
      if (p.first == at512 && p.last >= p.first) partition = (p.last - p.first + 1) * 512;
    const uint8_t emulation = iso::Emulation(e.media);
    std::vector<uint8_t> head;
    // Reads the image's first block on demand and keeps it once read; a failed read leaves head
    // empty, so a later rule retries.
    auto read_head = [&]() {
      if (head.empty() && image.ReadSectorsToBuffer(e.load_rba, 1, head) != 0) head.clear();
      return !head.empty();
    };
    // The first matching rule sizes the image: tree file, partition, media type 1 to 3, a hard
    // disk with an MBR signature, an EFI FAT boot sector, the EFI sector count, and finally
    // hidden.
    if (auto f = tree.files.find(e.load_rba); f != tree.files.end()) {
      img.bytes = f->second;
      img.source = BootImageSource::kTreeFile;
    } else if (partition > 0) {
      img.bytes = partition;
      img.source = BootImageSource::kPartition;
    } else if (emulation >= 1 && emulation <= 3) {
      img.bytes = iso::MediaTypeBytes(emulation);
      img.source = BootImageSource::kFloppy;
    } else if (emulation == 4 && read_head() && head[510] == 0x55 && head[511] == 0xAA) {
      // A hard-disk image: up to the end of its own last partition.
      uint64_t end = 0;
      // Takes the largest start plus count over the four 16-byte table entries at 446. For
      // example, start 63 and count 1000 give 1063 sectors, which is 544256 bytes.
      for (size_t i = 0; i < 4; ++i) {
        const uint8_t* p = head.data() + 446 + 16 * i;
        end = std::max(end, uint64_t{iso::GetLe32(p + 8)} + iso::GetLe32(p + 12));
      }
      img.bytes = end * 512;
      img.source = BootImageSource::kFloppy;
    } else if (e.platform == iso::kPlatformEfi && emulation == 0 && read_head() && [&] {
                 // FAT BPB fields: bytes per sector at 11, a 16-bit total at 19, and a 32-bit
                 // total at 32 used when the 16-bit one is zero. For example, 512 × 2880 gives
                 // 1474560. img.bytes is set only on success.
                 const uint32_t per = iso::GetLe16(head.data() + 11);
                 const uint32_t total16 = iso::GetLe16(head.data() + 19);
                 const uint32_t total = total16 ? total16 : iso::GetLe32(head.data() + 32);
                 if ((per != 512 && per != 1024 && per != 2048 && per != 4096) || total == 0)
                   return false;
                 img.bytes = uint64_t{per} * total;
                 return true;
               }()) {
      img.source = BootImageSource::kFat;
    } else if (e.platform == iso::kPlatformEfi && e.sector_count >= 2) {
      // The count is in 512-byte units, so 4 gives 2048 bytes.
      img.bytes = uint64_t{e.sector_count} * 512;
      img.source = BootImageSource::kCount;
    } else {
      // Hidden: up to the next extent the volume holds, at least the count.
      uint64_t next = file_blocks;
      for (uint32_t s : tree.starts)
        if (s > e.load_rba) next = std::min<uint64_t>(next, s);
      if (catalog_rba > e.load_rba) next = std::min<uint64_t>(next, catalog_rba);
      for (const iso::BootEntry& other : m->parsed.entries)
        if (other.load_rba > e.load_rba) next = std::min<uint64_t>(next, other.load_rba);
      if (m->fs_end > e.load_rba) next = std::min<uint64_t>(next, m->fs_end);
      img.bytes = std::max<uint64_t>((next - e.load_rba) * kBlock, uint64_t{e.sector_count} * 512);
      img.source = BootImageSource::kHidden;
      m->notes.push_back("boot image at sector " + std::to_string(e.load_rba) +
                         " is no file of the tree: taken up to sector " + std::to_string(next));
    }
    // Never past the file (nor past 4 GiB: a catalog entry cannot name more).
    const uint64_t room = (file_blocks - e.load_rba) * kBlock;
    if (img.bytes > room || img.bytes > UINT32_MAX) {
      m->notes.push_back("boot image at sector " + std::to_string(e.load_rba) +
                         " runs past the end of the image: cut to what the image holds");
      img.bytes = std::min<uint64_t>(room, UINT32_MAX & ~uint64_t{kBlock - 1});
    }
    // Appended images start at or past the tree's data end; at save they move with the tail
    // instead of being allocated and copied.
    img.appended = m->has_system_area && e.load_rba >= m->fs_end;
    // Only non-appended images of 64 bytes to 4 MiB are read whole for patch fields; isohybrid
    // capability additionally requires a boot info table.
    if (img.bytes >= 64 && img.bytes <= kPatchableBytes && !img.appended) {
      std::vector<uint8_t> bytes;
      if (image.ReadSectorsToBuffer(e.load_rba, static_cast<uint32_t>(Blocks(img.bytes)), bytes) ==
          0) {
        const size_t n = static_cast<size_t>(img.bytes);
        img.boot_info_table = iso::HasBootInfoTable(bytes.data(), n, e.load_rba);
        img.grub2_boot_info = iso::HasGrub2BootInfo(bytes.data(), n, e.load_rba);
        img.isohybrid_capable = img.boot_info_table && iso::IsohybridCapable(bytes.data(), n);
      }
    }
    m->images.push_back(img);
    m->entry_image.push_back(static_cast<int>(m->images.size() - 1));
  }

  // Both checks need an MBR and a first entry resolved to an image, because the save writes the
  // MBR field at 432 from that image's new place.
  if (m->has_system_area && m->area.mbr && !m->images.empty() && m->entry_image[0] >= 0) {
    const PreservedImage& first = m->images[static_cast<size_t>(m->entry_image[0])];
    const uint8_t* a = m->system_area.data();
    constexpr std::string_view kIsolinux = "isolinux";
    const bool names_isolinux =
        std::search(a, a + 426, kIsolinux.begin(), kIsolinux.end()) != a + 426;
    const uint64_t field = Le64(a + 432);
    // GRUB2 means the field equals (rba + 1) × 4, the sector one block past the image's start; for
    // example, rba 30 gives 124. This matches the lba + 4 written at save.
    if (names_isolinux && first.isohybrid_capable && iso::GetLe32(a + 432) == first.rba * 4ull)
      m->boot_code = MbrBootCode::kIsohybrid;
    else if (field >= 4 && field / 4 - 1 == first.rba && field % 4 == 0)
      m->boot_code = MbrBootCode::kGrub2;
  }
  // A partition starting at 64 (512-byte sectors) with a superblock set of
  // its own: xorriso's -partition_offset 16.
  bool at64 = std::any_of(m->area.gpt_entries.begin(), m->area.gpt_entries.end(),
                          [](const iso::GptEntry& p) { return p.first == 64; });
  // MBR entries starting at sector 64 with a nonzero count join the GPT test.
  if (m->area.mbr)
    for (const iso::MbrEntry& p : m->area.mbr_entries) at64 |= p.count != 0 && p.start == 64;
  if (m->has_system_area && at64) {
    std::vector<uint8_t> pvd;
    // Sector 64 is block 16, and that partition's own descriptor at its block 16 is block 32 of
    // the file.
    if (image.ReadSectorsToBuffer(32, 1, pvd) == 0 && pvd[0] == iso::kVdPrimary &&
        iso::HasStandardId(pvd.data())) {
      m->partition_offset = true;
      m->notes.push_back(
          "the second superblock set at partition offset 16 is not rewritten by a save (in "
          "place it is invalidated): the image keeps booting, but the partition no longer "
          "mounts by itself");
    }
  }
  // Keeps the first eight notes plus a count line; for example, 11 notes become 8 and "... and 3
  // more like these". The two notes added after this are never cut.
  if (m->notes.size() > 8) {
    const size_t more = m->notes.size() - 8;
    m->notes.resize(8);
    m->notes.push_back("... and " + std::to_string(more) + " more like these");
  }
  if (m->area.gpt_unusable)
    m->notes.push_back("GPT header with fields past the system area: kept as plain bytes");
  for (const std::string& o : m->area.other)
    m->notes.push_back(o + " in the system area: kept as plain bytes, not re-targeted");
  return m;
}

}  // namespace dravo
