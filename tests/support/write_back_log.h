// Records the write-back that WriteBehind starts (and still starts it), so
// tests can see that an output is written back while it is being written,
// not only at its final flush.
#pragma once

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/file_io.h"

namespace dravo::test {

struct WriteBackCall {
  std::string path;  // the file, as /proc/self/fd names it
  off_t offset = 0;  // the range asked for (0 bytes: to the end)
  off_t bytes = 0;
  off_t size_then = 0;  // the file's size when the write-back started
};

// One at a time: it puts itself in for the life of the object.
class WriteBackLog {
 public:
  WriteBackLog() {
    Current() = this;
    SetWriteBackForTesting(&Record);
  }
  ~WriteBackLog() {
    SetWriteBackForTesting(nullptr);
    Current() = nullptr;
  }
  WriteBackLog(const WriteBackLog&) = delete;
  WriteBackLog& operator=(const WriteBackLog&) = delete;

  std::vector<WriteBackCall> calls() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return calls_;
  }
  // The calls on files whose path contains `part`.
  std::vector<WriteBackCall> On(const std::string& part) const {
    std::vector<WriteBackCall> found;
    for (const WriteBackCall& c : calls())
      if (c.path.find(part) != std::string::npos) found.push_back(c);
    return found;
  }

 private:
  static WriteBackLog*& Current() {
    static WriteBackLog* current = nullptr;
    return current;
  }
  static int Record(int fd, off_t offset, off_t bytes) {
    WriteBackCall call;
    call.offset = offset;
    call.bytes = bytes;
    char link[PATH_MAX];
    const ssize_t n =
        ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link - 1);
    if (n > 0) call.path.assign(link, static_cast<size_t>(n));
    struct stat st;
    if (::fstat(fd, &st) == 0) call.size_then = st.st_size;
    if (WriteBackLog* log = Current()) {
      std::lock_guard<std::mutex> hold(log->mutex_);
      log->calls_.push_back(call);
    }
    return ::sync_file_range(fd, offset, bytes, SYNC_FILE_RANGE_WRITE);
  }

  mutable std::mutex mutex_;
  std::vector<WriteBackCall> calls_;
};

}  // namespace dravo::test
