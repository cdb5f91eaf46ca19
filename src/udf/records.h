// ECMA-167 / OSTA UDF record layouts read from sectors: descriptor tags
// (checksum and CRC), extent and allocation descriptors, entity
// identifiers, timestamps and CS0 names. Nothing here trusts a length it
// reads: every field is taken from a span whose size is checked first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace dravo::udf {

inline constexpr uint32_t kBlockBytes = 2048;

// Reads one 2048-byte sector into `out`; false when it is not in the image
// or cannot be read.
using SectorReader = std::function<bool(uint32_t sector, uint8_t* out)>;

// What went wrong, by value: empty `reason` is success.
struct Result {
  std::string reason;
  bool ok() const { return reason.empty(); }
  static Result Fail(std::string why) { return Result{std::move(why)}; }
};

// Descriptor tag identifiers (ECMA-167 3/7.2.1 and 4/7.2.1).
enum TagId : uint16_t {
  kTagPrimaryVolume = 1,
  kTagAnchor = 2,
  kTagVolumePointer = 3,
  kTagImplementationUse = 4,
  kTagPartition = 5,
  kTagLogicalVolume = 6,
  kTagUnallocatedSpace = 7,
  kTagTerminating = 8,
  kTagIntegrity = 9,
  kTagFileSet = 256,
  kTagFileIdentifier = 257,
  kTagAllocationExtent = 258,
  kTagIndirectEntry = 259,
  kTagTerminalEntry = 260,
  kTagFileEntry = 261,
  kTagExtendedFileEntry = 266,
};

inline uint16_t Le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
inline uint64_t Le64(const uint8_t* p) {
  return Le32(p) | uint64_t{Le32(p + 4)} << 32;
}

// CRC-ITU-T (x^16 + x^12 + x^5 + 1, initial 0) as descriptor tags use it.
uint16_t Crc16(const uint8_t* data, size_t length);

struct Tag {
  uint16_t id = 0;
  uint16_t version = 0;
  uint16_t serial = 0;
  uint16_t crc_length = 0;
  uint32_t location = 0;
};

// The tag at the front of `data` (`size` bytes available). Fails when the
// checksum is wrong, when the CRC is wrong or covers more than `size`
// bytes, or, with `location`, when the tag says it was recorded elsewhere.
Result ReadTag(const uint8_t* data, size_t size, Tag* tag,
               std::optional<uint32_t> location = std::nullopt);
// The tag checksum byte (the sum of bytes 0-3 and 5-15).
uint8_t TagChecksum(const uint8_t* tag);

// extent_ad (ECMA-167 3/7.1).
struct ExtentAd {
  uint32_t length = 0;
  uint32_t location = 0;
};
inline ExtentAd ReadExtentAd(const uint8_t* p) {
  return {Le32(p), Le32(p + 4)};
}

// What an allocation descriptor's extent holds (the top two bits of its
// length, ECMA-167 4/14.14.1.1).
enum class ExtentKind : uint8_t {
  kRecorded = 0,
  kAllocated = 1,    // allocated, not recorded: reads as zeros
  kUnallocated = 2,  // neither: reads as zeros
  kNextExtent = 3,   // the next extent of allocation descriptors
};

// short_ad, long_ad and ext_ad in one form.
struct Allocation {
  ExtentKind kind = ExtentKind::kRecorded;
  uint32_t length = 0;  // bytes (30 bits)
  uint32_t block = 0;   // logical block in `partition`
  uint16_t partition = 0;
};
Allocation ReadShortAd(const uint8_t* p, uint16_t partition);
Allocation ReadLongAd(const uint8_t* p);
Allocation ReadExtAd(const uint8_t* p);
inline constexpr size_t kShortAdBytes = 8;
inline constexpr size_t kLongAdBytes = 16;
inline constexpr size_t kExtAdBytes = 20;

// regid (ECMA-167 1/7.4): the identifier without its trailing NULs and
// spaces, and its eight suffix bytes.
struct EntityId {
  std::string identifier;
  uint8_t suffix[8] = {};
};
EntityId ReadEntityId(const uint8_t* p);

// timestamp (ECMA-167 1/7.3).
struct Timestamp {
  int16_t year = 0;
  uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
  uint8_t centiseconds = 0, hundreds_of_microseconds = 0, microseconds = 0;
  // Minutes east of UTC; nullopt when the recording left it unspecified.
  std::optional<int16_t> zone_minutes;
  // Seconds since 1970-01-01 UTC (the zone applied when there is one).
  int64_t UnixSeconds() const;
};
Timestamp ReadTimestamp(const uint8_t* p);

// OSTA CS0 characters as UTF-8: compression 8 (and 254) is one byte a
// character, 16 (and 255) big-endian UTF-16. nullopt for any other
// compression or an odd 16-bit length.
std::optional<std::string> Cs0ToUtf8(const uint8_t* p, size_t length);
// A dstring field of `width` bytes (its last byte is the used length).
std::optional<std::string> DstringToUtf8(const uint8_t* p, size_t width);

// ECMA-167 4/14.9.5 permissions as a POSIX mode's 0777 bits.
uint32_t PermissionsToMode(uint32_t permissions);
// The setuid, setgid and sticky flags of an ICB tag (ECMA-167 4/14.6.8)
// as a POSIX mode's 07000 bits, and back.
uint32_t IcbFlagsToMode(uint16_t flags);
uint16_t ModeToIcbFlags(uint32_t mode);

}  // namespace dravo::udf
