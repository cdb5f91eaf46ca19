// Extracting entries of the open image into a folder.
#include <string>

#include "base/errors.h"
#include "engine/operations.h"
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

void ExtractJob::Progress(void* user, DravoISONodeObject* entry, uint64_t bytes_done) {
  auto* job = static_cast<ExtractJob*>(user);
  if (bytes_done == 0) {
    job->SetStatus(entry->name());
    job->SetRange(0, entry->data_length());
  }
  job->SetPosition(bytes_done);
}

int ExtractJob::Run() {
  ExtractFailures& refused = failures_;
  ImageContext* image = entries_.empty() ? nullptr : entries_.front()->context();
  // Lists the entries refused since `before`; false when the query asks
  // to stop there.
  auto list = [&](size_t before) {
    bool go_on = true;
    for (size_t i = before; i < refused.size(); ++i) {
      AddEntryError(refused[i].path, kFailed, refused[i].reason);
      if (go_on && !query().GoOnAfterRefusal(entry_errors().back())) go_on = false;
    }
    return go_on;
  };
  int rc = kOk;
  for (DravoISONodeObject* e : entries_) {
    if (cancelled()) break;
    const size_t before = refused.size();
    // The tree polls the job's own flag.
    const int r =
        e->Extract(dest_, existing_, &ExtractJob::Progress, this, &refused, &cancel_requested);
    if (r != kOk) rc = r;
    // A refused entry is listed and the others still extracted, unless the
    // query stops there; a destination that cannot be opened at all ends
    // the job.
    if (!list(before)) break;
    if (r != kOk && refused.size() == before) break;
  }
  if (image && !cancelled()) {
    const size_t before = refused.size();
    ListLoadCuts(*image, entries_, refused);
    list(before);
    if (refused.size() > before && rc == kOk) rc = kFailed;
  }
  return Finish(rc, cancelled() ? Outcome::kCancelled : Outcome::kDone);
}

}  // namespace dravo
