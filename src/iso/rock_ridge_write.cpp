// The Rock Ridge (SUSP/RRIP) fields a written record carries: laid out into
// the record's system use area and its continuation areas.
#include "iso/rock_ridge.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <tuple>

#include "base/times.h"

#include "iso/iso9660.h"

namespace dravo::iso {

namespace {

using rock_flag::kContinue;
using rock_flag::kCurrent;
using rock_flag::kParent;
using rock_flag::kRoot;

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kFieldVersion = 1;
constexpr size_t kMaxFieldBytes = 255;
constexpr size_t kNmHead = 5;
constexpr size_t kSlHead = 5;
constexpr size_t kComponentHead = 2;
constexpr uint32_t kTypeMask = 0170000;
constexpr uint32_t kTypeLink = 0120000;
constexpr uint32_t kTypeChar = 0020000;
constexpr uint32_t kTypeBlock = 0060000;

// RRIP 1.12 5.1: the ER field's descriptor and source texts.
constexpr char kRockDescriptor[] =
    "THE IEEE P1282 PROTOCOL PROVIDES SUPPORT FOR POSIX FILE SYSTEM SEMANTICS.";
constexpr char kRockSource[] =
    "PLEASE CONTACT THE IEEE STANDARDS DEPARTMENT, PISCATAWAY, NJ, USA FOR THE P1282 "
    "SPECIFICATION.";

// Appends a field of `length` bytes (zeros after its head) to `out`;
// returns where it starts.
uint8_t* Head(const char* sig, size_t length, Bytes& out) {
  const size_t at = out.size();
  out.resize(at + length, 0);
  uint8_t* f = out.data() + at;
  f[0] = static_cast<uint8_t>(sig[0]);
  f[1] = static_cast<uint8_t>(sig[1]);
  f[2] = static_cast<uint8_t>(length);
  f[3] = kFieldVersion;
  return f;
}

void Sp(Bytes& out) {
  uint8_t* f = Head("SP", kSpLength, out);
  f[4] = 0xBE;
  f[5] = 0xEF;
}

void Er(Bytes& out) {
  const size_t id = sizeof(kRockExtensionId) - 1;
  const size_t des = sizeof(kRockDescriptor) - 1;
  const size_t src = sizeof(kRockSource) - 1;
  uint8_t* f = Head("ER", 8 + id + des + src, out);
  f[4] = static_cast<uint8_t>(id);
  f[5] = static_cast<uint8_t>(des);
  f[6] = static_cast<uint8_t>(src);
  f[7] = 1;  // the extension's version
  std::memcpy(f + 8, kRockExtensionId, id);
  std::memcpy(f + 8 + id, kRockDescriptor, des);
  std::memcpy(f + 8 + id + des, kRockSource, src);
}

void Px(const PosixAttributes& a, Bytes& out) {
  uint8_t* f = Head("PX", kPxLength, out);
  PutBoth32(f + 4, a.mode);
  PutBoth32(f + 12, a.nlink);
  PutBoth32(f + 20, a.uid);
  PutBoth32(f + 28, a.gid);
  PutBoth32(f + 36, a.serial);
}

void Pn(const PosixAttributes& a, Bytes& out) {
  uint8_t* f = Head("PN", 20, out);
  PutBoth32(f + 4, a.dev_high);
  PutBoth32(f + 12, a.dev_low);
}

void Link(const char* sig, uint32_t block, Bytes& out) {
  PutBoth32(Head(sig, 12, out) + 4, block);
}

}  // namespace

void RockEncoder::AddTf(const PosixAttributes& a) {
  size_t count = 0;
  for (int t = 0; t < kTimeCount; ++t) count += a.HasTime(static_cast<RockTime>(t));
  uint8_t* f = Head("TF", 5 + 7 * count, fields_);
  f[4] = static_cast<uint8_t>(a.time_flags & 0x7F);  // the 7-byte form
  size_t at = 5;
  // The times are mostly one and the same, within a record and from one
  // record to the next: each is converted once.
  for (int t = 0; t < kTimeCount; ++t) {
    if (!a.HasTime(static_cast<RockTime>(t))) continue;
    if (!time_known_ || a.times[t] != time_seconds_) {
      SecondsToShortTime(a.times[t], time_bytes_);
      time_seconds_ = a.times[t];
      time_known_ = true;
    }
    std::memcpy(f + at, time_bytes_, 7);
    at += 7;
  }
}

// The fields of one record, one after the other in `fields_`, each ending
// at its entry of `ends_`.
void RockEncoder::End() {
  ends_.push_back(fields_.size());
}

// NM (RRIP 4.1.4): the name in as many fields as it needs, each but the
// last flagged CONTINUE.
void RockEncoder::AddNm(std::string_view name) {
  const size_t chunk = kMaxFieldBytes - kNmHead;
  for (size_t at = 0; at < name.size(); at += chunk) {
    const size_t n = std::min(chunk, name.size() - at);
    uint8_t* f = Head("NM", kNmHead + n, fields_);
    f[4] = at + n < name.size() ? kContinue : 0;
    std::memcpy(f + kNmHead, name.data() + at, n);
    End();
  }
}

// SL (RRIP 4.1.3): the target as component records (a leading "/" a ROOT
// component, "." and ".." CURRENT and PARENT, text longer than a field holds
// split with the component CONTINUE flag), packed into fields, each field
// but the last flagged CONTINUE.
void RockEncoder::AddSl(const std::string& target) {
  std::vector<Bytes> components;
  auto component = [&](uint8_t flags, const char* text, size_t n) {
    Bytes c{flags, static_cast<uint8_t>(n)};
    c.insert(c.end(), text, text + n);
    components.push_back(std::move(c));
  };
  size_t at = 0;
  if (!target.empty() && target[0] == '/') {
    component(kRoot, nullptr, 0);
    at = 1;
  }
  const size_t chunk = kMaxFieldBytes - kSlHead - kComponentHead;
  while (at < target.size()) {
    size_t end = target.find('/', at);
    if (end == std::string::npos) end = target.size();
    const std::string part = target.substr(at, end - at);
    at = end + 1;
    if (part.empty()) continue;  // "a//b" is "a/b"
    if (part == ".") {
      component(kCurrent, nullptr, 0);
    } else if (part == "..") {
      component(kParent, nullptr, 0);
    } else {
      for (size_t p = 0; p < part.size(); p += chunk) {
        const size_t n = std::min(chunk, part.size() - p);
        component(p + n < part.size() ? kContinue : 0, part.data() + p, n);
      }
    }
  }
  Bytes field;
  auto flush = [&](bool more) {
    field[2] = static_cast<uint8_t>(field.size());
    field[4] = more ? kContinue : 0;
    fields_.insert(fields_.end(), field.begin(), field.end());
    End();
    field.clear();
  };
  for (const Bytes& c : components) {
    if (!field.empty() && field.size() + c.size() > kMaxFieldBytes) flush(true);
    if (field.empty()) Head("SL", kSlHead, field);
    field.insert(field.end(), c.begin(), c.end());
  }
  if (!field.empty()) flush(false);
}

void RockEncoder::Fields(const RockWriteInput& in) {
  fields_.clear();
  ends_.clear();
  const PosixAttributes& a = in.attributes;
  if (in.root_dot) {
    Sp(fields_);
    End();
  }
  Px(a, fields_);
  End();
  if (a.time_flags != 0) {
    AddTf(a);
    End();
  }
  const uint32_t type = a.mode & kTypeMask;
  if (a.Has(kFieldPn) || type == kTypeChar || type == kTypeBlock) {
    Pn(a, fields_);
    End();
  }
  if (type == kTypeLink && !a.link_target.empty()) AddSl(a.link_target);
  AddNm(in.name);
  if (a.Has(kFieldCl)) {
    Link("CL", in.child_link, fields_);
    End();
  }
  if (a.Has(kFieldPl)) {
    Link("PL", in.parent_link, fields_);
    End();
  }
  if (a.Has(kFieldRe)) {
    Head("RE", 4, fields_);
    End();
  }
  if (in.root_dot) {
    Er(fields_);
    End();
  }
}

// Fields from `i` on while they fit in `capacity` bytes (keeping room for
// a CE when some remain): the first field left and the bytes taken.
std::pair<size_t, size_t> RockEncoder::Fill(size_t i, size_t capacity) const {
  size_t bytes = 0;
  for (; i < ends_.size(); ++i) {
    const bool more = i + 1 < ends_.size();
    const size_t size = ends_[i] - Begin(i);
    if (bytes + size + (more ? kCeLength : 0) > capacity) break;
    bytes += size;
  }
  return {i, bytes};
}

namespace {

void PutCe(uint8_t* at, uint32_t block, uint32_t offset, uint32_t length) {
  Bytes f;
  Head("CE", kCeLength, f);
  PutBoth32(&f[4], block);
  PutBoth32(&f[12], offset);
  PutBoth32(&f[20], length);
  std::memcpy(at, f.data(), kCeLength);
}

}  // namespace

size_t RockRoom(size_t id_length) {
  const size_t fixed = kDrId + id_length + ((id_length & 1) ? 0 : 1);
  if (fixed >= kMaxRecordBytes) return 0;
  // Records are of even length (ECMA-119 9.1.13): the last odd byte is pad.
  return (kMaxRecordBytes - 1 - fixed) & ~size_t{1};
}

size_t RockEncoder::Encode(const RockWriteInput& in, size_t room, uint32_t ce_block,
                           uint32_t ce_offset, uint8_t* system_use,
                           std::vector<uint8_t>& continuation) {
  Fields(in);
  auto [i, used] = Fill(0, room);
  std::memcpy(system_use, fields_.data(), used);
  if (i == ends_.size()) return used;
  if (used + kCeLength > room) return 0;  // not even a CE fits: the record carries none
  // Where the CE leading to the next area goes: in the record, then at the
  // end of each area but the last.
  uint8_t* ce_in_record = system_use + used;
  size_t ce_at = SIZE_MAX;
  used += kCeLength;
  const size_t base = continuation.size();
  const uint64_t start = uint64_t{ce_block} * kSectorBytes + ce_offset;
  uint64_t pos = start;
  while (i < ends_.size()) {
    const size_t first = Begin(i);
    size_t area = 0;
    std::tie(i, area) = Fill(i, kSectorBytes);
    const bool more = i < ends_.size();
    const size_t length = area + (more ? kCeLength : 0);
    if (pos % kSectorBytes + length > kSectorBytes) pos += kSectorBytes - pos % kSectorBytes;
    PutCe(ce_at == SIZE_MAX ? ce_in_record : continuation.data() + ce_at,
          static_cast<uint32_t>(pos / kSectorBytes), static_cast<uint32_t>(pos % kSectorBytes),
          static_cast<uint32_t>(length));
    continuation.resize(base + static_cast<size_t>(pos - start), 0);
    continuation.insert(continuation.end(), fields_.begin() + static_cast<ptrdiff_t>(first),
                        fields_.begin() + static_cast<ptrdiff_t>(first + area));
    ce_at = continuation.size();
    if (more) continuation.resize(ce_at + kCeLength, 0);
    pos += length;
  }
  return used;
}

RockFields EncodeRockFields(const RockWriteInput& in, size_t room, uint32_t ce_block,
                            uint32_t ce_offset) {
  RockEncoder encoder;
  RockFields out;
  uint8_t system_use[kMaxRecordBytes];
  const size_t used = encoder.Encode(in, room, ce_block, ce_offset, system_use, out.continuation);
  out.in_record.assign(system_use, system_use + used);
  return out;
}

void SecondsToShortTime(int64_t seconds, uint8_t* p) {
  FileTimeToRecordTime(seconds, p);
  p[6] = 0;  // UTC
}

}  // namespace dravo::iso
