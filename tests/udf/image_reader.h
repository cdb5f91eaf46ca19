// A sector reader over an image held in memory, for the UDF tests.
#pragma once

#include <cstring>

#include "support/fixtures.h"
#include "udf/records.h"

namespace dravo::udf {

inline SectorReader ReaderOf(const test::Bytes& image) {
  return [&image](uint32_t sector, uint8_t* out) {
    const uint64_t at = uint64_t{sector} * kBlockBytes;
    if (at + kBlockBytes > image.size()) return false;
    std::memcpy(out, image.data() + at, kBlockBytes);
    return true;
  };
}

}  // namespace dravo::udf
