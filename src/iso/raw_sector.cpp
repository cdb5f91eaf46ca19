#include "iso/raw_sector.h"

#include <array>
#include <cstring>

namespace dravo {

namespace {

// GF(2^8) over x^8 + x^4 + x^3 + x^2 + 1.
uint8_t GfMul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  while (b) {
    if (b & 1) r ^= a;
    a = static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1D : 0));
    b >>= 1;
  }
  return r;
}

// An RSPC codeword of n data bytes v_i gets the parity bytes
//   p0 = sum v_i * (alpha^(n-i+1) + 1) / (alpha + 1),   p1 = p0 + sum v_i,
// which makes both syndromes zero. The products come from one table per
// position, so the bytes of a codeword are independent of each other.
template <int N>
struct ParityTable {
  uint8_t mul[N][256];
  ParityTable() {
    uint8_t alpha_pow[N + 2];
    alpha_pow[0] = 1;
    for (int k = 1; k < N + 2; ++k) alpha_pow[k] = GfMul(alpha_pow[k - 1], 2);
    // 1 / (alpha + 1)
    uint8_t inv = 1;
    for (int x = 1; x < 256; ++x)
      if (GfMul(static_cast<uint8_t>(x), 3) == 1) inv = static_cast<uint8_t>(x);
    for (int i = 0; i < N; ++i) {
      const uint8_t c = GfMul(static_cast<uint8_t>(alpha_pow[N - i + 1] ^ 1), inv);
      for (int v = 0; v < 256; ++v) mul[i][v] = GfMul(static_cast<uint8_t>(v), c);
    }
  }
};

struct Tables {
  // CRC of ECMA-130 Annex B, eight bytes at a time (slicing by eight).
  uint32_t edc[8][256];
  ParityTable<24> p;
  ParityTable<43> q;

  Tables() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t e = i;
      for (int k = 0; k < 8; ++k) e = (e >> 1) ^ ((e & 1) ? 0xD8018001u : 0);
      edc[0][i] = e;
    }
    for (uint32_t i = 0; i < 256; ++i)
      for (int t = 1; t < 8; ++t) edc[t][i] = (edc[t - 1][i] >> 8) ^ edc[0][edc[t - 1][i] & 0xFF];
  }
};

const Tables& T() {
  static const Tables tables;
  return tables;
}

// The P code (ECMA-130 Annex A): 43 columns of 24 words, column stride 43
// words, so position i of every codeword of both byte planes lies in the
// contiguous row of 86 bytes at src + 86 i. Rows are taken whole: the
// codewords' lookups are independent of each other.
void EccP(const ParityTable<24>& table, const uint8_t* src, uint8_t* dest) {
  uint8_t p0[86] = {}, sum[86] = {};
  for (int i = 0; i < 24; ++i) {
    const uint8_t* row = src + 86 * i;
    const uint8_t* mul = table.mul[i];
    for (int m = 0; m < 86; ++m) {
      p0[m] ^= mul[row[m]];
      sum[m] ^= row[m];
    }
  }
  for (int m = 0; m < 86; ++m) {
    dest[m] = p0[m];
    dest[m + 86] = p0[m] ^ sum[m];
  }
}

// The Q code: 26 diagonals of 43 words, stepping 44 words modulo 1118.
// Position i of diagonal k is the word at (43 k + 44 i) mod 1118, both of
// its bytes; a position is taken across all diagonals at once.
void EccQ(const ParityTable<43>& table, const uint8_t* src, uint8_t* dest) {
  uint8_t q0[52] = {}, sum[52] = {};
  for (int i = 0; i < 43; ++i) {
    const uint8_t* mul = table.mul[i];
    unsigned at = (88u * i) % 2236u;
    for (int k = 0; k < 26; ++k) {
      const uint8_t lo = src[at], hi = src[at + 1];
      q0[2 * k] ^= mul[lo];
      q0[2 * k + 1] ^= mul[hi];
      sum[2 * k] ^= lo;
      sum[2 * k + 1] ^= hi;
      at += 86;
      if (at >= 2236) at -= 2236;
    }
  }
  for (int m = 0; m < 52; ++m) {
    dest[m] = q0[m];
    dest[m + 52] = q0[m] ^ sum[m];
  }
}

uint8_t ToBcd(uint32_t v) {
  return static_cast<uint8_t>(((v / 10) << 4) | (v % 10));
}

}  // namespace

uint32_t ComputeEdc(uint32_t edc, const void* data, size_t length) {
  const auto& t = T().edc;
  const auto* p = static_cast<const uint8_t*>(data);
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    const uint32_t lo = edc ^ (uint32_t{p[i]} | uint32_t{p[i + 1]} << 8 | uint32_t{p[i + 2]} << 16 |
                               uint32_t{p[i + 3]} << 24);
    const uint32_t hi = uint32_t{p[i + 4]} | uint32_t{p[i + 5]} << 8 | uint32_t{p[i + 6]} << 16 |
                        uint32_t{p[i + 7]} << 24;
    edc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
          t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
  }
  for (; i < length; ++i) edc = (edc >> 8) ^ t[0][(edc ^ p[i]) & 0xFF];
  return edc;
}

uint32_t ComputeEdc(const void* data, size_t length) {
  return ComputeEdc(0, data, length);
}

// ECMA-130 Annex A: P is 43 columns of 24 words (column stride 43 words).
void ComputeEccP(uint8_t* header) {
  std::memset(header + 2064, 0, 172);
  EccP(T().p, header, header + 2064);
}

// ECMA-130 Annex A: Q is 26 diagonals of 43 words, stepping 44 words mod 1118.
void ComputeEccQ(uint8_t* header) {
  std::memset(header + 2236, 0, 104);
  EccQ(T().q, header, header + 2236);
}

void LbaToBcdMsf(uint32_t lba, uint8_t out[3]) {
  uint32_t frames = lba + kLeadInFrames;
  out[0] = ToBcd(frames / (75 * 60));
  out[1] = ToBcd(frames / 75 % 60);
  out[2] = ToBcd(frames % 75);
}

void SealRawSector(uint8_t raw[kRawSectorSize], uint32_t lba, RawMode mode) {
  if (mode == RawMode::kNone) return;
  raw[0] = raw[11] = 0;
  std::memset(raw + 1, 0xFF, 10);
  LbaToBcdMsf(lba, raw + kHeaderOffset);
  auto put_edc = [raw](size_t from, size_t to) {
    const uint32_t edc = ComputeEdc(raw + from, to - from);
    for (int i = 0; i < 4; ++i) raw[to + i] = static_cast<uint8_t>(edc >> (8 * i));
  };
  if (mode == RawMode::kMode1) {
    raw[15] = 1;
    put_edc(0, kMode1EdcOffset);
    std::memset(raw + kMode1EdcOffset + 4, 0, 8);
    ComputeEccP(raw + kHeaderOffset);
    ComputeEccQ(raw + kHeaderOffset);
    return;
  }
  raw[15] = 2;
  std::memcpy(raw + 20, raw + 16, 4);
  put_edc(16, kMode2Form1DataOffset + kUserDataSize);
  uint8_t header[4];
  std::memcpy(header, raw + kHeaderOffset, 4);
  std::memset(raw + kHeaderOffset, 0, 4);
  ComputeEccP(raw + kHeaderOffset);
  ComputeEccQ(raw + kHeaderOffset);
  std::memcpy(raw + kHeaderOffset, header, 4);
}

void MakeMode1Sector(uint8_t out[kRawSectorSize], uint32_t lba, const uint8_t user[kUserDataSize]) {
  std::memset(out, 0, kRawSectorSize);
  std::memset(out + 1, 0xFF, 10);
  LbaToBcdMsf(lba, out + kHeaderOffset);
  out[15] = 1;
  std::memcpy(out + kMode1DataOffset, user, kUserDataSize);
  uint32_t edc = ComputeEdc(out, kMode1EdcOffset);
  for (int i = 0; i < 4; ++i) out[kMode1EdcOffset + i] = static_cast<uint8_t>(edc >> (8 * i));
  ComputeEccP(out + kHeaderOffset);
  ComputeEccQ(out + kHeaderOffset);
}

}  // namespace dravo
