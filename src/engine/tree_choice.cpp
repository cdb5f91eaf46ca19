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

bool DravoISOControl::UdfShowsMoreFiles(uint64_t tree_files) {
  if (tree_source != TreeSource::kAuto || !udf_found || !image_file) return false;
  // Rock Ridge before UDF when both describe the same files: its modes and
  // links are kept. A UDF that cannot be read leaves the tree as it is.
  const udf::SectorReader read = ImageSectorReader(*image_file);
  uint64_t udf_files = 0;
  return CountUdfFiles(read, udf_sectors_, tree_files, &udf_files).ok() && udf_files > tree_files;
}

int DravoISOControl::ChooseUdfTree(const std::string& path, uint64_t sectors, bool iso_loaded) {
  if (tree_source != TreeSource::kUdf && (tree_source != TreeSource::kAuto || !udf_found))
    return kOk;
  const udf::SectorReader read = ImageSectorReader(*image_file);
  // UDF's tree is read only when it is the one shown.
  if (tree_source == TreeSource::kAuto && !UdfShowsMoreFiles(FilesBelow(*root))) return kOk;
  UdfTree udf;
  const udf::Result r = ReadUdfTree(read, sectors, &udf);
  if (!r.ok()) {
    if (tree_source == TreeSource::kAuto) return kOk;
    SetFailureText(path + ": no readable UDF file system: " + r.reason);
    return kFailed;
  }
  if (iso_loaded && udf.Files() > FilesBelow(*root)) {
    // An installer-style image: its short ISO 9660 tree is written again
    // as it is by a save that keeps UDF; its sectors stay counted.
    kept_iso_tree = std::move(root);
  } else if (root) {
    // The tree read from ISO 9660 gives back what it reserved and counted.
    for (DravoISONodeObject* child : root->children()) child->Release();
    root->ClearChildren();
    root->DravoISONodeObject::Release();
  }
  load_cuts.clear();
  multi_extent_files = 0;
  root = std::make_unique<DravoISONodeTree>(this, nullptr, volume_label.c_str());
  if (int rc = LoadUdfTree(this, root.get(), read, udf); rc != kOk) return rc;
  shown_tree = "udf";
  return kOk;
}

}  // namespace dravo
