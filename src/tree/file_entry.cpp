#include "tree/file_entry.h"

#include "engine/errors.h"
#include "tree/directory.h"

namespace dravo {

DravoISONodeFile::DravoISONodeFile(DravoISOControl*, DravoISONodeTree* parent, const char* name)
    : DravoISONodeObject(parent, kKindFile) {
  if (name) name_ = name;
}

int DravoISONodeFile::AddFromDisk(const std::string& path) {
  int rc = DravoISONodeObject::AddFromDisk(path);
  if (rc == 0 && parent_) parent_->SetChanged(true);
  return rc;
}

int DravoISONodeFile::Rename(const char* new_name) {
  if (parent_)
    if (int rc = parent_->RenameChild(this, new_name); rc != 0) return rc;
  return DravoISONodeObject::Rename(new_name);
}

}  // namespace dravo

namespace dravo {
// A loaded tree holds one of these per file: keep them small.
static_assert(sizeof(DravoISONodeFile) <= DravoISONodeObject::kMaxObjectSize);
}  // namespace dravo
