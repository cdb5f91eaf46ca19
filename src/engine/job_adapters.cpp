/*
 * Turns save and extraction progress callbacks into calls on the Job passed as their user value:
 * sector or byte counts set the job's range and position, an entry the save failed on becomes an
 * entry error, and a cancelled job sets the image's cancel flag.
 */
#include "engine/job_adapters.h"

#include <string>

#include "base/errors.h"
#include "base/failure_detail.h"
#include "tree/image_context.h"

namespace dravo {

int SaveProgressToJob(DravoOuputControl*, void* user, int code, intptr_t a, intptr_t b) {
  auto* job = static_cast<Job*>(user);
  if (code == kProgressSectors) {
    const auto total = static_cast<uint64_t>(b < 0 ? 0 : b);
    // The range is set again only when the total changed or the minimum is not 0; a negative count
    // is taken as 0.
    if (total != job->maximum() || job->minimum() != 0) job->SetRange(0, total);
    job->SetPosition(static_cast<uint64_t>(a < 0 ? 0 : a));
  } else if (code == kProgressError) {
    const auto* entry = reinterpret_cast<const DravoISONodeObject*>(b);
    const int error = static_cast<int>(a);
    job->AddEntryError(entry ? EntryPath(*entry) : std::string(), error, ErrorDescription(error),
                       FailureDetail());
  }
  return 0;
}

void ExtractProgressToJob(void* user, DravoISONodeObject* entry, uint64_t bytes_done) {
  auto* job = static_cast<Job*>(user);
  if (bytes_done == 0) {
    job->SetStatus(entry->name());
    job->SetRange(0, entry->data_length());
  }
  job->SetPosition(bytes_done);
  if (job->cancelled()) entry->context()->cancel_requested.store(1);
}

}  // namespace dravo
