/*
 * Decodes the on-disc records the UDF reader builds on. ReadTag is the gate every descriptor
 * passes through: a byte checksum and a table-driven CRC are verified, and the CRC span is bounded
 * by the bytes available, before any field is trusted. The other functions are pure conversions
 * with no shared state beyond the constant CRC table: allocation descriptors become kind, length
 * and location; timestamps, entity identifiers and CS0 or dstring names become plain values; and
 * ICB flags and permissions become POSIX mode bits.
 */
#include "udf/records.h"

#include <string>

namespace dravo::udf {

namespace {

// The CRC of each byte value, a byte at a time: listing a volume checks a
// tag on every file entry and file identifier.
struct CrcTable {
  uint16_t entry[256];
  // Constant-initialized, so the table exists before any caller runs. Each entry pushes its byte
  // through eight MSB-first shift steps with the polynomial the header names.
  constexpr CrcTable() : entry() {
    for (unsigned byte = 0; byte < 256; ++byte) {
      uint16_t crc = static_cast<uint16_t>(byte << 8);
      for (int bit = 0; bit < 8; ++bit)
        crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
      entry[byte] = crc;
    }
  }
};
constexpr CrcTable kCrcTable;

}  // namespace

uint16_t Crc16(const uint8_t* data, size_t length) {
  uint16_t crc = 0;
  for (size_t i = 0; i < length; ++i)
    crc = static_cast<uint16_t>(crc << 8 ^ kCrcTable.entry[(crc >> 8 ^ data[i]) & 0xFF]);
  return crc;
}

uint8_t TagChecksum(const uint8_t* tag) {
  unsigned sum = 0;
  for (int i = 0; i < 16; ++i)
    if (i != 4) sum += tag[i];
  return static_cast<uint8_t>(sum);
}

Result ReadTag(const uint8_t* data, size_t size, Tag* tag, std::optional<uint32_t> location) {
  if (size < 16) return Result::Fail("descriptor tag cut short");
  if (TagChecksum(data) != data[4]) return Result::Fail("descriptor tag checksum is wrong");
  Tag t;
  t.id = Le16(data);
  t.version = Le16(data + 2);
  t.serial = Le16(data + 6);
  t.crc_length = Le16(data + 10);
  t.location = Le32(data + 12);
  // Checking against the bytes after the 16-byte tag keeps Crc16 inside the buffer. A 2048-byte
  // sector allows a crc_length of up to 2032.
  if (size_t{t.crc_length} > size - 16) return Result::Fail("descriptor CRC covers past its end");
  if (Crc16(data + 16, t.crc_length) != Le16(data + 8))
    return Result::Fail("descriptor CRC is wrong");
  if (location && t.location != *location)
    return Result::Fail("descriptor recorded at block " + std::to_string(*location) +
                        " says it belongs at " + std::to_string(t.location));
  *tag = t;
  return {};
}

Allocation ReadShortAd(const uint8_t* p, uint16_t partition) {
  const uint32_t length = Le32(p);
  // The top two bits of the length word are the kind and the low 30 bits the byte length:
  // 0x80000800 gives kUnallocated with 2048 bytes. A short_ad has no partition field, so the
  // caller's is used.
  return {static_cast<ExtentKind>(length >> 30), length & 0x3FFFFFFF, Le32(p + 4), partition};
}

Allocation ReadLongAd(const uint8_t* p) {
  const uint32_t length = Le32(p);
  return {static_cast<ExtentKind>(length >> 30), length & 0x3FFFFFFF, Le32(p + 4), Le16(p + 8)};
}

Allocation ReadExtAd(const uint8_t* p) {
  const uint32_t length = Le32(p);
  return {static_cast<ExtentKind>(length >> 30), length & 0x3FFFFFFF, Le32(p + 12), Le16(p + 16)};
}

EntityId ReadEntityId(const uint8_t* p) {
  EntityId id;
  // Byte 0 is skipped. The identifier is the next 23 bytes, trimmed of trailing NULs and spaces,
  // and the suffix is bytes 24 to 31.
  id.identifier.assign(reinterpret_cast<const char*>(p + 1), 23);
  while (!id.identifier.empty() && (id.identifier.back() == '\0' || id.identifier.back() == ' '))
    id.identifier.pop_back();
  for (int i = 0; i < 8; ++i) id.suffix[i] = p[24 + i];
  return id;
}

Timestamp ReadTimestamp(const uint8_t* p) {
  Timestamp t;
  const uint16_t type_and_zone = Le16(p);
  int zone = type_and_zone & 0x0FFF;
  // The zone is a 12-bit two's complement value: 0xFC4 has bit 11 set and becomes -60. It is kept
  // only when the type nibble is 1 and the value lies within a day either way.
  if (zone & 0x0800) zone -= 0x1000;
  if ((type_and_zone >> 12) == 1 && zone >= -1440 && zone <= 1440)
    t.zone_minutes = static_cast<int16_t>(zone);
  t.year = static_cast<int16_t>(Le16(p + 2));
  t.month = p[4];
  t.day = p[5];
  t.hour = p[6];
  t.minute = p[7];
  t.second = p[8];
  t.centiseconds = p[9];
  t.hundreds_of_microseconds = p[10];
  t.microseconds = p[11];
  return t;
}

int64_t Timestamp::UnixSeconds() const {
  // Days from the civil date (proleptic Gregorian), months out of range
  // clamped so that a hostile field gives some time, never undefined maths.
  const int m = month < 1 ? 1 : month > 12 ? 12 : month;
  // Counting years from March puts the leap day last. For 1970-01-01: y = 1969, era = 4, yoe =
  // 369, doy = 306, doe = 135080, and days = 584388 + 135080 - 719468 = 0.
  int64_t y = year - (m <= 2 ? 1 : 0);
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + (day < 1 ? 1 : day) - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t days = era * 146097 + doe - 719468;
  int64_t seconds = days * 86400 + int64_t{hour} * 3600 + int64_t{minute} * 60 + second;
  // A zone of +60 minutes subtracts 3600 seconds. With no zone, the fields are counted as they
  // stand.
  if (zone_minutes) seconds -= int64_t{*zone_minutes} * 60;
  return seconds;
}

namespace {

void AppendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::optional<std::string> Cs0ToUtf8(const uint8_t* p, size_t length) {
  std::string out;
  if (length == 0) return out;
  const uint8_t compression = p[0];
  if (compression == 8 || compression == 254) {
    for (size_t i = 1; i < length; ++i) AppendUtf8(out, p[i]);
    return out;
  }
  if (compression != 16 && compression != 255) return std::nullopt;
  if ((length - 1) % 2 != 0) return std::nullopt;
  for (size_t i = 1; i + 1 < length; i += 2) {
    uint32_t c = uint32_t{p[i]} << 8 | p[i + 1];
    // A high surrogate followed by a low one combines: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
    // 0x1F600, and both units are consumed. A high surrogate followed by anything else becomes
    // U+FFFD, and the next unit is decoded on its own.
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < length) {
      const uint32_t low = uint32_t{p[i + 2]} << 8 | p[i + 3];
      if (low >= 0xDC00 && low < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      } else {
        c = 0xFFFD;
      }
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;  // a lone surrogate
    }
    AppendUtf8(out, c);
  }
  return out;
}

std::optional<std::string> DstringToUtf8(const uint8_t* p, size_t width) {
  if (width == 0) return std::string();
  // The last byte counts the used bytes from the start, compression byte included. With width 32
  // and p[31] = 6, the first six bytes are decoded. A count reaching into the length byte itself
  // is refused.
  const size_t used = p[width - 1];
  if (used == 0) return std::string();
  if (used > width - 1) return std::nullopt;
  return Cs0ToUtf8(p, used);
}

uint32_t IcbFlagsToMode(uint16_t flags) {
  return (flags & 0x40 ? 04000u : 0u) | (flags & 0x80 ? 02000u : 0u) |
         (flags & 0x100 ? 01000u : 0u);
}

uint16_t ModeToIcbFlags(uint32_t mode) {
  return static_cast<uint16_t>((mode & 04000 ? 0x40 : 0) | (mode & 02000 ? 0x80 : 0) |
                               (mode & 01000 ? 0x100 : 0));
}

uint32_t PermissionsToMode(uint32_t permissions) {
  // Each three-bit group is kept and the bits between them are dropped: owner from bits 10-12,
  // group from bits 5-7, other from bits 0-2. For example, 7 << 10 | 5 << 5 | 5 = 7333 gives 0755.
  return (permissions & 7) | ((permissions >> 5) & 7) << 3 | ((permissions >> 10) & 7) << 6;
}

}  // namespace dravo::udf
