// Rock Ridge as the tree loader meets it: whether the image has it (SP and
// ER in the root's "." record), each record's fields, and the directories
// RRIP 4.1.5 relocated (shown at the place their CL record stands).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "iso/rock_ridge.h"

namespace dravo {

class ImageContext;

// Sets the image's rock_ridge fields from the "." record of the directory
// whose record (in a volume descriptor) is `root_record`.
void DetectRockRidge(ImageContext* context, const uint8_t* root_record);

class RockLoader {
 public:
  explicit RockLoader(ImageContext* context);
  bool active() const { return active_; }
  // Reads the Rock Ridge fields of a directory record of `size` bytes
  // (with kNames its name and relocation only).
  void Read(const uint8_t* record, size_t size, iso::RockRecord* out,
            iso::RockDecode fields = iso::RockDecode::kAll);
  // For the CL record `record`: fills `out` with a directory record of the
  // relocated directory at `target` (the CL record's identifier and fields,
  // the extent and length of the target's "." record). Null, or why the
  // target is refused.
  const char* Relocate(const uint8_t* record, size_t size, uint32_t target,
                       std::vector<uint8_t>& out);
  // Reads `length` bytes at `offset` of `block` into `out`: false when they
  // do not lie in the image.
  bool ReadContinuation(uint32_t block, uint32_t offset, uint32_t length,
                        std::vector<uint8_t>& out);
  // Bytes of continuation areas the reads of records may still take: the
  // image's size less what they took so far.
  uint64_t budget_left() const { return budget_; }

 private:
  ImageContext* context_;
  bool active_;
  uint64_t image_sectors_;
  uint64_t budget_;
  std::vector<uint8_t> sectors_;
};

}  // namespace dravo
