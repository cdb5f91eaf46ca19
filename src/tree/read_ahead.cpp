/*
 * Hands a file's data out chunk by chunk. Below kAheadFrom bytes, each Next reads synchronously
 * into the first slot. Otherwise a worker thread fills the two slots in turn while the caller uses
 * them. filled_ and taken_, guarded by mutex_, tell each side which slot is ready, and Done
 * releases one.
 */
#include "tree/read_ahead.h"

namespace dravo {

ReadAhead::ReadAhead(uint64_t total, size_t chunk, ReadFn read)
    : total_(total), chunk_(chunk), read_(std::move(read)) {
  if (total_ >= kAheadFrom) worker_ = std::thread([this] { Run(); });
}

ReadAhead::~ReadAhead() {
  if (!worker_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  worker_.join();
}

int ReadAhead::ReadOne(Slot& slot) {
  const uint64_t left = total_ - offset_;
  // The last chunk holds the rest: a total of 1300 with a chunk of 512 gives reads of 512, 512,
  // then 276 bytes.
  const size_t bytes = left > chunk_ ? chunk_ : static_cast<size_t>(left);
  slot.rc = read_(offset_, bytes, slot.bytes);
  offset_ += bytes;
  return slot.rc;
}

int ReadAhead::Next(const uint8_t** data) {
  if (!worker_.joinable()) {
    int rc = ReadOne(slots_[0]);
    *data = slots_[0].bytes.data();
    return rc;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return filled_ > taken_; });
  Slot& slot = slots_[taken_ % 2];
  *data = slot.bytes.data();
  return slot.rc;
}

void ReadAhead::Done() {
  if (!worker_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++taken_;
  }
  changed_.notify_all();
}

void ReadAhead::Run() {
  for (uint64_t n = 0;; ++n) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Chunk n reuses slot n % 2, so it waits until Done has been called on chunk n - 2.
      changed_.wait(lock, [&] { return stop_ || n < taken_ + 2; });
      if (stop_) return;
    }
    const int rc = ReadOne(slots_[n % 2]);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++filled_;
    }
    changed_.notify_all();
    if (rc != 0 || offset_ >= total_) return;
  }
}

}  // namespace dravo
