/*
 * Stores each report from the worker in the job, then passes it to the matching callback when one
 * is set; range and position go to atomics so other threads can poll them.
 */
#include "base/job.h"

namespace dravo {

void Job::SetRange(uint64_t minimum, uint64_t maximum) {
  minimum_.store(minimum);
  maximum_.store(maximum);
  if (on_range) on_range(minimum, maximum);
}

void Job::SetPosition(uint64_t position) {
  position_.store(position);
  if (on_position) on_position(position);
}

void Job::SetStatus(const std::string& text) {
  status_ = text;
  if (on_status) on_status(text);
}

void Job::AddEntryError(const std::string& path, int code, const std::string& reason,
                        const std::string& detail) {
  entry_errors_.push_back({path, code, reason, detail});
  // The callback gets a reference into the vector, which a later push_back may move.
  if (on_entry_error) on_entry_error(entry_errors_.back());
}

}  // namespace dravo
