// The UDF record readers on hand-made bytes: tags, CS0 names, timestamps,
// allocation descriptors and permissions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "udf/records.h"

namespace dravo::udf {
namespace {

// A descriptor of `size` bytes with a good tag: id, CRC over the rest,
// checksum, recorded at `location`.
std::vector<uint8_t> Descriptor(uint16_t id, uint32_t location, size_t size = 64) {
  std::vector<uint8_t> d(size, 0);
  for (size_t i = 16; i < size; ++i) d[i] = static_cast<uint8_t>(i * 7);
  d[0] = static_cast<uint8_t>(id);
  d[1] = static_cast<uint8_t>(id >> 8);
  d[2] = 2;
  const auto crc_length = static_cast<uint16_t>(size - 16);
  const uint16_t crc = Crc16(d.data() + 16, crc_length);
  d[8] = static_cast<uint8_t>(crc);
  d[9] = static_cast<uint8_t>(crc >> 8);
  d[10] = static_cast<uint8_t>(crc_length);
  d[11] = static_cast<uint8_t>(crc_length >> 8);
  for (int i = 0; i < 4; ++i) d[12 + i] = static_cast<uint8_t>(location >> (8 * i));
  d[4] = TagChecksum(d.data());
  return d;
}

TEST(UdfRecords, CrcIsCrcItu) {
  // The check value of CRC-16/XMODEM (CRC-ITU-T, initial 0) is 0x31C3.
  const char* text = "123456789";
  EXPECT_EQ(Crc16(reinterpret_cast<const uint8_t*>(text), 9), 0x31C3);
  EXPECT_EQ(Crc16(nullptr, 0), 0);
}

TEST(UdfRecords, TagChecks) {
  std::vector<uint8_t> d = Descriptor(kTagFileEntry, 77);
  Tag tag;
  ASSERT_TRUE(ReadTag(d.data(), d.size(), &tag, 77).ok());
  EXPECT_EQ(tag.id, kTagFileEntry);
  EXPECT_EQ(tag.location, 77u);
  // Recorded somewhere else than it says.
  EXPECT_FALSE(ReadTag(d.data(), d.size(), &tag, 78).ok());
  // The CRC covers more than what was read.
  EXPECT_FALSE(ReadTag(d.data(), d.size() - 1, &tag).ok());
  EXPECT_FALSE(ReadTag(d.data(), 15, &tag).ok());
  struct Case {
    size_t byte;
    const char* what;
  } cases[] = {{4, "checksum byte"}, {0, "tag id under the checksum"}, {40, "body under the CRC"}};
  for (const Case& c : cases) {
    std::vector<uint8_t> bad = d;
    bad[c.byte] ^= 0x10;
    EXPECT_FALSE(ReadTag(bad.data(), bad.size(), &tag).ok()) << c.what;
  }
}

TEST(UdfRecords, Cs0Names) {
  struct Case {
    std::vector<uint8_t> bytes;
    std::optional<std::string> utf8;
  } cases[] = {
      {{8, 'a', 'b', 'c'}, "abc"},
      {{8, 0xE9}, "\xC3\xA9"},  // Latin-1 é
      {{16, 0x00, 'A', 0x04, 0x16}, "A\xD0\x96"},
      {{16, 0xD8, 0x3D, 0xDE, 0x00}, "\xF0\x9F\x98\x80"},  // a surrogate pair
      {{16, 0xDE, 0x00}, "\xEF\xBF\xBD"},                  // a lone low surrogate
      {{254, 'x'}, "x"},
      {{255, 0x00, 'y'}, "y"},
      {{16, 0x00}, std::nullopt},  // odd 16-bit length
      {{7, 'a'}, std::nullopt},    // no such compression
      {{}, std::string()},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Cs0ToUtf8(c.bytes.data(), c.bytes.size()), c.utf8)
        << "first byte " << (c.bytes.empty() ? -1 : c.bytes[0]);

  uint8_t field[8] = {8, 'L', 'A', 'B', 0, 0, 0, 4};
  EXPECT_EQ(DstringToUtf8(field, sizeof field), "LAB");
  field[7] = 8;  // longer than the field's room
  EXPECT_EQ(DstringToUtf8(field, sizeof field), std::nullopt);
}

TEST(UdfRecords, TimestampsAndModes) {
  // 2024-02-29 12:34:56 at UTC+01:00 (type 1, zone +60 minutes).
  const uint8_t bytes[12] = {60, 0x10, 0xE8, 0x07, 2, 29, 12, 34, 56, 0, 0, 0};
  const Timestamp t = ReadTimestamp(bytes);
  ASSERT_TRUE(t.zone_minutes);
  EXPECT_EQ(*t.zone_minutes, 60);
  EXPECT_EQ(t.UnixSeconds(), 1709210096 - 3600);
  // Zone -2047 (0x801): unspecified.
  const uint8_t unzoned[12] = {0x01, 0x18, 0xB2, 0x07, 1, 1, 0, 0, 0, 0, 0, 0};
  EXPECT_FALSE(ReadTimestamp(unzoned).zone_minutes);
  EXPECT_EQ(ReadTimestamp(unzoned).UnixSeconds(), 0);
  // Fields out of range still give a time.
  const uint8_t wild[12] = {0, 0x10, 0xFF, 0xFF, 200, 99, 99, 99, 99, 0, 0, 0};
  (void)ReadTimestamp(wild).UnixSeconds();

  // Owner read/write/execute, group read/execute, other read; the
  // change-attribute and delete bits are not modes.
  const uint32_t permissions = (7u << 10) | (5u << 5) | 4u | (3u << 13) | (1u << 3);
  EXPECT_EQ(PermissionsToMode(permissions), 0754u);
}

TEST(UdfRecords, AllocationDescriptors) {
  const uint8_t short_ad[8] = {0x00, 0x08, 0x00, 0x40, 5, 0, 0, 0};
  Allocation a = ReadShortAd(short_ad, 3);
  EXPECT_EQ(a.kind, ExtentKind::kAllocated);
  EXPECT_EQ(a.length, 2048u);
  EXPECT_EQ(a.block, 5u);
  EXPECT_EQ(a.partition, 3);
  const uint8_t long_ad[16] = {0x10, 0, 0, 0xC0, 9, 0, 0, 0, 1, 0};
  a = ReadLongAd(long_ad);
  EXPECT_EQ(a.kind, ExtentKind::kNextExtent);
  EXPECT_EQ(a.length, 16u);
  EXPECT_EQ(a.block, 9u);
  EXPECT_EQ(a.partition, 1);
}

}  // namespace
}  // namespace dravo::udf
