// Search of an image file for the seven bytes that open an ISO 9660 volume
// descriptor (ECMA-119 8.1): a type byte, "CD001", version 1.
#pragma once

#include <cstdint>
#include <vector>

#include "base/file_io.h"

namespace dravo {

struct DescriptorHit {
  uint64_t offset;  // file offset of the type byte
  uint8_t type;
};

// How far a chunked scan reaches: it reads `first` bytes, then `step` new
// bytes per chunk (the previous chunk's last six bytes carried over) while
// the file position is below `bound`. Returns the position after the last
// chunk read; signatures must end at or before it.
uint64_t ScanReach(uint64_t first, uint64_t step, uint64_t bound);

// The first `max_hits` signatures in file order whose seven bytes end at or
// before `reach` (and the end of the file).
std::vector<DescriptorHit> FindDescriptorSignatures(FileHandle& file, uint64_t reach,
                                                    size_t max_hits);

}  // namespace dravo
