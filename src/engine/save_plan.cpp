// The two saves as plans, filled from the process settings before anything
// is written, and the one entry that runs a plan.
#include "engine/save_plan.h"

#include <sys/stat.h>

#include <vector>

#include "base/failure_detail.h"
#include "engine/control.h"
#include "tree/directory.h"

namespace dravo {

namespace {

// True, with the file's path as the failure detail, when an entry that is
// still to be read from a local file reads the image file itself: a save in
// place would copy sectors it is rewriting.
bool ReadsTheImage(const DravoISONodeTree& root, const std::string& image_path) {
  struct stat image;
  if (::stat(image_path.c_str(), &image) != 0) return false;
  std::vector<const DravoISONodeTree*> folders{&root};
  while (!folders.empty()) {
    const DravoISONodeTree* folder = folders.back();
    folders.pop_back();
    for (const DravoISONodeObject* child : folder->children()) {
      if (child->IsDirectory()) {
        folders.push_back(static_cast<const DravoISONodeTree*>(child));
        continue;
      }
      if (!child->FromLocalFile() || child->local_path().empty()) continue;
      struct stat st;
      if (::stat(child->local_path().c_str(), &st) == 0 && st.st_dev == image.st_dev &&
          st.st_ino == image.st_ino) {
        SetFailureDetail(child->local_path(), 0);
        return true;
      }
    }
  }
  return false;
}

}  // namespace

SavePlan NewFilePlan(const std::string& path) {
  SavePlan plan;
  plan.target = SaveTarget::kNewFile;
  plan.path = path;
  plan.copy_all = true;
  plan.descriptor_order = DescriptorOrder::kInSequence;
  return plan;
}

SavePlan InPlacePlan(const VolumeSettings& settings, uint32_t pvd_checksum, uint32_t svd_checksum) {
  SavePlan plan;
  plan.target = SaveTarget::kImageInPlace;
  plan.copy_all = false;
  plan.descriptor_order = DescriptorOrder::kEveryPrefixReadable;
  // Keeping a serial the image never had (checksum 0) leaves the new one.
  auto serial = [](bool on, bool keep, uint32_t checksum, uint32_t value) {
    return !on || (keep && checksum == 0) ? std::nullopt
                                          : std::optional<uint32_t>(keep ? checksum : value);
  };
  plan.pvd_serial = serial(settings.correct_pvd_serial, settings.keep_pvd_serial, pvd_checksum,
                           settings.pvd_serial_value);
  plan.svd_serial = serial(settings.correct_svd_serial, settings.keep_svd_serial, svd_checksum,
                           settings.svd_serial_value);
  return plan;
}

int DravoISOControl::Save(const SavePlan& plan, ProgressCallback callback, void* user_data) {
  ClearFailureDetail();
  // The writer lays out and renumbers entries: no search walks meanwhile.
  TreeLock::Writer hold(tree_lock);
  // The layout counts on the sector totals of every removal being final.
  WaitForBackgroundWork();
  if (int rc = RefuseUdfLoss(plan); rc != kOk) return rc;
  if (plan.target == SaveTarget::kImageInPlace && root && !IsUnsaved() &&
      ReadsTheImage(*root, image_path))
    return kOutputIsInput;
  if (plan.target == SaveTarget::kImageInPlace) return SaveInPlace(plan, callback, user_data);
  SavePlan with_udf = plan;
  with_udf.write_udf = WritesUdf();
  return SaveToNewFile(with_udf, callback, user_data);
}

int DravoISOControl::SaveImageAs(const std::string& path, ProgressCallback callback,
                                 void* user_data) {
  return Save(NewFilePlan(path), callback, user_data);
}

int DravoISOControl::SaveImage(ProgressCallback callback, void* user_data) {
  return Save(InPlacePlan(ProcessVolumeSettings(), pvd_checksum, svd_checksum), callback,
              user_data);
}

}  // namespace dravo
