// Which file system an image's tree is read from when it has UDF beside
// ISO 9660: the one that holds its files.
#include "base/failure_detail.h"
#include "engine/control.h"
#include "engine/udf_sectors.h"
#include "tree/directory.h"
#include "tree/udf_loader.h"

namespace dravo {

namespace {

uint64_t FilesBelow(const DravoISONodeTree& dir) {
  uint64_t files = 0;
  for (const DravoISONodeObject* child : dir.children())
    files += child->IsDirectory() ? FilesBelow(static_cast<const DravoISONodeTree&>(*child)) : 1;
  return files;
}

}  // namespace

int DravoISOControl::ChooseUdfTree(const std::string& path, uint64_t sectors) {
  if (tree_source != TreeSource::kUdf && (tree_source != TreeSource::kAuto || !udf_found))
    return kOk;
  const udf::SectorReader read = ImageSectorReader(*image_file);
  UdfTree udf;
  const udf::Result r = ReadUdfTree(read, sectors, &udf);
  if (tree_source == TreeSource::kUdf && !r.ok()) {
    SetFailureText(path + ": no readable UDF file system: " + r.reason);
    return kFailed;
  }
  // Rock Ridge before UDF when both describe the same files: its modes and
  // links are kept. A UDF that cannot be read leaves the tree as it is.
  if (tree_source == TreeSource::kAuto && (!r.ok() || udf.Files() <= FilesBelow(*root))) return kOk;
  if (!shown_tree.empty()) {
    // The tree read from ISO 9660 gives back what it reserved and counted.
    for (DravoISONodeObject* child : root->children()) child->Release();
    root->ClearChildren();
    root->DravoISONodeObject::Release();
    load_cuts.clear();
    multi_extent_files = 0;
  }
  root = std::make_unique<DravoISONodeTree>(this, nullptr, volume_label.c_str());
  if (int rc = LoadUdfTree(this, root.get(), read, udf); rc != kOk) return rc;
  shown_tree = "udf";
  return kOk;
}

}  // namespace dravo
