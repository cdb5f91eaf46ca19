// The job base of the operations, opening, and the volume options.
#include "engine/operations.h"

#include "base/failure_detail.h"
#include "engine/volume_properties.h"

namespace dravo {

int OpenJob::Run() {
  ClearFailureDetail();
  SetStatus(path_);
  return Finish(image_.OpenImage(path_, lock_));
}

EditResult SetVolumeOptions(DravoISOControl& image, const VolumeOptions& options) {
  bool changed = false;
  if (options.joliet) {
    image.joliet_output = *options.joliet ? 1 : 0;
    changed = true;
  }
  if (options.rock_ridge) {
    image.write_rock_ridge = *options.rock_ridge;
    changed = true;
  }
  if (options.long_iso_names) {
    image.long_iso_names = *options.long_iso_names ? 1 : 0;
    changed = true;
  }
  if (options.udf) {
    const bool before = image.WritesUdf();
    image.write_udf = *options.udf;
    image.drop_udf = !*options.udf;
    if (image.WritesUdf() != before) changed = true;
  }
  const bool same_text = ProcessVolumeSettings().same_text;
  for (const VolumeOptions::Text& t : options.texts) {
    if (t.field >= 9) continue;
    if (!t.joliet_block) StoreVolumeText(image.primary_text, t.field, t.value, false);
    // The same text goes to Joliet, unless the user keeps the two apart.
    if (t.joliet_block || same_text) StoreVolumeText(image.joliet_text, t.field, t.value, true);
    changed = true;
  }
  if (changed) image.SetModified(true);
  EditResult result;
  if (options.relabel) {
    // The label of the descriptor that names the tree.
    const bool joliet = image.joliet_output == 1;
    const std::string label =
        LoadVolumeText(joliet ? image.joliet_text : image.primary_text, 0, joliet);
    if (image.root && image.root->name() != label) result = RenameEntry(*image.root, label);
    image.volume_label = label;
    image.SetModified(true);
  }
  return result;
}

}  // namespace dravo
