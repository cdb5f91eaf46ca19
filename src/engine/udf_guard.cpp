// The UDF file system an image may carry beside ISO 9660: found at open,
// and kept from being lost by a save that cannot write it.
#include "base/failure_detail.h"
#include "engine/control.h"
#include "engine/save_plan.h"
#include "engine/volume_properties.h"
#include "udf/volume.h"

namespace dravo {

void DravoISOControl::DetectUdf(uint64_t sectors) {
  udf_found = false;
  udf_revision.clear();
  drop_udf = false;
  write_udf = false;
  const udf::SectorReader read = [this](uint32_t sector, uint8_t* out) {
    image_file->Seek(static_cast<int64_t>(uint64_t{sector} * kSectorSize), kSeekBegin);
    return image_file->Read(out, kSectorSize) == kSectorSize;
  };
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

bool DravoISOControl::WritesUdf() const {
  return !drop_udf && (udf_found || write_udf || ProcessVolumeSettings().udf_option);
}

int DravoISOControl::RefuseUdfLoss(const SavePlan& plan) const {
  // A new file gets its UDF written (or dropped on request).
  if (plan.target != SaveTarget::kImageInPlace) return kOk;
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
