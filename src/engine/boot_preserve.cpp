// What keeps a bootable image bootable across a save: the boot model read at
// open and re-targeted at save. Kept in one file: reading and re-targeting
// share the anonymous helpers over the same catalog and system-area records.
#include "engine/boot_preserve.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string_view>

#include "engine/control.h"
#include "iso/el_torito.h"
#include "iso/iso9660.h"
#include "tree/directory.h"

namespace dravo {

namespace {

constexpr uint64_t kBlock = iso::kSectorBytes;
// Images are looked into for patch fields up to this size (libisofs: 4 MiB).
constexpr uint64_t kPatchableBytes = 4 * 1024 * 1024;

uint64_t Blocks(uint64_t bytes) {
  return (bytes + kBlock - 1) / kBlock;
}
uint64_t Sectors512(uint64_t bytes) {
  return (bytes + 511) / 512;
}
uint64_t Le64(const uint8_t* p) {
  return uint64_t{iso::GetLe32(p)} | (uint64_t{iso::GetLe32(p + 4)} << 32);
}

// The tree's files by first block (their byte size), and the end of all
// the tree's data.
struct TreeExtents {
  std::map<uint32_t, uint64_t> files;
  std::vector<uint32_t> starts;
  uint32_t end = 0;
};

void CollectExtents(const DravoISONodeTree& dir, TreeExtents* t, int depth) {
  if (depth > 256) return;
  for (const DravoISONodeObject* child : dir.children()) {
    if (child->FromLocalFile()) continue;
    const uint32_t start = child->start_sector();
    if (child->sector_count() > 0) {
      t->starts.push_back(start);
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
  return "hidden";
}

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

std::unique_ptr<BootModel> BuildBootModel(DravoISOControl& image, uint32_t catalog_rba) {
  DravoFile* file = image.ImageFile();
  if (!file || !image.root) return nullptr;
  const uint64_t file_blocks = file->file_size() / kBlock;
  if (catalog_rba < 16 || catalog_rba >= file_blocks) return nullptr;
  auto m = std::make_unique<BootModel>();
  m->catalog_rba = catalog_rba;
  const uint32_t blocks =
      static_cast<uint32_t>(std::min<uint64_t>(iso::kMaxCatalogBlocks, file_blocks - catalog_rba));
  std::vector<uint8_t> buf;
  if (image.ReadSectorsToBuffer(catalog_rba, blocks, buf) != 0) return nullptr;
  m->parsed = iso::ParseCatalogModel(buf.data(), buf.size());
  if (!m->parsed.valid) return nullptr;
  const bool plain =
      std::all_of(m->parsed.entries.begin(), m->parsed.entries.end(), [](const iso::BootEntry& e) {
        const uint8_t emulation = iso::Emulation(e.media);
        return e.platform == iso::kPlatformX86 && emulation >= 1 && emulation <= 3;
      });
  if (plain) return nullptr;
  const uint64_t used_blocks = std::max<uint64_t>(1, Blocks(m->parsed.length));
  m->catalog.assign(buf.begin(), buf.begin() + static_cast<ptrdiff_t>(used_blocks * kBlock));
  // The primary's size: xorriso may give the Joliet descriptor only the
  // file system's while the primary counts the whole file.
  m->volume_space = image.volume_space_size;
  if (std::vector<uint8_t> pvd; image.ReadSectorsToBuffer(image.pvd_sector, 1, pvd) == 0) {
    m->volume_space = iso::GetLe32(pvd.data() + iso::kVdVolumeSpaceSize);
    std::memcpy(m->primary_modified.data(), pvd.data() + iso::kVdModificationTime, 17);
  }
  if (std::vector<uint8_t> svd;
      image.svd_sector != 0 && image.ReadSectorsToBuffer(image.svd_sector, 1, svd) == 0)
    std::memcpy(m->joliet_modified.data(), svd.data() + iso::kVdModificationTime, 17);
  m->file_sectors = file->file_size() / 512;

  TreeExtents tree;
  CollectExtents(*image.root, &tree, 0);
  if (auto f = tree.files.find(catalog_rba); f != tree.files.end())
    m->catalog_file_bytes = f->second;
  m->fs_end = std::max<uint32_t>(
      {tree.end, static_cast<uint32_t>(catalog_rba + used_blocks), image.terminator_sector + 1});
  // Records that point past the file end nothing of it.
  m->fs_end = static_cast<uint32_t>(std::min<uint64_t>(m->fs_end, file_blocks));

  m->has_system_area = std::strcmp(file->KindName(), "iso") == 0;
  if (m->has_system_area) {
    if (image.ReadSectorsToBuffer(0, 16, m->system_area) != 0) return nullptr;
    m->area = iso::ParseSystemArea(m->system_area.data());
  }

  // Each entry's image, sized by the first rule that applies.
  for (const iso::BootEntry& e : m->parsed.entries) {
    if (e.load_rba < 16 || e.load_rba >= file_blocks) {
      if (e.load_rba != 0 || e.indicator == iso::kBootIndicatorBootable)
        m->notes.push_back("boot entry at catalog byte " + std::to_string(e.offset) +
                           " names sector " + std::to_string(e.load_rba) +
                           ", outside the image: kept as it is");
      m->entry_image.push_back(-1);
      continue;
    }
    auto same = std::find_if(m->images.begin(), m->images.end(),
                             [&e](const PreservedImage& i) { return i.rba == e.load_rba; });
    if (same != m->images.end()) {
      m->entry_image.push_back(static_cast<int>(same - m->images.begin()));
      continue;
    }
    PreservedImage img;
    img.rba = e.load_rba;
    const uint64_t at512 = uint64_t{e.load_rba} * 4;
    uint64_t partition = 0;
    if (m->area.mbr)
      for (const iso::MbrEntry& p : m->area.mbr_entries)
        if (p.type != 0 && p.start == at512 && p.count > 0) partition = uint64_t{p.count} * 512;
    for (const iso::GptEntry& p : m->area.gpt_entries)
      if (p.first == at512 && p.last >= p.first) partition = (p.last - p.first + 1) * 512;
    const uint8_t emulation = iso::Emulation(e.media);
    std::vector<uint8_t> head;
    auto read_head = [&]() {
      if (head.empty() && image.ReadSectorsToBuffer(e.load_rba, 1, head) != 0) head.clear();
      return !head.empty();
    };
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
      for (size_t i = 0; i < 4; ++i) {
        const uint8_t* p = head.data() + 446 + 16 * i;
        end = std::max(end, uint64_t{iso::GetLe32(p + 8)} + iso::GetLe32(p + 12));
      }
      img.bytes = end * 512;
      img.source = BootImageSource::kFloppy;
    } else if (e.platform == iso::kPlatformEfi && emulation == 0 && read_head() && [&] {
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
    img.appended = m->has_system_area && e.load_rba >= m->fs_end;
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

  if (m->has_system_area && m->area.mbr && !m->images.empty() && m->entry_image[0] >= 0) {
    const PreservedImage& first = m->images[static_cast<size_t>(m->entry_image[0])];
    const uint8_t* a = m->system_area.data();
    constexpr std::string_view kIsolinux = "isolinux";
    const bool names_isolinux =
        std::search(a, a + 426, kIsolinux.begin(), kIsolinux.end()) != a + 426;
    const uint64_t field = Le64(a + 432);
    if (names_isolinux && first.isohybrid_capable && iso::GetLe32(a + 432) == first.rba * 4ull)
      m->boot_code = MbrBootCode::kIsohybrid;
    else if (field >= 4 && field / 4 - 1 == first.rba && field % 4 == 0)
      m->boot_code = MbrBootCode::kGrub2;
  }
  // A partition starting at 64 (512-byte sectors) with a superblock set of
  // its own: xorriso's -partition_offset 16.
  bool at64 = std::any_of(m->area.gpt_entries.begin(), m->area.gpt_entries.end(),
                          [](const iso::GptEntry& p) { return p.first == 64; });
  if (m->area.mbr)
    for (const iso::MbrEntry& p : m->area.mbr_entries) at64 |= p.count != 0 && p.start == 64;
  if (m->has_system_area && at64) {
    std::vector<uint8_t> pvd;
    if (image.ReadSectorsToBuffer(32, 1, pvd) == 0 && pvd[0] == iso::kVdPrimary &&
        iso::HasStandardId(pvd.data())) {
      m->partition_offset = true;
      m->notes.push_back(
          "the second superblock set at partition offset 16 is not rewritten by a save (in "
          "place it is invalidated): the image keeps booting, but the partition no longer "
          "mounts by itself");
    }
  }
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

int WritePreservedBoot(DravoISOControl& image, DravoOuputControl& out, uint32_t* catalog_sector) {
  BootModel& m = *image.boot_model;
  m.pending = {};
  m.save_warnings = m.notes;
  DravoISOMemMgr& map = out.Map();
  const uint32_t catalog_blocks = static_cast<uint32_t>(m.catalog.size() / kBlock);
  // A catalog that is a file of the tree (boot.cat) stays that file.
  if (auto copied = out.copied_extents.find(m.catalog_rba);
      m.catalog_file_bytes > 0 && m.catalog_file_bytes <= m.catalog.size() &&
      copied != out.copied_extents.end()) {
    *catalog_sector = copied->second;
  } else if (map.Allocate(catalog_blocks, nullptr, catalog_sector) != 0) {
    return kNoSpace;
  }
  for (PreservedImage& img : m.images) {
    img.new_rba = img.rba;
    if (img.appended || img.bytes == 0) continue;
    const uint32_t blocks = static_cast<uint32_t>(Blocks(img.bytes));
    // A tree file written whole is the image: one extent for the file's
    // records and the entry, patched where it went.
    auto copied = out.copied_extents.find(img.rba);
    const bool in_tree =
        img.source == BootImageSource::kTreeFile && copied != out.copied_extents.end();
    if (in_tree) {
      img.new_rba = copied->second;
    } else if (map.AllocateBytes(img.bytes, nullptr, &img.new_rba) != 0) {
      return kNoSpace;
    }
    if (img.boot_info_table || img.grub2_boot_info) {
      std::vector<uint8_t> bytes;
      if (int rc = image.ReadSectorsToBuffer(img.rba, blocks, bytes); rc != 0) return rc;
      const size_t n = static_cast<size_t>(img.bytes);
      // GRUB2's field lies in the checksummed range: it goes first.
      if (img.grub2_boot_info) iso::PutGrub2BootInfo(bytes.data(), n, img.new_rba);
      if (img.boot_info_table) iso::PutBootInfoTable(bytes.data(), n, img.new_rba);
      if (out.WriteAt(bytes.data(), uint64_t{img.new_rba} * kBlock, bytes.size()) != 0)
        return kFailed;
    } else if (!in_tree) {
      if (int rc = image.CopySectors(out, img.new_rba, img.rba, blocks); rc != 0) return rc;
    }
  }

  // What follows the file system moves with its end.
  BootModel::Pending& p = m.pending;
  p.new_fs_end = map.EndOfUsed();
  if (m.has_system_area) {
    p.tail = true;
    const uint64_t fs_end512 = uint64_t{m.fs_end} * 4;
    p.delta = static_cast<int64_t>(uint64_t{p.new_fs_end} * 4) - static_cast<int64_t>(fs_end512);
    p.tail_start = fs_end512;
    for (const PreservedImage& img : m.images)
      if (img.appended)
        p.tail_start = std::max(p.tail_start, uint64_t{img.rba} * 4 + Sectors512(img.bytes));
    const uint64_t old_total = std::max(m.file_sectors, p.tail_start);
    p.new_total = static_cast<uint64_t>(static_cast<int64_t>(old_total) + p.delta);
    // isohybrid pads the file to whole cylinders (64 heads x 32 sectors).
    const bool whole_disk =
        m.area.mbr &&
        std::any_of(m.area.mbr_entries.begin(), m.area.mbr_entries.end(),
                    [](const iso::MbrEntry& e) { return e.count != 0 && e.start == 0; });
    if (whole_disk && old_total % 2048 == 0) {
      p.extra = (2048 - p.new_total % 2048) % 2048;
      p.new_total += p.extra;
    }
    for (PreservedImage& img : m.images)
      if (img.appended) img.new_rba = static_cast<uint32_t>(img.rba + p.delta / 4);
  }

  std::vector<uint8_t> catalog = m.catalog;
  for (size_t i = 0; i < m.parsed.entries.size(); ++i) {
    if (m.entry_image[i] < 0) continue;
    const PreservedImage& img = m.images[static_cast<size_t>(m.entry_image[i])];
    if (img.bytes == 0) continue;
    iso::PutLe32(catalog.data() + m.parsed.entries[i].offset + iso::kEntryLoadRba, img.new_rba);
  }
  // Into a tree file only as many bytes as the file has: it ends there.
  const size_t catalog_bytes = m.catalog_file_bytes > 0 && *catalog_sector != 0 &&
                                       out.copied_extents.count(m.catalog_rba) &&
                                       out.copied_extents.at(m.catalog_rba) == *catalog_sector
                                   ? static_cast<size_t>(m.catalog_file_bytes)
                                   : catalog.size();
  if (out.WriteAt(catalog.data(), uint64_t{*catalog_sector} * kBlock, catalog_bytes) != 0)
    return kFailed;
  return kOk;
}

// In place: nothing below the old end moves; when the volume grows past
// it, the tables follow the file's new end (the tail after the data keeps
// its length: padding, backup GPT).
static void PlanInPlace(BootModel& m, uint32_t fs_end) {
  m.pending = {};
  m.save_warnings = m.notes;
  BootModel::Pending& p = m.pending;
  p.in_place = true;
  p.new_fs_end = fs_end;
  for (PreservedImage& img : m.images) img.new_rba = img.rba;
  if (!m.has_system_area) return;
  p.tail_start = uint64_t{m.fs_end} * 4;
  for (const PreservedImage& img : m.images)
    if (img.appended)
      p.tail_start = std::max(p.tail_start, uint64_t{img.rba} * 4 + Sectors512(img.bytes));
  const uint64_t old_total = std::max(m.file_sectors, p.tail_start);
  p.new_total = old_total;
  if (uint64_t{fs_end} * 4 <= old_total) return;  // the tables stay right
  p.tail = true;
  p.new_total = uint64_t{fs_end} * 4 + (old_total - p.tail_start);

  const bool whole_disk =
      m.area.mbr &&
      std::any_of(m.area.mbr_entries.begin(), m.area.mbr_entries.end(),
                  [](const iso::MbrEntry& e) { return e.count != 0 && e.start == 0; });
  if (whole_disk && old_total % 2048 == 0) p.new_total += (2048 - p.new_total % 2048) % 2048;
}

uint32_t PreservedVolumeSpace(DravoISOControl& image, bool in_place, uint32_t fs_end) {
  BootModel* m = image.boot_model.get();
  if (!m) return fs_end;
  if (in_place) {
    PlanInPlace(*m, fs_end);
    if (!m->has_system_area) return fs_end;
  } else if (!m->pending.tail) {
    return fs_end;
  }
  const BootModel::Pending& p = m->pending;
  const uint64_t total_blocks = (p.new_total + 3) / 4;
  // xorriso counts the whole file (appended partitions, backup GPT);
  // others the file system and its padding.
  if (uint64_t{m->volume_space} * 4 >= m->file_sectors) return static_cast<uint32_t>(total_blocks);
  if (m->volume_space > m->fs_end)
    return static_cast<uint32_t>(
        std::min<uint64_t>(total_blocks, uint64_t{fs_end} + (m->volume_space - m->fs_end)));
  return fs_end;
}

void KeepBootVolumeDates(const DravoISOControl& image, uint8_t* descriptor, bool joliet) {
  const BootModel* m = image.boot_model.get();
  if (!m || !image.boot_image_path.empty()) return;
  const auto& date = joliet ? m->joliet_modified : m->primary_modified;
  if (date[0] != 0) std::memcpy(descriptor + iso::kVdModificationTime, date.data(), date.size());
}

// The old system area re-targeted for the save that runs (`m.pending`):
// the new bytes into `area`, the backup GPT and what was dropped returned.
static iso::Retargeted RetargetedArea(BootModel& m, std::vector<uint8_t>& area) {
  const BootModel::Pending& p = m.pending;
  const uint64_t fs_end512 = uint64_t{m.fs_end} * 4;
  const uint64_t old_total = std::max(m.file_sectors, p.tail_start);
  area = m.system_area;
  // Landmarks (first match wins): the system area stays; a boot image's
  // start or end goes with it (adjacent images: a start is looked up among
  // starts first, an end among ends); the file system's end with the new one;
  // what lies after it with the tail.
  auto moved = [&](uint64_t v, bool is_end, uint64_t* now) {
    if (v <= iso::kSystemAreaSectors) {
      *now = v;
      return true;
    }
    for (const PreservedImage& img : m.images) {
      if (img.bytes == 0) continue;
      const uint64_t start = uint64_t{img.rba} * 4, to = uint64_t{img.new_rba} * 4;
      if (!is_end && v == start) {
        *now = to;
        return true;
      }
      if (is_end && v == start + Sectors512(img.bytes)) {
        *now = to + Sectors512(img.bytes);
        return true;
      }
      if (is_end && v == start + Blocks(img.bytes) * 4) {
        *now = to + Blocks(img.bytes) * 4;
        return true;
      }
    }
    // Then the other kind: a gap partition ends where an image starts.
    for (const PreservedImage& img : m.images) {
      if (img.bytes == 0) continue;
      const uint64_t start = uint64_t{img.rba} * 4, to = uint64_t{img.new_rba} * 4;
      if (is_end && v == start) {
        *now = to;
        return true;
      }
      if (!is_end && v == start + Blocks(img.bytes) * 4) {
        *now = to + Blocks(img.bytes) * 4;
        return true;
      }
    }
    if (v == fs_end512 && !p.in_place) {
      *now = uint64_t{p.new_fs_end} * 4;
      return true;
    }
    if (p.in_place) {
      // In place nothing below the old tail moves; what follows it stays at
      // its distance from the file's end.
      *now = v < p.tail_start ? v : p.new_total - (old_total - v);
      return true;
    }
    if (v > fs_end512 && v < p.tail_start) {
      *now = static_cast<uint64_t>(static_cast<int64_t>(v) + p.delta);
      return true;
    }
    if (v >= p.tail_start) {
      *now = static_cast<uint64_t>(static_cast<int64_t>(v) + p.delta) + p.extra;
      return true;
    }
    return false;
  };
  // An Apple map goes only with an HFS+ file system (which the GPT then
  // names too); one that only points at boot images (xorriso's
  // -isohybrid-apm-hfsplus) is re-targeted like the other tables.
  const bool drop_hfs = std::any_of(m.area.gpt_entries.begin(), m.area.gpt_entries.end(),
                                    [](const iso::GptEntry& e) { return e.hfs_plus; });
  iso::Retargeted r;
  if (!m.area.blank) r = iso::RetargetSystemArea(area.data(), m.area, moved, p.new_total, drop_hfs);
  if (m.boot_code != MbrBootCode::kNone && !m.images.empty() && m.entry_image[0] >= 0) {
    const uint64_t lba = uint64_t{m.images[static_cast<size_t>(m.entry_image[0])].new_rba} * 4;
    if (m.boot_code == MbrBootCode::kIsohybrid) {
      iso::PutLe32(area.data() + 432, static_cast<uint32_t>(lba));
    } else {
      iso::PutLe32(area.data() + 432, static_cast<uint32_t>(lba + 4));
      iso::PutLe32(area.data() + 436, static_cast<uint32_t>((lba + 4) >> 32));
    }
  }
  for (const std::string& d : r.dropped)
    m.save_warnings.push_back(d + " could not be kept: left out of the saved image");
  // In place, appended partitions stay where they are: the grown file
  // system now runs over them, which no table entry can say without an
  // overlap.
  if (p.in_place && p.tail && p.tail_start > fs_end512)
    m.save_warnings.push_back(
        "Saved in place: the file system now extends over the appended partitions, whose "
        "partition table entries are left as they were (saving as a new file moves them after the "
        "file system)");
  return r;
}

int WriteInPlaceBackupGpt(DravoISOControl& image, DravoOuputControl& out) {
  BootModel* m = image.boot_model.get();
  if (!m || !m->pending.in_place || !m->pending.tail) return kOk;
  std::vector<uint8_t> area;
  const iso::Retargeted r = RetargetedArea(*m, area);
  if (!r.backup.empty() && out.WriteAt(r.backup.data(), r.backup_at * 512, r.backup.size()) != 0)
    return kFailed;
  return kOk;
}

std::vector<uint8_t> InPlaceSystemArea(DravoISOControl& image, uint64_t* file_bytes) {
  *file_bytes = 0;
  BootModel* m = image.boot_model.get();
  if (!m || !m->pending.in_place || !m->pending.tail) return {};
  m->save_warnings = m->notes;
  std::vector<uint8_t> area;
  RetargetedArea(*m, area);
  *file_bytes = m->pending.new_total * 512;
  return area;
}

int InvalidatePartitionSet(DravoISOControl& image, DravoOuputControl& out) {
  BootModel* m = image.boot_model.get();
  if (!m || !m->pending.in_place || !m->partition_offset) return kOk;
  // The partition's own superblock set would show the old tree: its
  // primary descriptor is invalidated once the new set is in place.
  const std::vector<uint8_t> zero(kBlock, 0);
  return out.WriteAt(zero.data(), 32 * kBlock, zero.size()) != 0 ? kFailed : kOk;
}

int WritePreservedTail(DravoISOControl& image, DravoOuputControl& out, uint64_t* file_bytes) {
  *file_bytes = 0;
  BootModel* mp = image.boot_model.get();
  if (!mp || !mp->pending.tail) return kOk;
  BootModel& m = *mp;
  const BootModel::Pending& p = m.pending;
  DravoFile* in = image.ImageFile();
  const uint64_t fs_end512 = uint64_t{m.fs_end} * 4;
  const uint64_t old_total = std::max(m.file_sectors, p.tail_start);

  // The tail as it was: appended partitions shifted with the file
  // system's end, what follows them (padding, backup GPT) with the file's.
  auto copy = [&](uint64_t from512, uint64_t to512, uint64_t count512) {
    std::vector<uint8_t> buf(1 << 20);
    for (uint64_t done = 0; done < count512 * 512;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), count512 * 512 - done));
      std::fill(buf.begin(), buf.end(), 0);
      const uint64_t at = from512 * 512 + done;
      if (at < m.file_sectors * 512) in->ReadFrom(at, buf.data(), n);
      // MD5 tags of the old image would call the new one damaged.
      for (size_t k = (2048 - at % 2048) % 2048; k + 2048 <= n; k += 2048)
        if (iso::IsChecksumTag(buf.data() + k, nullptr)) std::memset(buf.data() + k, 0, 2048);
      if (out.WriteAt(buf.data(), to512 * 512 + done, n) != 0) return false;
      done += n;
    }
    return true;
  };
  if (!copy(fs_end512, fs_end512 + p.delta, p.tail_start - fs_end512)) return kFailed;
  if (!copy(p.tail_start, p.tail_start + p.delta + p.extra, old_total - p.tail_start))
    return kFailed;

  std::vector<uint8_t> area;
  const iso::Retargeted r = RetargetedArea(m, area);
  if (out.WriteAt(area.data(), 0, area.size()) != 0) return kFailed;
  if (!r.backup.empty() && out.WriteAt(r.backup.data(), r.backup_at * 512, r.backup.size()) != 0)
    return kFailed;
  *file_bytes = p.new_total * 512;
  return kOk;
}

}  // namespace dravo
