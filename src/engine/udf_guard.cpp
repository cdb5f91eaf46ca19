// The UDF file system an image may carry beside ISO 9660: found at open,
// and kept from being lost by a save that would drop it or leave it stale.
#include <algorithm>

#include "base/failure_detail.h"
#include "engine/control.h"
#include "engine/save_plan.h"
#include "engine/udf_sectors.h"
#include "engine/volume_properties.h"
#include "tree/directory.h"
#include "udf/files.h"
#include "udf/volume.h"

namespace dravo {

udf::SectorReader ImageSectorReader(DravoFile& image) {
  return [&image](uint32_t sector, uint8_t* out) {
    image.Seek(static_cast<int64_t>(uint64_t{sector} * kSectorSize), kSeekBegin);
    return image.Read(out, kSectorSize) == kSectorSize;
  };
}

void DravoISOControl::DetectUdf(uint64_t sectors) {
  udf_found = false;
  udf_revision.clear();
  drop_udf = false;
  write_udf = false;
  udf_unreadable = false;
  udf_only_files = 0;
  udf_sectors_ = sectors;
  const udf::SectorReader read = ImageSectorReader(*image_file);
  // A recognition sequence and an anchor make a UDF volume, even one whose
  // descriptors are damaged: a save must not drop it unasked.
  const int nsr = udf::FindRecognitionSequence(read, sectors);
  udf::Anchor anchor;
  if (nsr == 0 || !udf::FindAnchor(read, sectors, &anchor).ok()) return;
  udf_found = true;
  udf::Volume volume;
  (void)udf::ReadVolume(read, sectors, &volume);
  volume.nsr = nsr;
  udf_revision = volume.RevisionText();
}

void DravoISOControl::NoteTreeData() {
  udf_tree_data_.clear();
  if (!root) return;
  std::vector<const DravoISONodeTree*> folders{root.get()};
  while (!folders.empty()) {
    const DravoISONodeTree* folder = folders.back();
    folders.pop_back();
    for (const DravoISONodeObject* child : folder->children()) {
      if (child->IsDirectory()) {
        folders.push_back(static_cast<const DravoISONodeTree*>(child));
        continue;
      }
      FileSection single;
      for (const FileSection& s : child->ImageSections(single))
        if (s.length != 0) udf_tree_data_.push_back(s.start + child->ext_attr_length());
    }
  }
  std::sort(udf_tree_data_.begin(), udf_tree_data_.end());
}

void DravoISOControl::CountUdfOnlyFiles() {
  udf_unreadable = false;
  udf_only_files = 0;
  if (!udf_found || !image_file) return;
  const uint64_t sectors = udf_sectors_;
  const udf::SectorReader read = ImageSectorReader(*image_file);
  udf::Volume volume;
  std::vector<udf::TreeItem> items;
  std::vector<std::string> skipped;
  udf::Result r = udf::ReadVolume(read, sectors, &volume);
  if (r.ok()) r = udf::ListTree(volume, read, &items, &skipped);
  if (!r.ok() || !skipped.empty()) {
    udf_unreadable = true;
    return;
  }
  // A bridge's files share their data with the tree's: a UDF file whose
  // first data sector no file of the tree had is one the tree lacks.
  for (const udf::TreeItem& item : items) {
    const udf::FileEntry& e = item.entry;
    if (e.IsDirectory() || e.size == 0 || e.embedded || e.extents.empty()) continue;
    const std::optional<uint32_t> sector =
        volume.Sector(e.extents[0].partition, e.extents[0].block);
    if (!sector || !std::binary_search(udf_tree_data_.begin(), udf_tree_data_.end(), *sector))
      ++udf_only_files;
  }
}

bool DravoISOControl::SaveAsLosesUdf(uint64_t* files) {
  if (files) *files = 0;
  // A new file gets a UDF of the tree written (or none on request): only
  // a UDF that holds more than the tree is lost.
  if (!udf_found || drop_udf || SavesAsCopy()) return false;
  TreeLock::Writer hold(tree_lock);
  CountUdfOnlyFiles();
  if (files && !udf_unreadable) *files = udf_only_files;
  return udf_unreadable || udf_only_files != 0;
}

int DravoISOControl::RefuseSaveAsUdfLoss() const {
  if (udf_unreadable) {
    SetFailureText(image_path +
                   ": its UDF file system cannot be read whole, and the saved image would "
                   "describe only the ISO 9660 tree. Nothing was written; save without UDF "
                   "only when that is what you want.");
  } else {
    SetFailureText(image_path + ": its UDF file system holds " + std::to_string(udf_only_files) +
                   " files the ISO 9660 tree does not show; the saved image would lose them. "
                   "Nothing was written; save without UDF only when that is what you want.");
  }
  return kUdfNotWritten;
}

bool DravoISOControl::WritesUdf() const {
  return !drop_udf && (udf_found || write_udf || ProcessVolumeSettings().udf_option);
}

int DravoISOControl::RefuseUdfLoss(const SavePlan& plan) {
  if (plan.target != SaveTarget::kImageInPlace)
    return SaveAsLosesUdf() ? RefuseSaveAsUdfLoss() : kOk;
  if (!modified || IsUnsaved()) return kOk;  // nothing is written
  if (udf_found) {
    SetFailureText(image_path +
                   ": saving in place would leave its UDF file system describing files that are "
                   "no longer there. Nothing was written; save it as a new file instead.");
    return kUdfNotWritten;
  }
  if (!WritesUdf()) return kOk;
  SetFailureText(image_path +
                 ": a UDF file system can only be written into a new file. Nothing was written; "
                 "save it as a new file instead.");
  return kUdfNotWritten;
}

}  // namespace dravo
