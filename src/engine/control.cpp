#include "engine/control.h"

#include "engine/boot_preserve.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "base/file_io.h"
#include "base/text.h"

namespace dravo {

DravoISOControl::DravoISOControl() : ImageContext(kReadCapacity) {
  Reset();
}

DravoISOControl::~DravoISOControl() {
  WaitForBackgroundWork();
  root.reset();
  kept_iso_tree.reset();
  image_file.reset();
  UnlockImage();
}

void DravoISOControl::BeginBackgroundWork() {
  std::lock_guard<std::mutex> lock(background_lock_);
  ++background_jobs_;
}

void DravoISOControl::WaitForBackgroundWork() {
  std::unique_lock<std::mutex> lock(background_lock_);
  background_done_.wait(lock, [this] { return background_jobs_ == 0; });
}

void DravoISOControl::EndBackgroundWork() {
  std::lock_guard<std::mutex> lock(background_lock_);
  if (--background_jobs_ == 0) background_done_.notify_all();
}

void DravoISOControl::Reset() {
  // A removed folder still being released gives its sectors back to the
  // map and the totals that are about to be cleared.
  WaitForBackgroundWork();
  modified = false;
  root.reset();
  kept_iso_tree.reset();
  UnlockImage();
  image_path.clear();
  volume_label.clear();
  image_file.reset();
  tree_record.fill(0);
  tree_names_joliet = 0;
  volume_space_size = 0;
  joliet = 0;
  rock_ridge = 0;
  rock_ridge_skip = 0;
  rock_ridge_version.clear();
  write_rock_ridge = false;
  joliet_omits_links = false;
  total_sectors = 16;
  sector_map.Clear();
  pvd_sector = boot_record_sector = svd_sector = terminator_sector = 0;
  pvd_checksum = svd_checksum = 0;
  descriptor_findings.clear();
  ClearBootState();
  boot_image_path.clear();
  boot_file_bytes = 0;
  primary_text.fill(0);
  joliet_text.fill(0);
  source_primary.clear();
  checksum_tags.clear();
  source_joliet.clear();
  source_label.clear();
  long_iso_names = 0;
  udf_found = false;
  udf_revision.clear();
  drop_udf = false;
  image_footprint_.clear();
  boot_note.clear();
  write_udf = false;
  udf_unreadable = false;
  udf_only_files = 0;
  udf_tree_data_.clear();
}

int DravoISOControl::AcquireImageLock(const std::string& path, ImageLock mode) {
  if (mode == ImageLock::kNone) {
    UnlockImage();
    return kOk;
  }
  const bool exclusive = mode == ImageLock::kExclusive;
  if (lock_fd_ < 0) {
    // A write lock needs a descriptor open for writing; a read lock on a
    // read-only file makes do with one open for reading.
    lock_fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (lock_fd_ < 0 && !exclusive)
      lock_fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (lock_fd_ < 0) {
      SetFailureDetail(path, errno);
      return exclusive && errno != ENOENT ? kWriteFailed : kCantOpenFile;
    }
  } else if (exclusive && (::fcntl(lock_fd_, F_GETFL) & O_ACCMODE) == O_RDONLY) {
    SetFailureDetail(path, EBADF);
    return kWriteFailed;
  }
  // Open file description locks: closing another descriptor of the same
  // file, as the containers do, keeps them, and two controls of one
  // process exclude each other like two programs.
  const int error =
      LockWholeFile(lock_fd_, exclusive ? FileLockMode::kExclusive : FileLockMode::kShared);
  if (error != 0) {
    if (lock_mode_ == ImageLock::kNone) UnlockImage();
    if (LockHeldElsewhere(error)) {
      SetFailureText(path + ": locked by another program");
      return kImageInUse;
    }
    if (error == ENOLCK && !exclusive) {
      // A file system without locks (some network ones): nobody can hold
      // one there, so reading and saving elsewhere go on without.
      UnlockImage();
      return kOk;
    }
    if (error == ENOLCK) {
      // Without a lock nothing keeps another program from rewriting the
      // same sectors or reading them half-written: a save in place is
      // refused there, a Save As (a new file renamed over) still works.
      SetFailureText(path +
                     ": the file system offers no locks (No locks available), so the image "
                     "cannot be saved in place safely; save it as a new file");
      return kFailed;
    }
    SetFailureDetail(path, error);
    return kFailed;
  }
  lock_mode_ = mode;
  return kOk;
}

int DravoISOControl::LockImage(bool exclusive) {
  if (image_path.empty()) return kNoImageOpen;
  return AcquireImageLock(image_path, exclusive ? ImageLock::kExclusive : ImageLock::kShared);
}

void DravoISOControl::UnlockImage() {
  // The image file's container may hold a duplicate of the descriptor,
  // which keeps its lock: released here, not left to the close.
  if (lock_fd_ >= 0 && lock_mode_ != ImageLock::kNone)
    LockWholeFile(lock_fd_, FileLockMode::kUnlock);
  if (lock_fd_ >= 0) ::close(lock_fd_);
  lock_fd_ = -1;
  lock_mode_ = ImageLock::kNone;
}

void DravoISOControl::ClearBootState() {
  boot_catalog_extent = boot_image_extent = kNoExtent;
  boot_catalog_sector = boot_image_sector = boot_image_bytes = 0;
  section_extents.clear();
  section_sectors.clear();
  section_bytes.clear();
  section_rba_offsets.clear();
  boot_model.reset();
}

int DravoISOControl::ReadSectorsToBuffer(uint32_t first, uint32_t count,
                                         std::vector<uint8_t>& buffer) {
  if (!image_file) return IsImageOpen() ? kCantOpenFile : kNoImageOpen;
  // Refuse a range outside the file before allocating anything for it.
  const uint64_t end = (uint64_t{first} + count) * kSectorSize;
  if (end > image_file->file_size()) return kReadFailed;
  buffer.resize(size_t{count} * kSectorSize);
  return ReadSectors(first, count, buffer.data());
}

int DravoISOControl::ReadSectors(uint32_t first, uint32_t count, void* destination) {
  if (!image_file) return IsImageOpen() ? kCantOpenFile : kNoImageOpen;
  const size_t bytes = size_t{count} * kSectorSize;
  if (bytes == 0) return kOk;
  std::lock_guard<std::mutex> hold(read_lock_);
  return image_file->ReadFrom(uint64_t{first} * kSectorSize, destination, bytes) == bytes
             ? kOk
             : kReadFailed;
}

int DravoISOControl::AddBytes(uint64_t bytes, bool add) {
  const int64_t sectors = static_cast<int64_t>((bytes + kSectorMask) / kSectorSize);
  return AddSectors(add ? sectors : -sectors);
}

int DravoISOControl::AddSectors(int64_t count) {
  uint32_t current = total_sectors.load();
  for (;;) {
    const int64_t next = int64_t{current} + count;
    if (next < 0 || (count > 0 && next > size_limit_)) return kNoSpace;
    if (total_sectors.compare_exchange_weak(current, static_cast<uint32_t>(next))) return kOk;
  }
}

int DravoISOControl::CheckWritableSize() const {
  const uint32_t sectors = total_sectors.load();
  if (sectors <= kCapacity) return kOk;
  SetFailureText("the image needs " + std::to_string(sectors) +
                 " sectors; an image is written with at most " + std::to_string(kCapacity) +
                 " (remove entries first)");
  return kNoSpace;
}

bool DravoISOControl::HasBootImage() const {
  return (boot_catalog_extent != kNoExtent && (boot_image_extent != kNoExtent || boot_model)) ||
         !boot_image_path.empty();
}

void DravoISOControl::DestroyInBackground(std::unique_ptr<DravoISOControl> control) {
  if (!control) return;
  std::thread([c = control.release()] { delete c; }).detach();
}

std::string DravoISOControl::VolumeTextString(bool joliet_block, size_t field) const {
  const VolumeTextField& f = kVolumeTextFields[field];
  const VolumeText& block = joliet_block ? joliet_text : primary_text;
  const auto* p = reinterpret_cast<const char*>(block.data() + f.block_offset);
  if (joliet_block) return Ucs2BeToAnsi(std::string_view(p, f.width & ~size_t{1}));
  size_t n = 0;
  while (n < f.width && p[n] != '\0') ++n;
  return std::string(p, n);
}

}  // namespace dravo
