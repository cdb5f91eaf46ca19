// Raw CD image of 2352-byte sectors (Mode 1 or Mode 2 Form 1); the user data
// of each sector is found by the position of the primary descriptor.
#pragma once

#include "containers/stride_file.h"
#include "iso/raw_sector.h"

namespace dravo {

class DravoBINFile : public DravoStrideFile {
 public:
  DravoBINFile() : DravoStrideFile(kRawSectorSize) {}
  bool Open(const std::string& path, const std::string& mode) override;
  // A new file whose first 16 raw sectors (the system area) are zeros; data
  // written afterwards starts each sector's user data at its slot's start.
  bool Create(const std::string& path) override;
  const char* KindName() const override { return "bin"; }

 private:
  void DetectRawMode();
};

}  // namespace dravo
