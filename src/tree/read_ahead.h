// Reading a file's data chunk by chunk, one chunk ahead on a second thread
// for large files, so that reading the next chunk and writing this one run
// side by side.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace dravo {

class ReadAhead {
 public:
  // Reads `bytes` at `offset` into the buffer (sizing it); an error code.
  using ReadFn = std::function<int(uint64_t offset, size_t bytes, std::vector<uint8_t>& buffer)>;
  // Files at least this large are read ahead.
  static constexpr uint64_t kAheadFrom = 512 * 1024;

  ReadAhead(uint64_t total, size_t chunk, ReadFn read);
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  ~ReadAhead();

  // The next chunk (the last one holds the rest), or the read's error code.
  int Next(const uint8_t** data);
  // The chunk from Next was used; its buffer may be filled again.
  void Done();

 private:
  struct Slot {
    std::vector<uint8_t> bytes;
    int rc = 0;
  };
  int ReadOne(Slot& slot);
  void Run();

  const uint64_t total_;
  const size_t chunk_;
  ReadFn read_;
  uint64_t offset_ = 0;
  Slot slots_[2];
  std::thread worker_;
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t filled_ = 0;
  uint64_t taken_ = 0;
  bool stop_ = false;
};

}  // namespace dravo
