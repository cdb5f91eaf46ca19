#include "engine/extract_entries.h"

#include <string>

#include "base/errors.h"
#include "engine/job_adapters.h"
#include "tree/image_context.h"

namespace dravo {

namespace {

// True when the directory at `path` is `entry` or lies below it.
bool Within(const std::string& path, const DravoISONodeObject& entry) {
  if (!entry.IsDirectory()) return false;
  const std::string top = EntryPath(entry);
  if (top == "/") return true;
  return path == top || (path.size() > top.size() && path.compare(0, top.size(), top) == 0 &&
                         path[top.size()] == '/');
}

// What the loader left out of the extracted folders (too deep, outside
// the image, invalid records, ...) is not extracted either: listed, so a
// partial result never passes for a whole one.
void ListLoadCuts(const ImageContext& image, const std::vector<DravoISONodeObject*>& entries,
                  ExtractFailures& refused) {
  for (const ImageContext::LoadCut& cut : image.load_cuts) {
    for (const DravoISONodeObject* e : entries) {
      if (!Within(cut.directory, *e)) continue;
      refused.push_back({cut.directory, std::to_string(cut.entries) +
                                            (cut.entries == 1 ? " entry" : " entries") +
                                            " left out when the image was read: " + cut.reason});
      break;
    }
  }
}

}  // namespace

int ExtractEntries(Job& job, const std::vector<DravoISONodeObject*>& entries,
                   const std::string& dest, ExistingFiles existing, ExtractFailures* failures) {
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
    const int r = e->Extract(dest, existing, ExtractProgressToJob, &job, &refused);
    if (r != kOk) rc = r;
    for (size_t i = before; i < refused.size(); ++i)
      job.AddEntryError(refused[i].path, kFailed, refused[i].reason);
    // A refused entry is listed and the others still extracted; a
    // destination that cannot be opened at all ends the job.
    if (r != kOk && refused.size() == before) break;
  }
  if (image && !job.cancelled()) {
    const size_t before = refused.size();
    ListLoadCuts(*image, entries, refused);
    for (size_t i = before; i < refused.size(); ++i)
      job.AddEntryError(refused[i].path, kFailed, refused[i].reason);
    if (refused.size() > before && rc == kOk) rc = kFailed;
  }
  if (image) image->cancel_requested.store(0);
  job.result_code = rc;
  return rc;
}

}  // namespace dravo
