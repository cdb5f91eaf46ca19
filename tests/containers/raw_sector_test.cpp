/*
 * Checks the raw-sector encoder against decoder-side code written apart from it: a bit-by-bit EDC
 * built from its two factor polynomials, and P and Q Reed-Solomon syndrome checks over the 16-bit
 * words from the header on. ComputeEdc, MakeMode1Sector and LbaToBcdMsf are compared with these
 * and with known addresses. A BIN is also round-tripped through the external bchunk tool.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "containers/raw_sector.h"
#include "support/fixtures.h"

namespace dravo {
namespace {

// ---- Decoder-side checks written from ECMA-130 Annex A and B -------------

uint8_t GfMul(uint8_t a, uint8_t b) {  // GF(2^8), x^8 + x^4 + x^3 + x^2 + 1
  // A shift-and-add multiply: each step doubles a and reduces by 0x1D when bit 7 falls off.
  uint8_t r = 0;
  while (b) {
    if (b & 1) r ^= a;
    a = static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1D : 0));
    b >>= 1;
  }
  return r;
}

uint8_t AlphaPow(int e) {
  uint8_t r = 1;
  while (e-- > 0) r = GfMul(r, 2);
  return r;
}

// Syndromes of one RSPC codeword: sum v_i and sum alpha^(n-1-i) v_i.
bool SyndromesZero(const std::vector<uint8_t>& v) {
  uint8_t s0 = 0, s1 = 0;
  // A codeword is valid only when both syndromes are zero; n is 26 for P and 45 for Q.
  const int n = static_cast<int>(v.size());
  for (int i = 0; i < n; ++i) {
    s0 ^= v[i];
    s1 ^= GfMul(AlphaPow(n - 1 - i), v[i]);
  }
  return s0 == 0 && s1 == 0;
}

// Byte `plane` of 16-bit word `w`, counting words from the header.
uint8_t Word(const uint8_t* header, int w, int plane) {
  // header points at sector byte 12. Plane 0 is the even byte of each word, and plane 1 the odd
  // byte.
  return header[2 * w + plane];
}

// Each of the 43 columns takes 26 words at a stride of 43, covering words 0 to 1117 per plane. The
// result counts the failing codewords, from 0 to 86.
int CountBadP(const uint8_t* sector) {
  const uint8_t* h = sector + 12;
  int bad = 0;
  for (int plane = 0; plane < 2; ++plane)
    for (int col = 0; col < 43; ++col) {
      std::vector<uint8_t> v;
      for (int i = 0; i < 26; ++i) v.push_back(Word(h, 43 * i + col, plane));
      bad += !SyndromesZero(v);
    }
  return bad;
}

// Each of the 26 diagonals takes 43 words, stepping by 44 modulo 1118, then its two Q parity
// words. The last of these, word 1169, ends the 2352-byte sector.
int CountBadQ(const uint8_t* sector) {
  const uint8_t* h = sector + 12;
  int bad = 0;
  for (int plane = 0; plane < 2; ++plane)
    for (int diag = 0; diag < 26; ++diag) {
      std::vector<uint8_t> v;
      for (int i = 0; i < 43; ++i) v.push_back(Word(h, (44 * i + 43 * diag) % 1118, plane));
      v.push_back(Word(h, 1118 + diag, plane));
      v.push_back(Word(h, 1144 + diag, plane));
      bad += !SyndromesZero(v);
    }
  return bad;
}

// CRC from the factored generator, bit by bit, least significant bit first.
uint32_t BitwiseEdc(const uint8_t* p, size_t n) {
  // Multiplies the two factors without carries, then reverses bits 0 to 31 (x^32 stays implicit)
  // for a least-significant-bit-first shift. The register starts at 0, and there is no final
  // inversion.
  uint64_t a = (1ULL << 16) | (1ULL << 15) | (1ULL << 2) | 1;
  uint64_t b = (1ULL << 16) | (1ULL << 2) | (1ULL << 1) | 1;
  uint64_t poly = 0;  // carry-less a * b
  for (int i = 0; i < 17; ++i)
    if (a >> i & 1) poly ^= b << i;
  uint32_t reflected = 0;
  for (int i = 0; i < 32; ++i)
    if (poly >> i & 1) reflected |= 1u << (31 - i);
  uint32_t crc = 0;
  for (size_t k = 0; k < n; ++k) {
    crc ^= p[k];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1) ? reflected : 0);
  }
  return crc;
}

TEST(Edc, MatchesTheFactoredPolynomial) {
  EXPECT_EQ(ComputeEdc(nullptr, 0), 0u);
  std::mt19937 rng(1);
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

// The address is counted 150 frames ahead, at 75 frames per second, in BCD. So 4350 + 150 = 4500
// frames is 01:00:00, and 449849 + 150 = 449999 is 99:59:74.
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
  // A missing bchunk fails the test rather than skipping it. The whole ISO, system area included,
  // must come back.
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
