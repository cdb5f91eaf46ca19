#include "support/raw_check.h"

#include <vector>

namespace dravo::test {

namespace {

uint8_t GfMul(uint8_t a, uint8_t b) {  // GF(2^8), x^8 + x^4 + x^3 + x^2 + 1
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
  const int n = static_cast<int>(v.size());
  for (int i = 0; i < n; ++i) {
    s0 ^= v[i];
    s1 ^= GfMul(AlphaPow(n - 1 - i), v[i]);
  }
  return s0 == 0 && s1 == 0;
}

// Byte `plane` of 16-bit word `w`, counting words from the header.
uint8_t Word(const uint8_t* header, int w, int plane) {
  return header[2 * w + plane];
}

}  // namespace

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

}  // namespace dravo::test
