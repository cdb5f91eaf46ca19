/*
 * Checks DescriptorChecksum, which puts byte i of n into lane (n-1-i) mod 4 of a 32-bit result;
 * with eight bytes, 1 + 255 leaves 0 in the top lane, and empty input gives 0.
 */
#include "iso/descriptor_checksum.h"

#include <gtest/gtest.h>

namespace dravo {
namespace {

TEST(DescriptorChecksum, ByteLanes) {
  const uint8_t four[] = {1, 2, 3, 4};
  EXPECT_EQ(DescriptorChecksum(four, 4), 0x01020304u);
  const uint8_t eight[] = {1, 2, 3, 4, 255, 1, 1, 1};
  EXPECT_EQ(DescriptorChecksum(eight, 8), 0x00030405u);
  const uint8_t three[] = {1, 2, 3};  // lane (n-1-i) mod 4
  EXPECT_EQ(DescriptorChecksum(three, 3), 0x00010203u);
  EXPECT_EQ(DescriptorChecksum(nullptr, 0), 0u);
}

}  // namespace
}  // namespace dravo
