#include "tree/file_entry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/errors.h"
#include "tree/directory.h"

namespace dravo {

DravoISONodeFile::DravoISONodeFile(ImageContext*, DravoISONodeTree* parent, const char* name)
    : DravoISONodeObject(parent, kKindFile) {
  if (name) name_ = name;
}

int DravoISONodeFile::AddFromDisk(const std::string& path) {
  // A file that cannot be read now would be written empty: refuse it here.
  // O_NONBLOCK keeps a FIFO put in its place from blocking the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    SetFailureDetail(path, errno);
    return kCantLoadFile;
  }
  struct stat st;
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  if (!regular) {
    SetFailureText(path + ": not a regular file");
    return kCantLoadFile;
  }
  // The open file's stat is the one a second look up of the path would give.
  int rc = AddFromStat(path, st);
  if (rc == 0 && parent_) parent_->SetChanged(true);
  return rc;
}

int DravoISONodeFile::Rename(const char* new_name) {
  // ".", ".." or a "/" would escape the folder on extraction; an empty
  // name is left for the writer to refuse (kEmptyName).
  if (new_name && *new_name && !IsSafeEntryName(new_name)) return RefuseName(new_name);
  if (parent_)
    if (int rc = parent_->RenameChild(this, new_name); rc != 0) return rc;
  return DravoISONodeObject::Rename(new_name);
}

}  // namespace dravo

namespace dravo {
// A loaded tree holds one of these per file: keep them small.
static_assert(sizeof(DravoISONodeFile) <= DravoISONodeObject::kMaxObjectSize);
}  // namespace dravo
