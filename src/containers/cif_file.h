// Any other image with a fixed sector stride: the stride is the distance
// between the primary descriptor and the descriptor that follows it.
#pragma once

#include "containers/stride_file.h"

namespace dravo {

class DravoCIFFile : public DravoStrideFile {
 public:
  DravoCIFFile() : DravoStrideFile(kSectorSize) {}
  bool Open(const std::string& path, const std::string& mode) override;
  const char* KindName() const override { return "cif"; }

  // Descriptors are looked for this far into the file; strides above the
  // raw CD sector size (subchannel data) are refused.
  static constexpr uint64_t kScanBound = 4 * 1024 * 1024;
  static constexpr uint32_t kMaxStride = 2352;
};

}  // namespace dravo
