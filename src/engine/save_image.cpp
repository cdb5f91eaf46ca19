// Saving the tree as a new ISO 9660 image.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <strings.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/failure_detail.h"
#include "base/file_io.h"
#include "base/replace_file.h"
#include "containers/iso_file.h"
#include "engine/control.h"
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

int DravoISOControl::SaveImageAs(const std::string& path, ProgressCallback callback,
                                 void* user_data) {
  ClearFailureDetail();
  if (!root || path.empty()) return kNoImageOpen;
  // The source stays under (at least) a shared lock while it is read.
  const bool lock_source = lock_mode_ == ImageLock::kNone && !IsUnsaved();
  if (int rc = lock_source ? LockImage(false) : kOk; rc != kOk) return rc;
  std::unique_ptr<DravoISOControl, void (*)(DravoISOControl*)> unlock_source(
      lock_source ? this : nullptr, [](DravoISOControl* c) { c->UnlockImage(); });
  // Everything is written to a new file beside the target, which replaces
  // the target only when the save succeeded: the target may be the very
  // image being read. Opened first, so a folder that cannot take the file
  // is named before its free space is measured.
  ReplacingOutput output;
  if (!output.Open(path)) return kWriteFailed;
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
  auto commit = [&]() {
    file.Close();
    return output.Commit() ? static_cast<int>(kOk) : kWriteFailed;
  };

  const size_t dot = image_path.find_last_of('.');
  const bool iso_name =
      dot != std::string::npos && strcasecmp(image_path.c_str() + dot + 1, "iso") == 0;
  if (!IsUnsaved() && !modified && iso_name) {
    DravoOuputControl out(this, callback, user_data);
    out.AddProgress(total_sectors);
    FileHandle in = OpenFileByMode(image_path, "rb");
    if (!in) {
      SetFailureDetail(image_path, errno);
      return give_up(kWriteFailed);
    }
    if (!CopyFileContents(in.fd(), output.fd())) {
      SetFailureDetail(path, errno);
      return give_up(kWriteFailed);
    }
    return commit();
  }

  joliet = static_cast<int>(joliet_output);
  if (!file.Create(temp)) {
    SetFailureDetail(path, errno);
    return give_up(kWriteFailed);
  }
  DravoISOMemMgr map(kCapacity);
  DravoOuputControl out(this, callback, user_data);
  out.sector_map = &map;
  out.output_file = &file;
  out.copy_all = true;
  map.Reserve(0, 16, false, nullptr);
  out.AddProgress(16);
  map.Reserve(16, 4, false, nullptr);  // the descriptor area is always 16-19

  uint8_t iso_root[256], joliet_root[256];
  const bool with_joliet = joliet == 1;
  if (int rc = LayOutDirectories(out, *root); rc != 0) return give_up(rc);
  const uint64_t written_sectors = uint64_t{total_sectors} + JolietDirectorySectors(out);
  if (int rc = CheckFreeSpace(temp, written_sectors * kSectorSize); rc != 0) {
    SetFailureDetail(path, ENOSPC);
    return give_up(rc);
  }
  if (int rc = root->WriteToImage(out, iso_root, with_joliet ? joliet_root : nullptr, "", "");
      rc != 0)
    return give_up(rc);
  out.NotifyEntry(nullptr);

  // One type L path table per hierarchy, written at once.
  uint32_t iso_table_bytes = 0, iso_table_sector = 0, joliet_table_bytes = 0,
           joliet_table_sector = 0;
  if (int rc = WritePathTable(out, out.iso_path_levels, &iso_table_bytes, &iso_table_sector);
      rc != 0)
    return give_up(rc);
  if (with_joliet)
    if (int rc =
            WritePathTable(out, out.joliet_path_levels, &joliet_table_bytes, &joliet_table_sector);
        rc != 0)
      return give_up(rc);

  uint8_t descriptors[3][2048];
  const bool bootable = HasBootImage();
  if (bootable)
    if (int rc = WriteBootStructures(out, descriptors[2]); rc != 0) return give_up(rc);
  const uint32_t space = map.EndOfUsed();
  FillPrimaryDescriptor(descriptors[0]);
  SetDescriptorLayout(descriptors[0], space, iso_table_bytes, iso_table_sector, iso_root);
  if (with_joliet) {
    FillSupplementaryDescriptor(descriptors[1]);
    SetDescriptorLayout(descriptors[1], space, joliet_table_bytes, joliet_table_sector,
                        joliet_root);
  }
  uint8_t terminator[2048];
  MakeTerminator(terminator);
  uint64_t next = 17;
  if (out.WriteAt(descriptors[0], 16 * uint64_t{kSectorSize}, 2048) != 0) return give_up(kFailed);
  if (bootable && out.WriteAt(descriptors[2], next++ * kSectorSize, 2048) != 0)
    return give_up(kFailed);
  if (with_joliet && out.WriteAt(descriptors[1], next++ * kSectorSize, 2048) != 0)
    return give_up(kFailed);
  if (out.WriteAt(terminator, next * kSectorSize, 2048) != 0) return give_up(kFailed);
  file.Close();
  // Only a new file is cut to the volume's size; a device keeps its own.
  if (output.replacing() &&
      ::ftruncate(output.fd(), static_cast<off_t>(uint64_t{space} * kSectorSize)) != 0) {
    SetFailureDetail(path, errno);
    return give_up(kWriteFailed);
  }
  return commit();
}

}  // namespace dravo
