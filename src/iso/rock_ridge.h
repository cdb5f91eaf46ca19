// Rock Ridge (RRIP 1.12, IEEE P1282) on the System Use Sharing Protocol
// (SUSP 1.12, IEEE P1281): the POSIX names, attributes, links and times an
// ISO 9660 directory record carries in its System Use field.
//
// Every field is read bounded: a field that runs past its area ends the
// area, continuation areas (CE) are followed a limited number of times and
// only while a byte budget lasts, and a field whose content is unsafe (a
// name with "/", NUL, "." or "..", a link longer than PATH_MAX) is dropped
// and noted in `problem`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dravo::iso {

// SL component flags (RRIP 4.1.3.1) and NM flags (4.1.4), read and written.
namespace rock_flag {
constexpr uint8_t kContinue = 0x01;
constexpr uint8_t kCurrent = 0x02;
constexpr uint8_t kParent = 0x04;
constexpr uint8_t kRoot = 0x08;
}  // namespace rock_flag

// SUSP 5.3 SP: the "SP" field at the start of the root "." record's
// System Use field, with its check bytes BE EF and the skip length.
inline constexpr size_t kSpLength = 7;
// RRIP 4.1.1 PX: 36 bytes in RRIP 1.10, 44 with the serial number (1.12).
inline constexpr size_t kPxLength10 = 36;
inline constexpr size_t kPxLength = 44;
// A symbolic link's target at most PATH_MAX (POSIX limits.h) bytes.
inline constexpr size_t kMaxLinkTarget = 4096;
// The longest target libisofs (xorriso and the tools built on it) reads:
// it refuses a whole image that holds a longer one.
inline constexpr size_t kLibisofsLinkTarget = 1023;
// NM: a name longer than NAME_MAX is not a name any POSIX system can create.
inline constexpr size_t kMaxRockName = 255;

// RRIP 4.1.6 TF: the times in the order of their flag bits.
enum RockTime : uint8_t {
  kTimeCreation = 0,
  kTimeModify = 1,
  kTimeAccess = 2,
  kTimeAttributes = 3,
  kTimeBackup = 4,
  kTimeExpiration = 5,
  kTimeEffective = 6,
  kTimeCount = 7,
};

// Which fields a record carried.
enum RockField : uint16_t {
  kFieldPx = 1,
  kFieldPn = 2,
  kFieldSl = 4,
  kFieldNm = 8,
  kFieldTf = 16,
  kFieldCl = 32,
  kFieldPl = 64,
  kFieldRe = 128,
};

// The POSIX side of an entry, as its Rock Ridge fields give it.
struct PosixAttributes {
  uint16_t fields = 0;     // RockField bits
  uint8_t time_flags = 0;  // bit n: times[n] present (TF)
  uint32_t mode = 0;       // st_mode: type and permission bits (PX)
  uint32_t nlink = 0;
  uint32_t uid = 0;
  uint32_t gid = 0;
  uint32_t serial = 0;  // st_ino (PX of RRIP 1.12)
  uint32_t dev_high = 0;
  uint32_t dev_low = 0;            // PN
  int64_t times[kTimeCount] = {};  // UTC seconds
  std::string link_target;         // SL, as a POSIX path

  bool Has(RockField f) const { return (fields & f) != 0; }
  bool HasTime(RockTime t) const { return (time_flags >> t) & 1; }
  bool operator==(const PosixAttributes&) const = default;
};

// What a record's System Use field holds, read.
struct RockRecord {
  PosixAttributes attributes;
  std::string name;                     // NM, whole
  uint32_t child_link = 0;              // CL: the relocated directory's extent
  uint32_t parent_link = 0;             // PL
  bool relocated = false;               // RE
  bool has_sp = false;                  // SP found at the area's start
  uint8_t sp_skip = 0;                  // its LEN_SKP
  std::vector<std::string> extensions;  // ER identifiers
  std::string problem;                  // why a field was dropped; empty when none
};

// Reads `length` bytes at `offset` of logical block `block` into `out`;
// false when they do not lie in the image.
using ContinuationReader = std::function<bool(uint32_t block, uint32_t offset, uint32_t length,
                                              std::vector<uint8_t>& out)>;

// Bounds of the continuation areas read for one record.
struct ContinuationLimits {
  uint32_t max_areas = 32;
  // Bytes of continuation areas still allowed for the whole image; each
  // area read is taken from it (shared areas count once per use), so a
  // hostile image cannot grow its tree beyond a multiple of its size.
  uint64_t* budget = nullptr;
};

// The offset of a record's System Use field (ECMA-119 9.1.13): after the
// identifier and its padding byte.
size_t SystemUseOffset(const uint8_t* record);

// What ReadRockRecord decodes: every field, or only what names and places
// an entry (NM, CL, PL, RE and the SUSP fields), the POSIX attributes (PX,
// PN, SL, TF) passed over.
enum class RockDecode { kAll, kNames };

// Reads the fields of the System Use area `area` (`size` bytes, after any
// SP skip) into `out`, following CE through `read` within `limits`.
void ReadRockRecord(const uint8_t* area, size_t size, const ContinuationReader& read,
                    ContinuationLimits limits, RockRecord* out,
                    RockDecode fields = RockDecode::kAll);

// The sectors (first, count) of the continuation areas the CE fields of one
// System Use area point to.
std::vector<std::pair<uint32_t, uint32_t>> ContinuationSectors(const uint8_t* area, size_t size);

// The Rock Ridge version an ER identifier names ("1.10" for RRIP_1991A,
// "1.12" for IEEE_P1282 and IEEE_1282), empty for another extension.
std::string RockRidgeVersion(const std::string& extension_id);

// ECMA-119 9.1.5 (7 bytes) and 8.4.26.1 (17 bytes) times as UTC seconds.
int64_t ShortTimeToSeconds(const uint8_t* p);
int64_t LongTimeToSeconds(const uint8_t* p);

}  // namespace dravo::iso

namespace dravo::iso {

// Writing: the fields of one ISO 9660 directory record (never a Joliet
// one), laid out into the record's System Use field and, when they do not
// fit there, into continuation areas (SUSP 5.1 CE) the caller places.

// RRIP 1.12's ER identifier; the PX fields written are the 44-byte ones
// that version defines.
inline constexpr char kRockExtensionId[] = "IEEE_P1282";
// A directory record is at most 255 bytes (its length is one byte).
inline constexpr size_t kMaxRecordBytes = 255;
// SUSP 5.1: a CE field.
inline constexpr size_t kCeLength = 28;

// What one record says of its entry.
struct RockWriteInput {
  PosixAttributes attributes;  // PX always; TF for its times; PN, SL by fields/mode
  // NM; empty for "." and "..". A view: the caller keeps the name alive
  // while the fields are encoded.
  std::string_view name;
  bool root_dot = false;     // the root's "." record: SP first, ER in it
  uint32_t child_link = 0;   // CL when attributes has kFieldCl
  uint32_t parent_link = 0;  // PL when attributes has kFieldPl
};

// The encoded fields of one record.
struct RockFields {
  std::vector<uint8_t> in_record;     // the System Use field (ends with CE when continued)
  std::vector<uint8_t> continuation;  // from the continuation start, areas and their gaps
};

// The System Use bytes a record with an identifier of `id_length` bytes has
// room for.
size_t RockRoom(size_t id_length);

// Encodes `in`: the fields that fit in `room` bytes stay in the record, the
// rest go to continuation areas starting at byte `ce_offset` of logical
// block `ce_block` and packed onward, an area never crossing a block (as
// readers such as Linux require). The sizes do not depend on `ce_block`, so
// a writer can measure with 0 and encode again once it has placed them.
RockFields EncodeRockFields(const RockWriteInput& in, size_t room, uint32_t ce_block,
                            uint32_t ce_offset);

// EncodeRockFields into the caller's buffers, its field buffers kept from
// one record to the next (a directory's records are encoded one by one).
class RockEncoder {
 public:
  // Writes the System Use field at `system_use` (room for `room` bytes)
  // and appends the continuation areas to `continuation` (the area start
  // at its end); returns the System Use bytes written.
  size_t Encode(const RockWriteInput& in, size_t room, uint32_t ce_block, uint32_t ce_offset,
                uint8_t* system_use, std::vector<uint8_t>& continuation);

 private:
  void Fields(const RockWriteInput& in);
  void End();
  void AddNm(std::string_view name);
  void AddSl(const std::string& target);
  void AddTf(const PosixAttributes& a);
  size_t Begin(size_t i) const { return i == 0 ? 0 : ends_[i - 1]; }
  std::pair<size_t, size_t> Fill(size_t i, size_t capacity) const;

  std::vector<uint8_t> fields_;
  std::vector<size_t> ends_;
  // The last time converted: the entries of a directory mostly share theirs.
  bool time_known_ = false;
  int64_t time_seconds_ = 0;
  uint8_t time_bytes_[7] = {};
};

// ECMA-119 9.1.5: seconds since 1970 UTC as a 7-byte time at offset 0,
// clamped to the years the form holds (1900-2155).
void SecondsToShortTime(int64_t seconds, uint8_t* p);

}  // namespace dravo::iso
