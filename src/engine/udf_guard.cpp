// The UDF file system an image may carry beside ISO 9660: found at open,
// and kept from being lost by a save that cannot write it.
#include "base/failure_detail.h"
#include "engine/control.h"
#include "engine/save_plan.h"
#include "udf/volume.h"

namespace dravo {

void DravoISOControl::DetectUdf(uint64_t sectors) {
  udf_found = false;
  udf_revision.clear();
  drop_udf = false;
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

int DravoISOControl::RefuseUdfLoss(const SavePlan& plan) const {
  if (!udf_found) return kOk;
  if (plan.target == SaveTarget::kImageInPlace) {
    if (!modified || IsUnsaved()) return kOk;  // nothing is written
    SetFailureText(image_path +
                   ": saving in place would leave its UDF file system describing files that are "
                   "no longer there. Nothing was written; save it as a new file instead.");
    return kUdfNotWritten;
  }
  if (drop_udf || SavesAsCopy()) return kOk;
  SetFailureText(image_path +
                 ": the saved image would have no UDF file system, only ISO 9660. Nothing was "
                 "written; save without UDF only when that is what you want.");
  return kUdfNotWritten;
}

}  // namespace dravo
