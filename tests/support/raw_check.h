// Decoder-side checks of raw CD sectors, written from ECMA-130 Annex A and
// B: syndromes of the P and Q codewords and the EDC from its factored
// generator polynomial.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dravo::test {

// Codewords of a 2352-byte sector whose syndromes are not zero.
int CountBadP(const uint8_t* sector);
int CountBadQ(const uint8_t* sector);
// The EDC computed bit by bit, least significant bit first.
uint32_t BitwiseEdc(const uint8_t* p, size_t n);

}  // namespace dravo::test
