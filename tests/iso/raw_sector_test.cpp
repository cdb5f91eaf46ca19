/*
 * Checks the 2352-byte Mode 1 raw sector against independent references. The EDC is compared with
 * a bitwise reference, the layout is checked byte by byte, and P and Q parity are counted by the
 * CountBad helpers. LBA to BCD MSF conversion is checked against typed addresses. Finally a whole
 * image goes through bchunk, which must extract exactly the ISO that was wrapped.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "iso/raw_sector.h"
#include "support/fixtures.h"
#include "support/raw_check.h"

namespace dravo {
namespace {

using test::BitwiseEdc;
using test::CountBadP;
using test::CountBadQ;

TEST(Edc, MatchesTheFactoredPolynomial) {
  // An empty span yields an EDC of 0.
  EXPECT_EQ(ComputeEdc(nullptr, 0), 0u);
  std::mt19937 rng(1);
  // 2064 bytes is the 12-byte sync, the 4-byte header and 2048 user bytes, the span the Mode 1 EDC
  // covers.
  std::vector<uint8_t> data(2064);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  EXPECT_EQ(ComputeEdc(data.data(), data.size()), BitwiseEdc(data.data(), data.size()));
  // Incremental use gives the same result.
  EXPECT_EQ(ComputeEdc(ComputeEdc(data.data(), 1000), data.data() + 1000, 1064),
            ComputeEdc(data.data(), data.size()));
}

TEST(Mode1Sector, LayoutAndParityCheckOut) {
  std::mt19937 rng(7);
  for (uint32_t lba : {0u, 16u, 75u, 4499u, 333000u}) {
    SCOPED_TRACE(lba);
    std::vector<uint8_t> user(kUserDataSize);
    for (auto& b : user) b = static_cast<uint8_t>(rng());
    uint8_t s[kRawSectorSize];
    MakeMode1Sector(s, lba, user.data());
    const uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    EXPECT_EQ(std::memcmp(s, sync, 12), 0);
    EXPECT_EQ(s[15], 1);
    EXPECT_EQ(std::memcmp(s + 16, user.data(), kUserDataSize), 0);
    // The EDC is stored little-endian. The top byte is widened to uint32 before the shift so that
    // it never shifts into an int's sign bit.
    uint32_t edc = s[2064] | s[2065] << 8 | s[2066] << 16 | static_cast<uint32_t>(s[2067]) << 24;
    EXPECT_EQ(edc, BitwiseEdc(s, 2064));
    for (int i = 2068; i < 2076; ++i) EXPECT_EQ(s[i], 0);
    EXPECT_EQ(CountBadP(s), 0);
    EXPECT_EQ(CountBadQ(s), 0);
    // A single damaged byte is seen by both codes.
    s[100] ^= 0x40;
    EXPECT_GT(CountBadP(s), 0);
    EXPECT_GT(CountBadQ(s), 0);
  }
}

// Addresses start 150 frames (2 seconds) in, at 75 frames a second. LBA 4350 + 150 = 4500 frames =
// 1:00:00, and 449849 + 150 = 449999 = 99 min 59 s 74 frames, each part written as BCD.
TEST(Mode1Sector, BcdAddresses) {
  struct Case {
    uint32_t lba;
    uint8_t m, s, f;
  } cases[] = {{0, 0x00, 0x02, 0x00},  {16, 0x00, 0x02, 0x16},   {74, 0x00, 0x02, 0x74},
               {75, 0x00, 0x03, 0x00}, {4350, 0x01, 0x00, 0x00}, {449849, 0x99, 0x59, 0x74}};
  for (const Case& c : cases) {
    uint8_t msf[3];
    LbaToBcdMsf(c.lba, msf);
    EXPECT_EQ(msf[0], c.m) << c.lba;
    EXPECT_EQ(msf[1], c.s) << c.lba;
    EXPECT_EQ(msf[2], c.f) << c.lba;
  }
}

TEST(Mode1Sector, BchunkReadsOurBinBackToTheSameIso) {
  ASSERT_TRUE(test::HaveTool("bchunk")) << "bchunk is not installed";
  test::TempDir dir;
  const std::string iso_path = test::MakeSampleIso(dir);
  test::Bytes iso = test::ReadAll(iso_path);
  test::WriteAll(dir / "img.bin", test::MakeRawImage(iso, test::RawMode::kMode1));
  test::WriteText(dir / "img.cue",
                  "FILE \"img.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n");
  ASSERT_EQ(
      test::Run("cd " + test::Quote(dir.path()) + " && bchunk img.bin img.cue out >/dev/null"), 0);
  EXPECT_EQ(test::ReadAll(dir / "out01.iso"), iso);
}

}  // namespace
}  // namespace dravo
