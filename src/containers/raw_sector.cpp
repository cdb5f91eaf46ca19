#include "containers/raw_sector.h"

#include <array>
#include <cstring>

namespace dravo {

namespace {

struct Tables {
  std::array<uint32_t, 256> edc{};
  // GF(2^8) over x^8+x^4+x^3+x^2+1: f[i] = i*alpha, b[i ^ f[i]] = i, so that
  // b[] divides by (alpha + 1).
  std::array<uint8_t, 256> ecc_f{};
  std::array<uint8_t, 256> ecc_b{};

  Tables() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t j = (i << 1) ^ ((i & 0x80) ? 0x11D : 0);
      ecc_f[i] = static_cast<uint8_t>(j);
      ecc_b[i ^ j] = static_cast<uint8_t>(i);
      uint32_t e = i;
      for (int k = 0; k < 8; ++k) e = (e >> 1) ^ ((e & 1) ? 0xD8018001u : 0);
      edc[i] = e;
    }
  }
};

const Tables& T() {
  static const Tables tables;
  return tables;
}

// One RSPC code over the 2-byte words starting at `src`. Each of
// `major_count` codewords (both byte planes interleaved) gathers
// `minor_count` bytes stepping `minor_inc` bytes modulo the block, and gets
// two parity bytes written at dest[major] and dest[major + major_count].
void EccBlock(const uint8_t* src, uint32_t major_count, uint32_t minor_count, uint32_t major_mult,
              uint32_t minor_inc, uint8_t* dest) {
  const Tables& t = T();
  const uint32_t size = major_count * minor_count;
  for (uint32_t major = 0; major < major_count; ++major) {
    uint32_t index = (major >> 1) * major_mult + (major & 1);
    uint8_t a = 0;
    uint8_t b = 0;
    for (uint32_t minor = 0; minor < minor_count; ++minor) {
      uint8_t v = src[index];
      index += minor_inc;
      if (index >= size) index -= size;
      a ^= v;
      b ^= v;
      a = t.ecc_f[a];
    }
    a = t.ecc_b[t.ecc_f[a] ^ b];
    dest[major] = a;
    dest[major + major_count] = a ^ b;
  }
}

uint8_t ToBcd(uint32_t v) {
  return static_cast<uint8_t>(((v / 10) << 4) | (v % 10));
}

}  // namespace

uint32_t ComputeEdc(uint32_t edc, const void* data, size_t length) {
  const auto& table = T().edc;
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < length; ++i) edc = (edc >> 8) ^ table[(edc ^ p[i]) & 0xFF];
  return edc;
}

uint32_t ComputeEdc(const void* data, size_t length) {
  return ComputeEdc(0, data, length);
}

// ECMA-130 Annex A: P is 43 columns of 24 words (column stride 43 words).
void ComputeEccP(uint8_t* header) {
  std::memset(header + 2064, 0, 172);
  EccBlock(header, 86, 24, 2, 86, header + 2064);
}

// ECMA-130 Annex A: Q is 26 diagonals of 43 words, stepping 44 words mod 1118.
void ComputeEccQ(uint8_t* header) {
  std::memset(header + 2236, 0, 104);
  EccBlock(header, 52, 43, 86, 88, header + 2236);
}

void LbaToBcdMsf(uint32_t lba, uint8_t out[3]) {
  uint32_t frames = lba + kLeadInFrames;
  out[0] = ToBcd(frames / (75 * 60));
  out[1] = ToBcd(frames / 75 % 60);
  out[2] = ToBcd(frames % 75);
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
