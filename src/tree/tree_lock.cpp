/*
 * Reader and Writer handles coordinate tree walkers and edits. A Reader adds its stop flag to the
 * shared list before it waits for the shared mutex, so any writer arriving later raises that flag.
 * A Writer raises every listed flag, takes the mutex exclusively and stores its thread id. A later
 * Writer on that same thread sees the id and does nothing, so nested edits lock only once.
 */
#include "tree/tree_lock.h"

#include <algorithm>

namespace dravo {

TreeLock::Reader::Reader(TreeLock& lock, std::atomic<uint8_t>* stop) : lock_(lock), stop_(stop) {
  {
    std::lock_guard<std::mutex> guard(lock_.readers_mutex_);
    lock_.readers_.push_back(stop_);
  }
  lock_.mutex_.lock_shared();
}

TreeLock::Reader::~Reader() {
  lock_.mutex_.unlock_shared();
  std::lock_guard<std::mutex> guard(lock_.readers_mutex_);
  auto& readers = lock_.readers_;
  // The constructor pushed this pointer, so find reaches it; if two readers share one flag
  // pointer, only one copy goes.
  readers.erase(std::find(readers.begin(), readers.end(), stop_));
}

TreeLock::Writer::Writer(TreeLock& lock) : lock_(lock) {
  owner_ = lock_.writer_.load() != std::this_thread::get_id();
  if (!owner_) return;
  {
    std::lock_guard<std::mutex> guard(lock_.readers_mutex_);
    for (std::atomic<uint8_t>* stop : lock_.readers_) stop->store(1);
  }
  lock_.mutex_.lock();
  lock_.writer_.store(std::this_thread::get_id());
}

TreeLock::Writer::~Writer() {
  if (!owner_) return;
  lock_.writer_.store(std::thread::id());
  lock_.mutex_.unlock();
}

size_t TreeLock::readers() const {
  std::lock_guard<std::mutex> guard(readers_mutex_);
  return readers_.size();
}

}  // namespace dravo
