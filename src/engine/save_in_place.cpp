// Saving the tree back into the image file it was opened from (a
// SaveTarget::kImageInPlace plan).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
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

using SectorRanges = std::vector<std::pair<uint32_t, uint32_t>>;
// Runs of sectors as [first, end).
using Spans = std::vector<std::pair<uint64_t, uint64_t>>;

// `spans` in address order, those that overlap or touch joined.
Spans Joined(Spans spans) {
  std::sort(spans.begin(), spans.end());
  Spans out;
  for (const auto& s : spans)
    if (!out.empty() && s.first <= out.back().second)
      out.back().second = std::max(out.back().second, s.second);
    else
      out.push_back(s);
  return out;
}

// The sectors a save in place must not overwrite, collected before they are
// reserved: the footprint's runs, and whatever else the walks find outside
// them (most of what they find, every file extent both hierarchies list,
// lies inside and takes no work of the map).
class KeptSectors {
 public:
  explicit KeptSectors(const SectorRanges& footprint) {
    for (const auto& [start, count] : footprint) runs_.emplace_back(start, uint64_t{start} + count);
    runs_ = Joined(std::move(runs_));
    known_ = runs_.size();
  }
  void Add(uint32_t start, uint32_t count) {
    if (count != 0 && !Known(start, count)) runs_.emplace_back(start, uint64_t{start} + count);
  }
  // Marks every free sector of the collected ranges used, as ReserveFree of
  // each would; joined first, one call per run.
  void ReserveIn(DravoISOMemMgr& map) const {
    // What lies past UINT32_MAX is past any map's capacity.
    for (const auto& [first, end] : Joined(runs_))
      map.ReserveFree(static_cast<uint32_t>(first),
                      static_cast<uint32_t>(std::min<uint64_t>(end - first, UINT32_MAX)));
  }

 private:
  // Whether start..start+count-1 lies in one of the footprint's runs.
  bool Known(uint32_t start, uint32_t count) const {
    const auto known_end = runs_.begin() + static_cast<long>(known_);
    auto it =
        std::upper_bound(runs_.begin(), known_end, std::make_pair(uint64_t{start}, UINT64_MAX));
    if (it == runs_.begin()) return false;
    --it;
    return uint64_t{start} + count <= it->second;
  }

  Spans runs_;  // the footprint's, joined, then what the walks add
  size_t known_ = 0;
};

// The directories and file extents of the hierarchy whose root record is
// `root`, read from the image (ECMA-119 9.1). Opening loads one hierarchy
// only (the primary's with Rock Ridge, else Joliet's when there is one), yet
// readers that take the other go on using it until the new descriptors are
// in: its directories must not be overwritten either; and the loaded one's
// records the loader left out (hostile images) may still be read by others.
// Loops and records outside the image are skipped. What is found goes to
// `keep`.
void ReserveHierarchy(DravoISOControl& image, const uint8_t* root, uint64_t end,
                      KeptSectors& keep) {
  std::vector<std::pair<uint32_t, uint32_t>> pending{
      {iso::GetLe32(root + iso::kDrExtent), iso::GetLe32(root + iso::kDrDataLength)}};
  std::set<uint32_t> seen;
  std::vector<uint8_t> dir;
  uint64_t read = 0;
  while (!pending.empty() && seen.size() < 65536) {
    const auto [at, bytes] = pending.back();
    pending.pop_back();
    const auto sectors = static_cast<uint32_t>(iso::SectorsFor(bytes));
    if (sectors == 0 || at >= end || sectors > end - at || !seen.insert(at).second) continue;
    keep.Add(at, sectors);
    // A hostile image's huge or countless directories are reserved, not read.
    if (sectors > 8192 || (read += sectors) > 131072) continue;
    if (image.ReadSectorsToBuffer(at, sectors, dir) != kOk) continue;
    iso::DirectoryRecordWalker walk(dir.data(), dir.size());
    for (iso::DirectoryRecord record; walk.Next(&record);) {
      if (record.fault == iso::RecordFault::kCrossesSector ||
          record.fault == iso::RecordFault::kTooShort)
        continue;
      const uint8_t* r = record.data;
      const size_t length = record.length;
      // Rock Ridge continuation areas the records' names and links go on in.
      if (const size_t use = iso::SystemUseOffset(r); use < length)
        for (const auto& [block, count] : iso::ContinuationSectors(r + use, length - use))
          if (block < end && count <= end - block) keep.Add(block, count);
      const bool self_or_parent = r[iso::kDrIdLength] == 1 && r[iso::kDrId] <= 1;
      if (self_or_parent) continue;
      const uint32_t extent = iso::GetLe32(r + iso::kDrExtent);
      const uint32_t size = iso::GetLe32(r + iso::kDrDataLength);
      if (iso::HasFlag(r, iso::RecordFlag::kDirectory)) {
        pending.emplace_back(extent, size);
      } else if (size != 0 && extent < end) {
        // Every sector of it, also where it runs on past another entry's
        // extent it starts in (hostile images).
        keep.Add(extent,
                 static_cast<uint32_t>(std::min<uint64_t>(iso::SectorsFor(size), end - extent)));
      }
    }
  }
}

// Everything the file's present volume uses: what opening it reserved
// (system area, descriptors, every directory and file extent of the loaded
// tree, the boot catalog and images), recorded then (or by the last save in
// place), and from each descriptor of the set on disk its path tables and
// the records of its hierarchy. Nothing is loaded again.
int ProtectCurrentImage(DravoISOControl& image,
                        const std::vector<std::pair<uint32_t, uint32_t>>& footprint,
                        DravoISOMemMgr& map) {
  KeptSectors keep(footprint);
  // Path tables whole, also one that starts inside a file and runs on past
  // it; what lies past the end of the file holds nothing to keep.
  const uint64_t end = image.image_file->file_size() / DravoISOControl::kSectorSize;
  auto reserve_in_file = [&](uint32_t at, uint32_t bytes) {
    if (at == 0 || at >= end) return;
    keep.Add(at, static_cast<uint32_t>(std::min<uint64_t>(iso::SectorsFor(bytes), end - at)));
  };
  // A descriptor set longer than any mastering tool writes is left at
  // what opening reserved of it.
  constexpr uint64_t kMostDescriptors = 64;
  std::vector<uint8_t> d;
  for (uint64_t sector = iso::kFirstDescriptorSector;
       sector < end && sector < iso::kFirstDescriptorSector + kMostDescriptors; ++sector) {
    if (int rc = image.ReadSectorsToBuffer(static_cast<uint32_t>(sector), 1, d); rc != kOk)
      return rc;
    if (d.size() < iso::kSectorBytes || !iso::HasStandardId(d.data()) ||
        d[iso::kVdType] == iso::kVdTerminator)
      break;
    if (d[iso::kVdType] != iso::kVdPrimary && d[iso::kVdType] != iso::kVdSupplementary) continue;
    // Both hierarchies: readers that take the other one go on using it
    // until the new descriptors are in.
    ReserveHierarchy(image, &d[iso::kVdRootRecord], end, keep);
    const uint32_t bytes = iso::GetLe32(&d[iso::kVdPathTableSize]);
    for (size_t field : {iso::kVdTypeLPathTable, iso::kVdOptionalTypeLPathTable})
      reserve_in_file(iso::GetLe32(&d[field]), bytes);
    for (size_t field : {iso::kVdTypeMPathTable, iso::kVdOptionalTypeMPathTable})
      reserve_in_file(iso::GetBe32(&d[field]), bytes);
  }
  keep.ReserveIn(map);
  return kOk;
}

// The free sectors of a hybrid image's own volume that new data may take
// without the file growing (a grown file no longer ends with the backup GPT
// the old primary table names, and would stay so after a kill): where the
// volume spans the file (as xorriso makes it: padding and backup GPT
// inside), below the GPT's last usable sector. Images with a partition
// offset or an Apple map keep the rule that nothing below their end is new
// room. [first, end) in blocks; empty when there is none.
std::pair<uint64_t, uint64_t> RoomInsideHybrid(const BootModel& m) {
  if (!m.has_system_area || m.area.blank || m.partition_offset || m.area.apm ||
      m.area.gpt_unusable || !m.area.other.empty() || uint64_t{m.volume_space} * 4 < m.file_sectors)
    return {0, 0};
  uint64_t end512 = std::min<uint64_t>(m.file_sectors, uint64_t{m.volume_space} * 4);
  if (m.area.gpt) end512 = std::min<uint64_t>(end512, m.area.gpt_header.last_usable + 1);
  return {16, end512 / 4};
}

// Every free sector below the end of the file, of the volume and of every
// partition the model knows is taken, but the room inside the volume that
// no partition holds (those that hold the image from its start aside).
void ReserveBelowHybridEnd(const DravoISOControl& image, DravoISOMemMgr& map) {
  const BootModel& m = *image.boot_model;
  uint64_t end512 = std::max<uint64_t>(m.file_sectors, uint64_t{m.volume_space} * 4);
  // What is not room, in blocks: before and after it, and the partitions.
  const auto [room_from, room_end] = RoomInsideHybrid(m);
  Spans kept{{0, room_from}, {room_end, UINT64_MAX}};
  auto partition = [&](uint64_t first512, uint64_t end_512) {
    end512 = std::max(end512, end_512);
    if (first512 > iso::kSystemAreaSectors) kept.emplace_back(first512 / 4, (end_512 + 3) / 4);
  };
  for (const iso::MbrEntry& e : m.area.mbr_entries)
    if (e.type != 0xEE && e.count != 0) partition(e.start, uint64_t{e.start} + e.count);
  for (const iso::GptEntry& e : m.area.gpt_entries) partition(e.first, e.last + 1);
  for (const PreservedImage& img : m.images)
    end512 = std::max(end512, uint64_t{img.rba} * 4 + (img.bytes + 511) / 512);
  const uint64_t end = std::min<uint64_t>((end512 + 3) / 4, DravoISOControl::kCapacity);
  // Joined where they overlap, so that each free sector is taken once.
  const Spans joined = Joined(std::move(kept));
  for (const SectorExtent& e : map.Snapshot()) {
    if (e.used || e.start >= end) continue;
    const uint64_t stop = std::min<uint64_t>(uint64_t{e.start} + e.count, end);
    for (const auto& [from, to] : joined) {
      const uint64_t a = std::max<uint64_t>(from, e.start), b = std::min(to, stop);
      if (a < b) map.Reserve(static_cast<uint32_t>(a), static_cast<uint32_t>(b - a), true, nullptr);
    }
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
  // Through the descriptor the lock is held on: the file that was read.
  auto reopen = [&](const char* mode) {
    image_file->ReuseDescriptor(lock_fd_);
    return image_file->Open(image_path, mode);
  };
  if (!reopen("rb+")) {
    SetFailureDetail(image_path, errno);
    reopen("rb");
    return kWriteFailed;
  }
  auto stop = [&](int rc) {
    rc = WriteFailureCode(rc, image_file->last_error(), image_path);
    reopen("rb");
    return rc;
  };

  // New structures go only where the current image has nothing.
  // As far as the current image reaches: its extents may lie past what a
  // new file may hold, and stay where they are.
  DravoISOMemMgr map(kReadCapacity);
  if (int rc = ProtectCurrentImage(*this, image_footprint_, map); rc != 0) return stop(rc);
  const bool bootable = HasBootImage();
  const bool with_joliet = joliet == 1;
  const uint32_t needed = 2 + (with_joliet ? 1 : 0) + (bootable ? 1 : 0);
  const uint32_t available = terminator_sector - 15;
  if (needed > available &&
      map.Reserve(terminator_sector + 1, needed - available, true, nullptr) != 0)
    return stop(kNoSpace);
  // A hybrid image keeps everything below its old end (appended
  // partitions, padding, backup GPT) but the free room inside its volume:
  // new data goes there, else after the end.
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
  // The MD5 tags would call the saved image damaged: they go first, so that
  // an interrupted save leaves the old image without them, never the new
  // one with them.
  for (uint32_t tag : checksum_tags) {
    static const std::array<uint8_t, 2048> kZeros{};
    if (out.WriteAt(kZeros.data(), uint64_t{tag} * kSectorSize, kZeros.size()) != 0)
      return stop(kFailed);
  }
  WrittenVolume volume;
  if (int rc = WriteVolume(*this, out, plan, &volume); rc != 0) return stop(rc);
  const DescriptorSet& next = volume.descriptors;

  // The data first, durable; then the descriptor set: what lies past the
  // current terminator, then the rest in one write, so that every reader
  // (whichever descriptor it takes the tree from) sees the current set or
  // the next one. A hybrid image's primary tables switch in that write too,
  // pointing at the backup written with the data.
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
  uint64_t hybrid_bytes = 0;
  std::vector<uint8_t> area;
  if (hybrid) area = InPlaceSystemArea(*this, &hybrid_bytes);
  const uint64_t set_bytes = uint64_t{kSectorSize} * current.size();
  const bool one_write = out.TakesKernelCopy(16 * uint64_t{kSectorSize}, set_bytes);
  std::vector<SectorRun> runs = plan.descriptor_order == DescriptorOrder::kEveryPrefixReadable
                                    ? PlanDescriptorCommit(current, next, boot_changes, one_write)
                                    : WholeDescriptorSet(next);
  // The tables go in the last write when it can take them whole.
  std::vector<uint8_t> tables;
  if (one_write && area.size() == 16 * size_t{kSectorSize} &&
      out.TakesKernelCopy(0, area.size() + set_bytes)) {
    tables.swap(area);
    if (runs.empty()) runs.push_back({16, 0});
  }
  // A stop asked for up to here leaves the old image; after it, the switch
  // is finished.
  if (out.stop_requested()) return stop(kFailed);
  out.DisallowStop();
  switching = true;  // from here on the file's end may be in use
  const bool durable = plan.descriptor_order == DescriptorOrder::kEveryPrefixReadable;
  if (int rc = WriteDescriptorSet(out, *image_file, next, runs, durable, tables); rc != 0)
    return stop(rc);
  if (!area.empty() && out.WriteAt(area.data(), 0, area.size()) != 0) return stop(kFailed);
  if (hybrid) {
    if (int rc = InvalidatePartitionSet(*this, out); rc != 0) return stop(rc);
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
  reopen("rb");
  // What the file's volume now uses lies within what the save kept and
  // took: a later save in place keeps it all.
  image_footprint_ = map.UsedRuns();
  return kOk;
}

void DravoISOControl::RecordImageFootprint() {
  image_footprint_ = sector_map.UsedRuns();
  // Boot images whole, also one that starts inside a file and runs on past
  // it (opening shares the file's extent for a boot image).
  const uint64_t end = image_file ? image_file->file_size() / kSectorSize : 0;
  auto keep = [&](uint32_t at, uint32_t bytes) {
    if (at == 0 || at >= end || bytes == 0) return;
    image_footprint_.emplace_back(
        at, static_cast<uint32_t>(std::min<uint64_t>(iso::SectorsFor(bytes), end - at)));
  };
  keep(boot_image_sector, boot_image_bytes);
  for (size_t i = 0; i < section_sectors.size() && i < section_bytes.size(); ++i)
    keep(section_sectors[i], section_bytes[i]);
}

}  // namespace dravo
