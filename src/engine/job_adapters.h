// Adapters that let the save and the extraction, whose callbacks have
// fixed shapes, run under a Job: pass the Job* as the callback's user value.
#pragma once

#include <cstdint>

#include "base/job.h"
#include "tree/entry.h"
#include "tree/output_control.h"

namespace dravo {

// A save's ProgressCallback: sectors written become the job's range and
// position; an entry the save could not write becomes an entry error
// (its path in the image, the code's description, FailureDetail() as the
// detail).
int SaveProgressToJob(DravoOuputControl* output, void* job, int code, intptr_t a, intptr_t b);

// An extraction's ExtractProgress: each entry started sets the status to
// its name and the range to its length; bytes done are the position. A
// cancel of the job is handed to the image, whose extraction polls it.
void ExtractProgressToJob(void* job, DravoISONodeObject* entry, uint64_t bytes_done);

}  // namespace dravo
