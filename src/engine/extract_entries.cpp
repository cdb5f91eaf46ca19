#include "engine/extract_entries.h"

#include "base/errors.h"
#include "engine/job_adapters.h"
#include "tree/image_context.h"

namespace dravo {

int ExtractEntries(Job& job, const std::vector<DravoISONodeObject*>& entries,
                   const std::string& dest, bool overwrite, ExtractFailures* failures) {
  ExtractFailures local;
  ExtractFailures& refused = failures ? *failures : local;
  ImageContext* image = entries.empty() ? nullptr : entries.front()->context();
  // The tree polls the image's flag; the job's flag is handed to it from
  // the progress adapter and here, and the image's is left clear after.
  if (image) image->cancel_requested.store(job.cancelled() ? 1 : 0);
  int rc = kOk;
  for (DravoISONodeObject* e : entries) {
    if (job.cancelled()) break;
    const size_t before = refused.size();
    const int r = e->Extract(dest, overwrite, ExtractProgressToJob, &job, &refused);
    if (r != kOk) rc = r;
    for (size_t i = before; i < refused.size(); ++i)
      job.AddEntryError(refused[i].path, kFailed, refused[i].reason);
    // A refused entry is listed and the others still extracted; a
    // destination that cannot be opened at all ends the job.
    if (r != kOk && refused.size() == before) break;
  }
  if (image) image->cancel_requested.store(0);
  job.result_code = rc;
  return rc;
}

}  // namespace dravo
