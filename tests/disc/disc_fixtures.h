// Virtual drives and the images to press or burn for the disc job tests.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "drive/drive_layer.h"
#include "support/fixtures.h"

namespace dravo::test {

// A virtual drive that records the operation codes it is sent and can
// refuse one operation code from its n-th occurrence on, with the sense
// key, ASC and ASCQ given as 0xKKAAQQ (MEDIUM ERROR, WRITE ERROR unless
// told).
class WatchedDrive : public ScsiTarget {
 public:
  explicit WatchedDrive(const std::string& disc);
  bool Execute(CDC_SCSI_REQUEST& r) override;
  void RefuseFrom(uint8_t opcode, int occurrence, uint32_t sense = 0x030C00) {
    refuse_[opcode] = {occurrence, sense};
  }
  int Count(uint8_t opcode) const;
  std::vector<uint8_t> opcodes;

 private:
  struct Refusal {
    int from;
    uint32_t sense;
  };
  std::shared_ptr<ScsiTarget> inner_;
  std::map<uint8_t, Refusal> refuse_;
};

// A drive record on `target` for the jobs.
CDC_HANDLE1 HandleFor(std::shared_ptr<ScsiTarget> target);

// genisoimage images: a data CD of a few hundred sectors; a bootable one
// (no emulation) with data after the boot image; the two sessions of a
// multi-session disc (the second made to start at `second_start`).
std::string MakeDataIso(const TempDir& dir, const std::string& name = "data.iso");
std::string MakeBootIso(const TempDir& dir);
void MakeTwoSessions(const TempDir& dir, std::string& first, std::string& second,
                     uint32_t& second_start);

uint32_t Le32At(const Bytes& b, size_t at);

}  // namespace dravo::test
