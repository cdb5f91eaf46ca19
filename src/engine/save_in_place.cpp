// Saving the tree back into the image file it was opened from (a
// SaveTarget::kImageInPlace plan).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <vector>

#include "containers/iso_file.h"
#include "engine/boot_preserve.h"
#include "engine/control.h"
#include "engine/save_plan.h"
#include "engine/save_steps.h"
#include "iso/iso9660.h"
#include "iso/rock_ridge.h"

namespace dravo {

namespace {

// Reserves `count` sectors from `start`, sector by sector where the range
// straddles what is reserved already (shared then).
void ReserveAll(DravoISOMemMgr& map, uint32_t start, uint32_t count) {
  if (map.Reserve(start, count, false, nullptr) == 0) return;
  for (uint32_t k = 0; k < count; ++k) map.Reserve(start + k, 1, false, nullptr);
}

// The directories and file extents of the hierarchy whose root record is
// `root`, read from the image (ECMA-119 9.1). Opening loads one hierarchy
// only (the primary's with Rock Ridge, else Joliet's when there is one), yet
// readers that take the other go on using it until the new descriptors are
// in: its directories must not be overwritten either. Loops and records outside the image are
// skipped.
void ReserveHierarchy(DravoISOControl& current, const uint8_t* root, DravoISOMemMgr& map) {
  const uint64_t end = current.image_file->file_size() / DravoISOControl::kSectorSize;
  std::vector<std::pair<uint32_t, uint32_t>> pending{
      {iso::GetLe32(root + 2), iso::GetLe32(root + 10)}};
  std::set<uint32_t> seen;
  std::vector<uint8_t> dir;
  uint64_t read = 0;
  while (!pending.empty() && seen.size() < 65536) {
    const auto [at, bytes] = pending.back();
    pending.pop_back();
    const uint32_t sectors = (bytes + 2047) / 2048;
    if (sectors == 0 || at >= end || sectors > end - at || !seen.insert(at).second) continue;
    ReserveAll(map, at, sectors);
    // A hostile image's huge or countless directories are reserved, not read.
    if (sectors > 8192 || (read += sectors) > 131072) continue;
    if (current.ReadSectorsToBuffer(at, sectors, dir) != kOk) continue;
    for (size_t pos = 0; pos < dir.size();) {
      const uint8_t length = dir[pos];
      const size_t sector_end = (pos / 2048 + 1) * 2048;
      if (length == 0 || length < 34 || pos + length > sector_end) {  // padding to the sector end
        pos = sector_end;
        continue;
      }
      const uint8_t* r = &dir[pos];
      pos += length;
      // Rock Ridge continuation areas the records' names and links go on in.
      if (const size_t use = iso::SystemUseOffset(r); use < length)
        for (const auto& [block, count] : iso::ContinuationSectors(r + use, length - use))
          if (block < end && count <= end - block) ReserveAll(map, block, count);
      const bool self_or_parent = r[32] == 1 && r[33] <= 1;
      if (self_or_parent) continue;
      const uint32_t extent = iso::GetLe32(r + 2), size = iso::GetLe32(r + 10);
      if (r[25] & 2) {
        pending.emplace_back(extent, size);
      } else if (size != 0 && extent < end) {
        ReserveAll(
            map, extent,
            static_cast<uint32_t>(std::min<uint64_t>((size + 2047ull) / 2048, end - extent)));
      }
    }
  }
}

// Everything the file's present descriptor set refers to: what opening it
// reserves (system area, descriptors, every directory and file extent, the
// boot catalog and images) and the path tables of each descriptor.
int ProtectCurrentImage(const std::string& path, DravoISOMemMgr& map) {
  DravoISOControl current;
  if (int rc = current.OpenImage(path); rc != 0) return rc;
  for (const SectorExtent& e : current.sector_map.Snapshot())
    if (e.used && map.Reserve(e.start, e.count, true, nullptr) != 0) return kNoSpace;
  for (uint32_t sector : {current.pvd_sector, current.svd_sector}) {
    if (sector == 0) continue;
    std::vector<uint8_t> d;
    if (int rc = current.ReadSectorsToBuffer(sector, 1, d); rc != 0) return rc;
    // Both hierarchies: readers that take the other one go on using it
    // until the new descriptors are in.
    ReserveHierarchy(current, &d[iso::kVdRootRecord], map);
    const uint32_t bytes = iso::GetLe32(&d[iso::kVdPathTableSize]);
    for (size_t field : {iso::kVdTypeLPathTable, iso::kVdOptionalTypeLPathTable}) {
      const uint32_t at = iso::GetLe32(&d[field]);
      if (at != 0 && bytes != 0) map.ReserveBytes(at, bytes, nullptr);
    }
    for (size_t field : {iso::kVdTypeMPathTable, iso::kVdOptionalTypeMPathTable}) {
      const uint32_t at = iso::GetBe32(&d[field]);
      if (at != 0 && bytes != 0) map.ReserveBytes(at, bytes, nullptr);
    }
  }
  return kOk;
}

// Every free sector below the end of the file, of the volume and of every
// partition the model knows is taken.
void ReserveBelowHybridEnd(const DravoISOControl& image, DravoISOMemMgr& map) {
  const BootModel& m = *image.boot_model;
  uint64_t end512 = std::max<uint64_t>(m.file_sectors, uint64_t{m.volume_space} * 4);
  for (const iso::MbrEntry& e : m.area.mbr_entries)
    if (e.type != 0xEE) end512 = std::max<uint64_t>(end512, uint64_t{e.start} + e.count);
  for (const iso::GptEntry& e : m.area.gpt_entries) end512 = std::max(end512, e.last + 1);
  for (const PreservedImage& img : m.images)
    end512 = std::max(end512, uint64_t{img.rba} * 4 + (img.bytes + 511) / 512);
  const uint64_t end = std::min<uint64_t>((end512 + 3) / 4, DravoISOControl::kCapacity);
  for (const SectorExtent& e : map.Snapshot()) {
    if (e.used || e.start >= end) continue;
    const uint64_t count = std::min<uint64_t>(e.count, end - e.start);
    map.Reserve(e.start, static_cast<uint32_t>(count), true, nullptr);
  }
}

}  // namespace

int DravoISOControl::SaveInPlace(const SavePlan& plan, ProgressCallback callback, void* user_data) {
  if (IsUnsaved()) return kFailed;
  if (!modified) return kOk;
  if (!root || image_path.empty()) return kNoImageOpen;
  if (int rc = CheckWritableSize(); rc != kOk) return rc;
  // Exclusive for the save, then back to what the caller held.
  const ImageLock held = lock_mode_;
  if (int rc = LockImage(true); rc != kOk) return rc;
  struct stat st;
  if (::stat(image_path.c_str(), &st) != 0) {
    SetFailureDetail(image_path, errno);
    if (held != ImageLock::kExclusive) AcquireImageLock(image_path, held);
    return kCantOpenFile;
  }
  const auto old_length = static_cast<off_t>(st.st_size);
  bool switching = false;
  int rc = RewriteInPlace(plan, switching, callback, user_data);
  if (rc != kOk && !switching) {
    // Whatever was appended goes again: the old descriptors, still in
    // place, describe nothing past the old end.
    if (::stat(image_path.c_str(), &st) == 0 && st.st_size > old_length)
      (void)::truncate(image_path.c_str(), old_length);
  }
  if (held != ImageLock::kExclusive) AcquireImageLock(image_path, held);
  return rc;
}

int DravoISOControl::RewriteInPlace(const SavePlan& plan, bool& switching,
                                    ProgressCallback callback, void* user_data) {
  joliet = static_cast<int>(joliet_output);
  if (!image_file->Open(image_path, "rb+")) {
    SetFailureDetail(image_path, errno);
    image_file->Open(image_path, "rb");
    return kWriteFailed;
  }
  auto stop = [&](int rc) {
    rc = WriteFailureCode(rc, image_file->last_error(), image_path);
    image_file->Open(image_path, "rb");
    return rc;
  };

  // New structures go only where the current image has nothing.
  // As far as the current image reaches: its extents may lie past what a
  // new file may hold, and stay where they are.
  DravoISOMemMgr map(kReadCapacity);
  if (int rc = ProtectCurrentImage(image_path, map); rc != 0) return stop(rc);
  const bool bootable = HasBootImage();
  const bool with_joliet = joliet == 1;
  const uint32_t needed = 2 + (with_joliet ? 1 : 0) + (bootable ? 1 : 0);
  const uint32_t available = terminator_sector - 15;
  if (needed > available &&
      map.Reserve(terminator_sector + 1, needed - available, true, nullptr) != 0)
    return stop(kNoSpace);
  // A hybrid image keeps everything below its old end (appended
  // partitions, padding, backup GPT): new data goes after it.
  if (boot_model && boot_image_path.empty()) ReserveBelowHybridEnd(*this, map);

  std::unique_ptr<DravoFile> wrapped = plan.wrap_output ? plan.wrap_output(*image_file) : nullptr;
  DravoOuputControl out(this, callback, user_data);
  out.sector_map = &map;
  out.output_file = wrapped.get();  // none: the image file itself
  out.copy_all = plan.copy_all;
  out.rock_ridge = write_rock_ridge;
  out.AddProgress(16);
  TreeLayout layout;
  if (int rc = LayOutTree(out, *root, &layout); rc != 0) return stop(rc);
  {
    // What may be appended: the rewritten directories of both hierarchies
    // (laid out where the current image has nothing), the tree's sectors
    // beyond the file's present end, and room for the path tables; in the
    // container's own sector size.
    const uint64_t logical_end = image_file->file_size();
    const uint64_t directories_end = uint64_t{map.EndOfUsed()} * kSectorSize;
    const uint64_t tree_end = (uint64_t{total_sectors} + layout.joliet_sectors) * kSectorSize;
    uint64_t growth = 32768;
    if (directories_end > logical_end) growth += directories_end - logical_end;
    if (tree_end > logical_end) growth += tree_end - logical_end;
    growth = growth / kSectorSize * image_file->Stride();
    if (int rc = CheckFreeSpace(image_path, growth); rc != 0) {
      SetFailureDetail(image_path, ENOSPC);
      return stop(rc);
    }
  }
  WrittenVolume volume;
  if (int rc = WriteVolume(*this, out, plan, &volume); rc != 0) return stop(rc);
  const DescriptorSet& next = volume.descriptors;

  // The data first, durable; then the descriptor set, one sector at a time
  // and each durable before the next, in an order after which every prefix
  // reads as the old set or the new one (the set may grow or shrink: a
  // terminator may move past or over the Joliet descriptor).
  const bool hybrid = boot_model && boot_image_path.empty();
  if (hybrid)
    if (int rc = WriteInPlaceBackupGpt(*this, out); rc != 0) return stop(rc);
  if (!image_file->Flush()) return stop(kWriteFailed);
  DescriptorSet current(std::max<size_t>(next.size(), terminator_sector - 15));
  for (size_t i = 0; i < current.size(); ++i) {
    current[i].fill(0);
    image_file->ReadFrom((16 + i) * uint64_t{kSectorSize}, current[i].data(), kSectorSize);
  }
  const bool boot_changes = !boot_image_path.empty();
  switching = true;  // from here on the file's end may be in use
  const std::vector<uint32_t> order =
      DescriptorWriteOrder(plan.descriptor_order, current, next, boot_changes);
  if (int rc = WriteDescriptorSet(out, *image_file, next, order,
                                  plan.descriptor_order == DescriptorOrder::kEveryPrefixReadable);
      rc != 0)
    return stop(rc);
  // Last the primary tables, pointing at the backup written with the data.
  uint64_t hybrid_bytes = 0;
  if (hybrid) {
    if (int rc = WriteInPlaceSystemArea(*this, out, &hybrid_bytes); rc != 0) return stop(rc);
    if (!image_file->Flush()) return stop(kWriteFailed);
  }

  // A pass-through ISO file ends with its volume; other containers keep
  // their length (whole sectors).
  const uint32_t space = volume.space;
  const bool plain =
      dynamic_cast<DravoISOFile*>(image_file.get()) != nullptr && image_file->DataOffset() == 32768;
  image_file->Close();
  if (plain) {
    struct stat st;
    if (::stat(image_path.c_str(), &st) == 0 &&
        uint64_t(st.st_size) < std::max(uint64_t{space} * kSectorSize, hybrid_bytes))
      (void)::truncate(image_path.c_str(),
                       static_cast<off_t>(std::max(uint64_t{space} * kSectorSize, hybrid_bytes)));
  }
  image_file->Open(image_path, "rb");
  return kOk;
}

}  // namespace dravo
