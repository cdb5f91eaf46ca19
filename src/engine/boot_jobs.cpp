// The boot image's edits as jobs: loading a boot image file, clearing it,
// exporting it.
#include <sys/stat.h>

#include "base/errors.h"
#include "engine/control.h"
#include "engine/edit_jobs.h"

namespace dravo {

namespace {

EditResult Error(int code) {
  EditResult r;
  r.code = code;
  if (code != 0) r.message = ErrorText(code);
  return r;
}

}  // namespace

int BootLoadJob::Run() {
  SetStatus(path_);
  return End(Error(image_.LoadBootImage(path_)));
}

int BootClearJob::Run() {
  image_.ClearBootImage();
  return End();
}

int BootExportJob::Run() {
  struct stat st;
  if (::lstat(path_.c_str(), &st) == 0 && !query().Overwrite(path_)) return End(Outcome::kDeclined);
  SetStatus(path_);
  return End(Error(image_.SaveBootImage(path_)));
}

}  // namespace dravo
