// What keeps a bootable image bootable across a save, as the save runs:
// the boot model read at open (boot_preserve.cpp) re-targeted to where the
// save puts things: catalog, boot images, system area and the tail after
// the file system, as a new file or in place.
#include "engine/boot_preserve.h"

#include <algorithm>
#include <cstring>

#include "base/errors.h"
#include "engine/boot_preserve_detail.h"
#include "engine/control.h"
#include "iso/el_torito.h"
#include "iso/iso9660.h"
#include "udf/records.h"
#include "udf/writer.h"

namespace dravo {

namespace {

using boot_detail::Blocks;
using boot_detail::kBlock;
using boot_detail::Sectors512;

}  // namespace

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
      for (size_t k = (2048 - at % 2048) % 2048; k + 2048 <= n; k += 2048) {
        uint8_t* sector = buf.data() + k;
        if (iso::IsChecksumTag(sector, nullptr)) std::memset(sector, 0, 2048);
        // The old UDF's anchors (readers look for one at the file's last
        // sector) would name the old volume: the new UDF's anchor takes
        // their place, or nothing when the image is written without UDF.
        udf::Tag tag;
        if (udf::ReadTag(sector, 2048, &tag).ok() && tag.id == 2) {
          const uint64_t new_sector = (to512 * 512 + done + k) / 2048;
          std::memset(sector, 0, 2048);
          if (image.WritesUdf() && new_sector <= UINT32_MAX) {
            const auto anchor = udf::AnchorSector(static_cast<uint32_t>(new_sector));
            std::memcpy(sector, anchor.data(), anchor.size());
          }
        }
      }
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
