// The contract every long job runs under, whoever shows it: the window's
// progress dialogs and the command line's terminal printer alike.
//
// The worker reports through the member functions (SetRange, SetPosition,
// SetStatus, AddEntryError) and polls cancelled() between blocks of work;
// the caller sets the callbacks before the job starts and reads the result
// and the entry errors after it ends. A callback left unset is a no-op.
// Callbacks run on the worker's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace dravo {

// One entry (a file or folder of an image, or of the disk) the job could
// not handle; the job goes on with the others.
struct JobEntryError {
  std::string path;
  int code = 0;        // engine error code
  std::string reason;  // text for the user
  std::string detail;  // the cause's path and system text, when known
};

class Job {
 public:
  Job() = default;
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  // Set by the caller (any thread); the worker stops at its next poll.
  std::atomic<uint8_t> cancel_requested{0};
  // Engine error code (or the job's own result code) left by the worker.
  int result_code = 0;

  std::function<void(uint64_t minimum, uint64_t maximum)> on_range;
  std::function<void(uint64_t position)> on_position;
  std::function<void(const std::string& text)> on_status;
  std::function<void(const JobEntryError& error)> on_entry_error;

  void Cancel() { cancel_requested.store(1); }
  bool cancelled() const { return cancel_requested.load() != 0; }

  // From the worker.
  void SetRange(uint64_t minimum, uint64_t maximum);
  void SetPosition(uint64_t position);
  void SetStatus(const std::string& text);
  void AddEntryError(const std::string& path, int code, const std::string& reason,
                     const std::string& detail = {});

  uint64_t minimum() const { return minimum_.load(); }
  uint64_t maximum() const { return maximum_.load(); }
  uint64_t position() const { return position_.load(); }
  // The last status text; read it on the worker's thread or after the job.
  const std::string& status() const { return status_; }
  // The entries the job refused, in order; read them after the job.
  const std::vector<JobEntryError>& entry_errors() const { return entry_errors_; }

 private:
  std::atomic<uint64_t> minimum_{0};
  std::atomic<uint64_t> maximum_{0};
  std::atomic<uint64_t> position_{0};
  std::string status_;
  std::vector<JobEntryError> entry_errors_;
};

}  // namespace dravo
