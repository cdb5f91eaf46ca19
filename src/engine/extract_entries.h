// Extracting a list of entries of the open image into a folder, as one job:
// what the window's "Extract to ..." and the command line's extract run.
#pragma once

#include <string>
#include <vector>

#include "base/job.h"
#include "tree/entry.h"

namespace dravo {

// Extracts `entries` (of one image) into the existing folder `dest` under
// `job`. An entry refused along the way (unsafe name, a file in the way,
// a write that failed) is added to `failures` when given and to the job's
// entry errors, and the others are still extracted; a destination that
// cannot be opened at all ends the job. Entries the image's load left out
// of an extracted folder are listed the same way, under their directory.
// Where a file is already in an entry's place, `existing` says what
// happens. A cancel stops at the next block.
// Returns the result, also left in job.result_code: 0, or the last
// failure's code (1 when entries were refused).
int ExtractEntries(Job& job, const std::vector<DravoISONodeObject*>& entries,
                   const std::string& dest, ExistingFiles existing,
                   ExtractFailures* failures = nullptr);

}  // namespace dravo
