// Saving the tree as a new ISO 9660 image (a SaveTarget::kNewFile plan).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <strings.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "base/failure_detail.h"
#include "base/file_io.h"
#include "base/replace_file.h"
#include "containers/iso_file.h"
#include "engine/boot_preserve.h"
#include "engine/control.h"
#include "engine/save_plan.h"
#include "engine/save_steps.h"
#include "iso/iso9660.h"

namespace dravo {

namespace {

std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

int DravoISOControl::CheckFreeSpace(const std::string& path, uint64_t bytes) {
  struct statvfs fs;
  if (::statvfs(FolderOf(path).c_str(), &fs) != 0) return kOk;
  return uint64_t{fs.f_bavail} * fs.f_frsize < bytes ? kNoDiskSpace : kOk;
}

bool DravoISOControl::SavesAsCopy() const {
  const size_t dot = image_path.find_last_of('.');
  const bool iso_name =
      dot != std::string::npos && strcasecmp(image_path.c_str() + dot + 1, "iso") == 0;
  // A UDF asked for an image without one needs the image written.
  return !IsUnsaved() && !modified && iso_name && (udf_found || !WritesUdf());
}

int DravoISOControl::SaveToNewFile(const SavePlan& plan, ProgressCallback callback,
                                   void* user_data) {
  const std::string& path = plan.path;
  if (!root || path.empty()) return kNoImageOpen;
  // The source stays under (at least) a shared lock while it is read.
  const bool lock_source = lock_mode_ == ImageLock::kNone && !IsUnsaved();
  if (int rc = lock_source ? LockImage(false) : kOk; rc != kOk) return rc;
  std::unique_ptr<DravoISOControl, void (*)(DravoISOControl*)> unlock_source(
      lock_source ? this : nullptr, [](DravoISOControl* c) { c->UnlockImage(); });
  // The file a Save As replaces is locked as a save in place locks it, so
  // that no program rewrites it in place meanwhile (32 while one holds
  // it). The image's own file, already under this control's lock, gets
  // that lock raised; where the file can only be read the shared one
  // stays, which still keeps a writer in place out.
  const ImageLock held = lock_mode_;
  const bool onto_source = !IsUnsaved() && held != ImageLock::kNone && IsSameFile(path, image_path);
  if (onto_source && held != ImageLock::kExclusive) {
    const int rc = AcquireImageLock(image_path, ImageLock::kExclusive);
    if (rc == kWriteFailed)
      ClearFailureDetail();
    else if (rc != kOk)
      return rc;
  }
  std::unique_ptr<DravoISOControl, std::function<void(DravoISOControl*)>> lower_lock(
      onto_source && held != ImageLock::kExclusive ? this : nullptr,
      [held](DravoISOControl* c) { c->AcquireImageLock(c->image_path, held); });
  // Everything is written to a new file beside the target, which replaces
  // the target only when the save succeeded: the target may be the very
  // image being read. Opened first, so a folder that cannot take the file
  // is named before its free space is measured.
  ReplacingOutput output;
  if (!output.Open(path, onto_source ? TargetLock::kHeldByCaller : TargetLock::kTake))
    return output.ErrorCode();
  if (int rc = CheckFreeSpace(output.writing_path(), uint64_t{total_sectors} * kSectorSize);
      rc != 0) {
    SetFailureDetail(path, ENOSPC);
    return rc;
  }
  const std::string& temp = output.writing_path();
  DravoISOFile file;
  auto give_up = [&](int rc) {
    if (file.last_error() != 0) {
      // A full disk becomes 24; a cause named earlier stays the one shown.
      const std::string named = FailureDetail();
      rc = WriteFailureCode(rc, file.last_error(), path);
      if (!named.empty()) SetFailureText(named);
    }
    output.Abandon();
    return rc;
  };
  // A save stopped by its caller drops the new file: the target stays.
  auto commit = [&](const DravoOuputControl& out) {
    if (out.stop_requested()) return give_up(kFailed);
    file.Close();
    return output.Commit() ? static_cast<int>(kOk) : kWriteFailed;
  };

  if (SavesAsCopy()) {
    DravoOuputControl out(this, callback, user_data);
    out.AddProgress(total_sectors);
    FileHandle in = OpenFileByMode(image_path, "rb");
    if (!in) {
      SetFailureDetail(image_path, errno);
      return give_up(kWriteFailed);
    }
    bool copied = false;
    uint64_t size = 0;
    WriteBehind behind(output.fd());
    if (output.replacing() && SizeOfOpenFile(in.fd(), &size)) {
      // A new file: the holes of a sparse image stay holes. The size of an
      // image on a block device is the device's.
      const RangeCopy copy = CopyDataRuns(in.fd(), 0, output.fd(), 0, size, &behind);
      if (copy.end != CopyEnd::kDone) errno = copy.error != 0 ? copy.error : EIO;
      copied =
          copy.end == CopyEnd::kDone && ::ftruncate(output.fd(), static_cast<off_t>(size)) == 0;
    } else {
      copied = CopyFileContents(in.fd(), output.fd(), &behind);
    }
    if (!copied) {
      SetFailureDetail(path, errno);
      return give_up(kWriteFailed);
    }
    return commit(out);
  }

  if (int rc = CheckWritableSize(); rc != kOk) return give_up(rc);
  joliet = static_cast<int>(joliet_output);
  if (!file.Create(temp)) {
    SetFailureDetail(path, errno);
    return give_up(kWriteFailed);
  }
  std::unique_ptr<DravoFile> wrapped = plan.wrap_output ? plan.wrap_output(file) : nullptr;
  DravoISOMemMgr map(kCapacity);
  DravoOuputControl out(this, callback, user_data);
  out.sector_map = &map;
  out.output_file = wrapped ? wrapped.get() : &file;
  out.copy_all = plan.copy_all;
  out.skip_source_holes = output.replacing();
  out.rock_ridge = write_rock_ridge;
  map.Reserve(0, 16, false, nullptr);
  out.AddProgress(16);
  map.Reserve(16, 4, false, nullptr);  // the descriptor area is always 16-19
  if (plan.write_udf)
    if (int rc = ReserveUdfArea(out); rc != 0) return give_up(rc);

  TreeLayout layout;
  if (int rc = LayOutTree(out, IsoTreeFor(plan.write_udf), &layout); rc != 0) return give_up(rc);
  const uint64_t written_sectors = uint64_t{total_sectors} + layout.joliet_sectors;
  if (int rc = CheckFreeSpace(temp, written_sectors * kSectorSize); rc != 0) {
    SetFailureDetail(path, ENOSPC);
    return give_up(rc);
  }
  WrittenVolume volume;
  if (int rc = WriteVolume(*this, out, plan, &volume); rc != 0) return give_up(rc);
  // Nothing reads the new file before it is renamed into place: the set
  // needs no order that keeps a partial one readable.
  const DescriptorSet& next = volume.descriptors;
  if (int rc = WriteDescriptorSet(out, file, next, WholeDescriptorSet(next), false); rc != 0)
    return give_up(rc);
  // A kept hybrid set-up: system area, appended partitions, backup GPT.
  uint64_t file_bytes = 0;
  if (volume.bootable && boot_image_path.empty())
    if (int rc = WritePreservedTail(*this, out, &file_bytes); rc != 0) return give_up(rc);
  if (file_bytes == 0) file_bytes = uint64_t{volume.space} * kSectorSize;
  file.Close();
  // Only a new file is cut to the volume's size; a device keeps its own.
  if (output.replacing() && ::ftruncate(output.fd(), static_cast<off_t>(file_bytes)) != 0) {
    SetFailureDetail(path, errno);
    return give_up(kWriteFailed);
  }
  return commit(out);
}

}  // namespace dravo
