/*
 * Decodes the System Use fields of one ISO 9660 directory record into a RockRecord: POSIX
 * attributes, timestamps, link target, alternate name, device numbers, relocation links and
 * extension identifiers. ReadRockRecord passes the record's own area, and then each CE
 * continuation area, through ReadArea, which switches on each field's two-byte signature. State
 * that spans fields and areas lives in one Assembly: a link or name split over several fields, the
 * pending CE location and the stop flag. Continuations are bounded by an area count, a size cap
 * and an optional shared byte budget. ContinuationSectors lists only the sectors that CE fields
 * point at.
 */
#include "iso/rock_ridge.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <tuple>

#include "base/times.h"

#include "iso/iso9660.h"

namespace dravo::iso {

namespace {

// SUSP 4.1: every field starts with a two-byte signature, its length and
// its version.
constexpr size_t kFieldHead = 4;
// A continuation area larger than this is not one a writer makes.
constexpr uint32_t kMaxContinuationBytes = 65536;

using rock_flag::kContinue;
using rock_flag::kCurrent;
using rock_flag::kParent;
using rock_flag::kRoot;
// High bit of the TF flags byte: when set, timestamps use the 17-byte digit form instead of the
// 7-byte binary form.
constexpr uint8_t kTfLongForm = 0x80;

// Compares only the two signature bytes, so f needs just two readable bytes.
bool Is(const uint8_t* f, const char* sig) {
  return f[0] == sig[0] && f[1] == sig[1];
}

// A field's signature as one number, for a switch over the fields.
constexpr unsigned Signature(char a, char b) {
  // Example: 'S','P' gives 0x5350, so each two-letter signature becomes a distinct case label.
  return static_cast<unsigned>(static_cast<uint8_t>(a)) << 8 | static_cast<uint8_t>(b);
}

int64_t FieldsToSeconds(int64_t year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                        unsigned second, int8_t offset) {
  // Fields out of range (a zeroed time) are clamped rather than refused.
  month = month < 1 ? 1 : month > 12 ? 12 : month;
  // A zeroed time (month 0, day 0) becomes January 1 at 00:00:00 of its year instead of being
  // refused.
  day = day < 1 ? 1 : day > 31 ? 31 : day;
  hour = hour > 23 ? 23 : hour;
  minute = minute > 59 ? 59 : minute;
  second = second > 59 ? 59 : second;
  // ECMA-119 9.1.5: the offset from Greenwich in 15-minute steps, -48..52.
  const int quarter = offset >= -48 && offset <= 52 ? offset : 0;
  // The offset is subtracted to reach Greenwich time: an offset of 4 (one hour east) removes 4 *
  // 900 = 3600 seconds, and an offset outside -48..52 counts as 0.
  return DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second -
         int64_t{quarter} * 900;
}

// A byte that is not a digit counts as 0, so '1','9','x','5' reads as 1905.
unsigned Digits(const uint8_t* p, int n) {
  unsigned v = 0;
  for (int i = 0; i < n; ++i) v = v * 10 + (p[i] >= '0' && p[i] <= '9' ? p[i] - '0' : 0);
  return v;
}

// The parts of a record that span several fields (and areas).
struct Assembly {
  RockRecord* out;
  // Set while an SL field with the continue flag is pending, so the next SL field appends to the
  // same target instead of clearing it.
  bool link_open = false;
  bool link_joined = false;  // the last component continues into the next
  // After a target overflows, every later SL field of this record is ignored.
  bool link_refused = false;
  // After a name is refused, every later NM field of this record is ignored.
  bool name_refused = false;
  // Reset before each area, so only a CE field in the area just read leads to another area.
  bool have_ce = false;
  uint32_t ce_block = 0, ce_offset = 0, ce_length = 0;
  bool stop = false;
  bool names_only = false;
};

void ReadPx(const uint8_t* f, size_t len, PosixAttributes& a) {
  // The shorter PX form has no serial number; the serial is read only when the field is long
  // enough to hold it.
  if (len < kPxLength10) return;
  a.fields |= kFieldPx;
  a.mode = GetLe32(f + 4);
  a.nlink = GetLe32(f + 12);
  a.uid = GetLe32(f + 20);
  a.gid = GetLe32(f + 28);
  if (len >= kPxLength) a.serial = GetLe32(f + 36);
}

void ReadTf(const uint8_t* f, size_t len, PosixAttributes& a) {
  if (len < 5) return;
  const uint8_t flags = f[4];
  const size_t width = (flags & kTfLongForm) ? 17 : 7;
  size_t at = 5;
  a.fields |= kFieldTf;
  // The times are mostly one and the same (writers record the file's
  // modification time as all three): each is converted once.
  const uint8_t* last = nullptr;
  int64_t last_seconds = 0;
  // Bit t of the flags marks time t as present, and present times are packed in bit order, so at
  // advances only for set bits; a time that would run past the field ends the loop and keeps the
  // earlier ones.
  for (int t = 0; t < kTimeCount; ++t) {
    if (!((flags >> t) & 1)) continue;
    if (at + width > len) break;
    // Compared at a fixed width each, which the compiler does inline.
    const bool same = last != nullptr && (width == 7 ? std::memcmp(last, f + at, 7) == 0
                                                     : std::memcmp(last, f + at, 17) == 0);
    if (!same) {
      last = f + at;
      last_seconds = width == 7 ? ShortTimeToSeconds(last) : LongTimeToSeconds(last);
    }
    a.times[t] = last_seconds;
    a.time_flags = static_cast<uint8_t>(a.time_flags | (1u << t));
    at += width;
  }
}

void ReadSl(const uint8_t* f, size_t len, Assembly& s) {
  if (len < 5 || s.link_refused) return;
  std::string& target = s.out->attributes.link_target;
  // An SL field that does not continue an earlier one replaces any target already collected.
  if (!s.link_open) target.clear();
  s.link_open = true;
  s.out->attributes.fields |= kFieldSl;
  // Each component is a flags byte, a length byte, then that many bytes of text.
  for (size_t at = 5; at + 2 <= len;) {
    const uint8_t flags = f[at];
    const size_t n = f[at + 1];
    if (at + 2 + n > len) break;
    const char* text = reinterpret_cast<const char*>(f + at + 2);
    at += 2 + n;
    if (flags & kRoot) {
      target += '/';
    } else {
      // A separator goes between components unless the previous one carried the continue flag:
      // 'usr' then 'lib' give "usr/lib", 'ab' (continue) then 'cd' give "abcd", and a root
      // component followed by 'usr' gives "/usr".
      if (!s.link_joined && !target.empty() && target.back() != '/') target += '/';
      if (flags & kCurrent)
        target += '.';
      else if (flags & kParent)
        target += "..";
      else
        target.append(text, n);
    }
    s.link_joined = (flags & kContinue) != 0;
    // On overflow the partial target is dropped and SL is cleared from the fields, so the record
    // is not treated as a link.
    if (target.size() > kMaxLinkTarget) {
      s.link_refused = true;
      target.clear();
      s.out->attributes.fields &= static_cast<uint16_t>(~kFieldSl);
      s.out->problem = "symbolic link target longer than 4096 bytes";
      return;
    }
  }
  // f[4] holds the SL field's own flags; without continue, the next SL field starts a new target.
  if (!(f[4] & kContinue)) s.link_open = false;
}

void ReadNm(const uint8_t* f, size_t len, Assembly& s) {
  if (len < 5 || s.name_refused) return;
  const uint8_t flags = f[4];
  // An NM field marked current or parent refuses the name for the whole record.
  if (flags & (kCurrent | kParent)) {
    s.name_refused = true;
    s.out->problem = "Rock Ridge name \".\" or \"..\"";
    return;
  }
  // NM parts are appended, so a name split over fields or areas is joined, and the 255-byte limit
  // applies to the joined name.
  s.out->name.append(reinterpret_cast<const char*>(f + 5), len - 5);
  if (s.out->name.size() > kMaxRockName) {
    s.name_refused = true;
    s.out->problem = "Rock Ridge name longer than 255 bytes";
  }
}

void ReadEr(const uint8_t* f, size_t len, RockRecord& r) {
  if (len < 8) return;
  const size_t id_length = f[4];
  // The identifier length is the byte at f[4], and the identifier itself starts at f + 8.
  if (8 + id_length > len) return;
  r.extensions.emplace_back(reinterpret_cast<const char*>(f + 8), id_length);
}

// One area: its fields until its end, an ST field or a field that does not
// fit.
void ReadArea(const uint8_t* area, size_t size, bool first_area, Assembly& s) {
  RockRecord& r = *s.out;
  PosixAttributes& a = r.attributes;
  for (size_t pos = 0; pos + kFieldHead <= size;) {
    const uint8_t* f = area + pos;
    const size_t len = f[2];
    // A length below 4 would never advance pos, and a length past the area would read outside it,
    // so either one ends the area.
    if (len < kFieldHead || pos + len > size) return;
    // With names_only the attributes (PX, PN, SL, TF) are not wanted.
    switch (Signature(static_cast<char>(f[0]), static_cast<char>(f[1]))) {
      case Signature('S', 'P'):
        // SP is honoured only as the very first field of the first area.
        if (first_area && pos == 0 && len >= kSpLength && f[4] == 0xBE && f[5] == 0xEF) {
          r.has_sp = true;
          r.sp_skip = f[6];
        }
        break;
      case Signature('C', 'E'):
        // A later CE field in the same area replaces the location of an earlier one.
        if (len >= 28) {
          s.have_ce = true;
          s.ce_block = GetLe32(f + 4);
          s.ce_offset = GetLe32(f + 12);
          s.ce_length = GetLe32(f + 20);
        }
        break;
      case Signature('S', 'T'):
        // ST ends this area and, through stop, the whole record, so a CE field read earlier in the
        // area is not followed.
        s.stop = true;
        return;
      case Signature('E', 'R'):
        ReadEr(f, len, r);
        break;
      case Signature('P', 'X'):
        if (!s.names_only) ReadPx(f, len, a);
        break;
      case Signature('P', 'N'):
        if (!s.names_only && len >= 20) {
          a.fields |= kFieldPn;
          a.dev_high = GetLe32(f + 4);
          a.dev_low = GetLe32(f + 12);
        }
        break;
      case Signature('S', 'L'):
        if (!s.names_only) ReadSl(f, len, s);
        break;
      case Signature('N', 'M'):
        ReadNm(f, len, s);
        break;
      case Signature('T', 'F'):
        if (!s.names_only) ReadTf(f, len, a);
        break;
      case Signature('C', 'L'):
        if (len >= 12) {
          a.fields |= kFieldCl;
          r.child_link = GetLe32(f + 4);
        }
        break;
      case Signature('P', 'L'):
        if (len >= 12) {
          a.fields |= kFieldPl;
          r.parent_link = GetLe32(f + 4);
        }
        break;
      case Signature('R', 'E'):
        a.fields |= kFieldRe;
        r.relocated = true;
        break;
      default:
        break;
    }
    pos += len;
  }
}

// A name a directory can hold as one POSIX path component.
bool IsComponent(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

}  // namespace

// Adds one pad byte when the identifier length is even: a length of 1 gives kDrId + 1, and a
// length of 8 gives kDrId + 9.
size_t SystemUseOffset(const uint8_t* record) {
  const size_t id_length = record[kDrIdLength];
  return kDrId + id_length + ((id_length & 1) ? 0 : 1);
}

void ReadRockRecord(const uint8_t* area, size_t size, const ContinuationReader& read,
                    ContinuationLimits limits, RockRecord* out, RockDecode fields) {
  // The link, name and stop state in s carries across every area of this record.
  Assembly s{out};
  s.names_only = fields == RockDecode::kNames;
  std::vector<uint8_t> buffer;
  bool first = true;
  for (uint32_t areas = 0;; ++areas) {
    s.have_ce = false;
    ReadArea(area, size, first, s);
    first = false;
    if (s.stop || !s.have_ce) break;
    // The max_areas limit ends CE chains that lead back to an area already read.
    if (areas >= limits.max_areas) {
      out->problem = "too many continuation areas (a loop?)";
      break;
    }
    // The budget is shared through a pointer, so many records draw from one total; it is charged
    // before the read, even when the read then fails.
    if (s.ce_length > kMaxContinuationBytes || s.ce_offset >= kSectorBytes ||
        (limits.budget != nullptr && *limits.budget < s.ce_length)) {
      out->problem = "continuation area too large";
      break;
    }
    if (limits.budget != nullptr) *limits.budget -= s.ce_length;
    // A zero length, a missing reader or a failed read ends the chain, and everything decoded up
    // to that point is kept.
    if (s.ce_length == 0 || !read || !read(s.ce_block, s.ce_offset, s.ce_length, buffer)) {
      out->problem = "continuation area outside the image";
      break;
    }
    // area now points into buffer, which the next read reuses, so the buffer must stay alive until
    // the loop ends.
    area = buffer.data();
    size = buffer.size();
  }
  // A name that is not a single path component (empty parts, '.', '..', or one containing '/' or
  // NUL) is dropped, while an earlier, more specific problem text is kept.
  if (s.name_refused || (!out->name.empty() && !IsComponent(out->name))) {
    if (out->problem.empty()) out->problem = "unsafe Rock Ridge name";
    out->name.clear();
  }
  if (!out->name.empty()) out->attributes.fields |= kFieldNm;
  PosixAttributes& a = out->attributes;
  // Set-id bits and device types are kept as the image says; extraction
  // decides what of them it honours. A link without a target is plain data.
  if (a.Has(kFieldPx) && (a.mode & 0170000) == 0120000 && !a.Has(kFieldSl))
    a.mode = (a.mode & 07777) | 0100000;
}

std::vector<std::pair<uint32_t, uint32_t>> ContinuationSectors(const uint8_t* area, size_t size) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (size_t pos = 0; pos + kFieldHead <= size;) {
    const uint8_t* f = area + pos;
    const size_t len = f[2];
    if (len < kFieldHead || pos + len > size || Is(f, "ST")) break;
    if (Is(f, "CE") && len >= 28) {
      // Offset and length are summed in 64 bits, so values near 2^32 cannot wrap.
      const uint64_t end = uint64_t{GetLe32(f + 12)} + GetLe32(f + 20);
      out.emplace_back(GetLe32(f + 4), static_cast<uint32_t>(SectorsFor(end)));
    }
    pos += len;
  }
  return out;
}

std::string RockRidgeVersion(const std::string& id) {
  // Maps an ER identifier to a Rock Ridge version string; an unknown identifier gives an empty
  // string.
  if (id == "RRIP_1991A") return "1.10";
  if (id == "IEEE_P1282" || id == "IEEE_1282") return "1.12";
  return std::string();
}

int64_t ShortTimeToSeconds(const uint8_t* p) {
  // The year byte is added to 1900, so the short form covers the years 1900 to 2155.
  return FieldsToSeconds(1900 + p[0], p[1], p[2], p[3], p[4], p[5], static_cast<int8_t>(p[6]));
}

int64_t LongTimeToSeconds(const uint8_t* p) {
  // The long form is fourteen ASCII digits for year through seconds, then two digits at p + 14
  // that are not read, then the offset byte at p[16].
  return FieldsToSeconds(Digits(p, 4), Digits(p + 4, 2), Digits(p + 6, 2), Digits(p + 8, 2),
                         Digits(p + 10, 2), Digits(p + 12, 2), static_cast<int8_t>(p[16]));
}

}  // namespace dravo::iso
