// Files recorded as several directory records (ECMA-119 6.5.1 and 9.1.6
// bit 7, level 3): the loader gathers the records of one file with
// SectionChain; the entry keeps the sections (multi_extent.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tree/entry.h"

namespace dravo {

// The records of one multi-extent file as its directory is read: every
// record but the last carries the multi-extent flag, and all have the same
// identifier. Memory stays bounded whatever the directory holds.
class SectionChain {
 public:
  // Sections kept for one file; a longer chain is refused.
  static constexpr size_t kMaxSections = 4096;

  // True while the records of a file whose last section has not come yet
  // are held.
  bool pending() const { return !first_.empty(); }
  // True when `record` (a file record) continues the held file.
  bool Continues(const uint8_t* record) const;
  // Takes a file record; `capacity_bytes` bounds the file's total size.
  void Add(const uint8_t* record, uint64_t capacity_bytes);
  // True once the record without the multi-extent flag was added.
  bool complete() const { return complete_; }
  // Why the file is refused (too many sections, too large), or null.
  const char* refused() const { return refused_; }
  const std::vector<uint8_t>& first_record() const { return first_; }
  std::vector<FileSection> TakeSections();
  // Forgets the held file: ready for the next.
  void Clear();

 private:
  std::vector<uint8_t> first_;  // a copy of the first record
  std::vector<FileSection> sections_;
  uint64_t total_ = 0;
  bool complete_ = false;
  const char* refused_ = nullptr;
};

}  // namespace dravo
