// Saving the open image as a job: progress and refused entries through the
// job, the questions through the query, a cancel that leaves the target.
#include <sys/stat.h>

#include <string>

#include "base/errors.h"
#include "base/failure_detail.h"
#include "engine/boot_preserve.h"
#include "engine/operations.h"
#include "tree/image_context.h"
#include "tree/output_control.h"

namespace dravo {

// The writer's reports; a nonzero answer stops the save.
int SaveJob::Progress(DravoOuputControl*, void* user, int code, intptr_t a, intptr_t b) {
  auto* job = static_cast<SaveJob*>(user);
  if (job->stop_answered_) return 1;
  if (code == kProgressSectors) {
    const auto total = static_cast<uint64_t>(b < 0 ? 0 : b);
    if (total != job->maximum() || job->minimum() != 0) job->SetRange(0, total);
    job->SetPosition(static_cast<uint64_t>(a < 0 ? 0 : a));
  } else if (code == kProgressError && !job->cancelled()) {
    const auto* entry = reinterpret_cast<const DravoISONodeObject*>(b);
    const int error = static_cast<int>(a);
    job->AddEntryError(entry ? EntryPath(*entry) : std::string(), error, ErrorDescription(error),
                       FailureDetail());
  }
  job->stop_answered_ = job->cancelled();
  return job->stop_answered_ ? 1 : 0;
}

int SaveJob::Run() {
  write_warnings_.clear();
  boot_warnings_.clear();
  stop_answered_ = false;
  ClearFailureDetail();
  // Saving a tree the loader cut writes the image without the entries it
  // left out: only when the user says so.
  if (image_.tree_incomplete() && !query().SaveIncompleteTree(image_.LoadCutLines()))
    return Finish(kFailed, Outcome::kDeclined);
  if (!in_place()) {
    struct stat st;
    if (::stat(target_.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !query().Overwrite(target_))
      return Finish(kFailed, Outcome::kDeclined);
    // A UDF written from the tree would lose the files only the image's
    // UDF shows: the image is saved without UDF only when the user says so.
    uint64_t lost = 0;
    if (image_.SaveAsLosesUdf(&lost)) {
      if (!query().DropUdf(lost)) return Finish(image_.RefuseSaveAsUdfLoss(), Outcome::kDeclined);
      image_.DropUdf();
    }
  }
  if (cancelled()) return Finish(kOk, Outcome::kCancelled);
  const int rc = in_place() ? image_.SaveImage(&SaveJob::Progress, this)
                            : image_.SaveImageAs(target_, &SaveJob::Progress, this);
  // Stopped before its end: the target is as it was.
  if (rc != kOk && stop_answered_) {
    ClearFailureDetail();
    return Finish(kOk, Outcome::kCancelled);
  }
  if (rc == kOk) {
    write_warnings_ = image_.write_warnings;
    if (image_.boot_model) boot_warnings_ = image_.boot_model->save_warnings;
  }
  return Finish(rc);
}

}  // namespace dravo
