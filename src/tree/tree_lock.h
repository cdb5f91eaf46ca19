// Searches walk an image's tree on threads of their own while the window
// goes on editing it. A walker holds the tree's lock shared for its whole
// run and registers its stop flag; an edit first asks every walker to stop,
// then takes the lock exclusively. No walker ever sees an entry being
// changed or freed, and an edit waits at most for the walker's current
// step (one entry, or one block of a file's data).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace dravo {

class TreeLock {
 public:
  TreeLock() = default;
  TreeLock(const TreeLock&) = delete;
  TreeLock& operator=(const TreeLock&) = delete;

  // Held by a walker for its run. `stop` is set when an edit wants the tree.
  class Reader {
   public:
    Reader(TreeLock& lock, std::atomic<uint8_t>* stop);
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    ~Reader();

   private:
    TreeLock& lock_;
    std::atomic<uint8_t>* stop_;
  };

  // Held by an edit. Nests on one thread: an edit made of other edits
  // takes it once.
  class Writer {
   public:
    explicit Writer(TreeLock& lock);
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    ~Writer();

   private:
    TreeLock& lock_;
    bool owner_;
  };

  // Walkers running now.
  size_t readers() const;

 private:
  std::shared_mutex mutex_;
  mutable std::mutex readers_mutex_;
  std::vector<std::atomic<uint8_t>*> readers_;
  std::atomic<std::thread::id> writer_{};
};

}  // namespace dravo
