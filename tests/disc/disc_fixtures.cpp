/*
 * Builds the test doubles and disc images the disc job tests use. A WatchedDrive wraps a virtual
 * drive opened on a disc file and logs every operation code sent to it. It can also answer chosen
 * codes with a made-up refusal instead of forwarding them. The Make functions run genisoimage to
 * press data, bootable and two-session images into a TempDir.
 */
#include "disc/disc_fixtures.h"

#include <gtest/gtest.h>

#include "drive/virtual_disc.h"
#include "drive/virtual_drive.h"

namespace dravo::test {

WatchedDrive::WatchedDrive(const std::string& disc) : inner_(OpenVirtualDrive(disc)) {}

// The code is logged before the refusal check, so Count already includes this request:
// RefuseFrom(op, 3) lets the first two through and refuses the third and every later one.
bool WatchedDrive::Execute(CDC_SCSI_REQUEST& r) {
  const uint8_t op = r.cdb[0];
  opcodes.push_back(op);
  auto it = refuse_.find(op);
  if (it != refuse_.end() && Count(op) >= it->second.from) {
    // A refused request is still reported as delivered (true); the refusal shows only in status
    // and in fixed-format sense, which is written only when the caller's buffer reaches byte 13,
    // with the key in byte 2 and ASC and ASCQ in bytes 12 and 13.
    r.status = 1;
    if (r.sense_buffer && r.sense_length >= 14) {
      r.sense_buffer[0] = 0x70;
      r.sense_buffer[2] = static_cast<uint8_t>(it->second.sense >> 16);
      r.sense_buffer[12] = static_cast<uint8_t>(it->second.sense >> 8);
      r.sense_buffer[13] = static_cast<uint8_t>(it->second.sense);
    }
    return true;
  }
  return inner_->Execute(r);
}

int WatchedDrive::Count(uint8_t opcode) const {
  int n = 0;
  for (uint8_t op : opcodes) n += op == opcode;
  return n;
}

CDC_HANDLE1 HandleFor(std::shared_ptr<ScsiTarget> target) {
  CDC_HANDLE1 h;
  h.route = kRouteTarget;
  h.target = std::move(target);
  return h;
}

std::string MakeDataIso(const TempDir& dir, const std::string& name) {
  return MakeSampleIso(dir, name);
}

std::string MakeBootIso(const TempDir& dir) {
  const std::string tree = dir / "boottree";
  Run("mkdir -p " + Quote(tree));
  Bytes boot(2048);
  for (size_t i = 0; i < boot.size(); ++i) boot[i] = static_cast<uint8_t>(i * 7);
  WriteAll(tree + "/boot.bin", boot);
  Bytes big(3 * 1024 * 1024);
  // Adding i / 2048 shifts the byte sequence by one for each 2048-byte sector, so no two sectors
  // of big.dat hold the same bytes.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i / 2048 + i);
  WriteAll(tree + "/big.dat", big);
  const std::string iso = dir / "boot.iso";
  EXPECT_EQ(Run("genisoimage -quiet -o " + Quote(iso) +
                " -b boot.bin -c boot.cat -no-emul-boot -boot-load-size 4 " + Quote(tree)),
            0);
  return iso;
}

void MakeTwoSessions(const TempDir& dir, std::string& first, std::string& second,
                     uint32_t& second_start) {
  Run("mkdir -p " + Quote(dir / "one") + " " + Quote(dir / "two"));
  WriteText(dir / "one/first.txt", "first session\n");
  WriteText(dir / "two/second.txt", "second session\n");
  first = dir / "s1.iso";
  second = dir / "s2.iso";
  EXPECT_EQ(Run("genisoimage -quiet -R -o " + Quote(first) + " " + Quote(dir / "one")), 0);
  // The second session starts after the first image's 2048-byte sectors plus the disc's session
  // gap; genisoimage gets that start through -C 0,start and merges the first session's tree
  // through -M.
  second_start = static_cast<uint32_t>(ReadAll(first).size() / 2048) + VirtualDisc::kSessionGap;
  EXPECT_EQ(Run("genisoimage -quiet -R -C 0," + std::to_string(second_start) + " -M " +
                Quote(first) + " -o " + Quote(second) + " " + Quote(dir / "two")),
            0);
  // genisoimage records only the new session's length as the volume space
  // size; on the disc the volume counts from block 0 (as mkisofs from
  // cdrtools writes it), which is what a reader of the disc goes by.
  Bytes s2 = ReadAll(second);
  const uint32_t total = second_start + static_cast<uint32_t>(s2.size() / 2048);
  for (int i = 0; i < 4; ++i) {
    // The volume space size in the primary volume descriptor (sector 16) is stored both-endian:
    // bytes 80 to 83 little-endian, bytes 84 to 87 big-endian.
    s2[16 * 2048 + 80 + i] = static_cast<uint8_t>(total >> (8 * i));
    s2[16 * 2048 + 87 - i] = static_cast<uint8_t>(total >> (8 * i));
  }
  WriteAll(second, s2);
}

uint32_t Le32At(const Bytes& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t{b[at + 3]} << 24;
}

}  // namespace dravo::test
