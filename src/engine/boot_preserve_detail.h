// Units the boot model's reading (boot_preserve.cpp) and its re-targeting
// at save (boot_preserve_save.cpp) share.
#pragma once

#include <cstdint>

#include "iso/iso9660.h"

namespace dravo::boot_detail {

inline constexpr uint64_t kBlock = iso::kSectorBytes;

// Whole 2048-byte blocks that hold `bytes`.
inline uint64_t Blocks(uint64_t bytes) {
  return (bytes + kBlock - 1) / kBlock;
}
// Whole 512-byte sectors that hold `bytes`.
inline uint64_t Sectors512(uint64_t bytes) {
  return (bytes + 511) / 512;
}

}  // namespace dravo::boot_detail
