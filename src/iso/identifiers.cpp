#include "iso/identifiers.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory_resource>
#include <string_view>
#include <unordered_set>

#include "base/text.h"

namespace dravo {

namespace {

char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// True when `id` is `name` in upper case.
bool IsUpperOf(std::string_view id, std::string_view name) {
  if (id.size() != name.size()) return false;
  for (size_t k = 0; k < id.size(); ++k)
    if (id[k] != Upper(name[k])) return false;
  return true;
}

// ECMA-119 7.4.1 d-characters (A-Z, 0-9, "_"), the "." separator of a file
// identifier (7.5.1) and the "~" of generated 8.3 names, of `id` in upper
// case, into `out`; every other character (blanks, punctuation, control
// characters, anything beyond ASCII) becomes one "_". A UTF-8 sequence
// counts as one character, and so does the start of one cut short by the
// 8.3 name's stem.
void PutUpperDCharacters(std::string_view id, std::string& out) {
  out.resize(id.size());  // never longer than `id`
  char* o = out.data();
  size_t n = 0;
  bool in_sequence = false;
  for (char ch : id) {
    const auto c = static_cast<unsigned char>(Upper(ch));
    if (c >= 0x80) {
      if ((c & 0xC0) != 0x80 || !in_sequence) o[n++] = '_';
      in_sequence = true;
      continue;
    }
    in_sequence = false;
    const bool kept =
        (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '~';
    o[n++] = kept ? static_cast<char>(c) : '_';
  }
  out.resize(n);
}

// A Joliet name's stem is cut in UTF-8 bytes: never inside a character.
std::string CutStem(const std::string& stem, size_t bytes) {
  size_t end = std::min(bytes, stem.size());
  while (end > 0 && end < stem.size() && (static_cast<unsigned char>(stem[end]) & 0xC0) == 0x80)
    --end;
  return stem.substr(0, end);
}

// stem + "~N" + extension within `max_total` characters (8.3: stem at most
// 8, extension at most 3).
std::string Tagged(const std::string& id, unsigned n, size_t max_stem, size_t max_total) {
  size_t dot = id.rfind('.');
  std::string stem = dot == std::string::npos ? id : id.substr(0, dot);
  std::string ext = dot == std::string::npos ? std::string() : id.substr(dot);
  std::string tag(1, '~');
  tag += std::to_string(n);
  size_t room = max_stem;
  if (ext.size() + room > max_total) room = max_total > ext.size() ? max_total - ext.size() : 1;
  if (stem.size() + tag.size() > room)
    stem = CutStem(stem, room > tag.size() ? room - tag.size() : 1);
  return stem + tag + ext;
}

// A set of the identifiers given so far in one directory, its nodes taken
// from one block freed all at once.
class TakenIds {
 public:
  explicit TakenIds(size_t count) : set_(&pool_) { set_.reserve(count); }
  bool Insert(std::string_view id) { return set_.insert(id).second; }
  bool Has(std::string_view id) const { return set_.count(id) != 0; }

 private:
  std::pmr::monotonic_buffer_resource pool_;
  std::pmr::unordered_set<std::string_view> set_;
};

// A hash of an identifier's bytes, eight at a time.
uint64_t HashId(std::string_view id) {
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15u;
  uint64_t h = id.size() * kMul;
  size_t i = 0;
  for (uint64_t w; i + 8 <= id.size(); i += 8) {
    std::memcpy(&w, id.data() + i, 8);
    h = (std::rotl(h, 23) ^ w) * kMul;
  }
  if (i < id.size()) {
    uint64_t w = 0;
    std::memcpy(&w, id.data() + i, id.size() - i);
    h = (std::rotl(h, 23) ^ w) * kMul;
  }
  return h ^ (h >> 31);
}

// True when no two of `ids` (those not empty with `skip_empty`) are equal:
// then each keeps what it proposes, with no set built. An open-addressed
// table of hashes; ids are compared only when their hashes are equal.
bool AllDistinct(const std::vector<std::string>& ids, bool skip_empty) {
  // Not known to be distinct: the callers then make each unique in turn.
  if (ids.size() >= UINT32_MAX) return false;
  size_t slots = 16;
  while (slots < 2 * ids.size()) slots *= 2;
  struct Slot {
    uint32_t hash;   // the upper half of the id's hash
    uint32_t index;  // one past the id's index; 0 for an empty slot
  };
  std::vector<Slot> table(slots, Slot{0, 0});
  for (size_t i = 0; i < ids.size(); ++i) {
    if (skip_empty && ids[i].empty()) continue;
    const uint64_t hash = HashId(ids[i]);
    const auto high = static_cast<uint32_t>(hash >> 32);
    for (size_t s = (hash >> 7) & (slots - 1);; s = (s + 1) & (slots - 1)) {
      Slot& slot = table[s];
      if (slot.index == 0) {
        slot = Slot{high, static_cast<uint32_t>(i + 1)};
        break;
      }
      if (slot.hash == high && ids[slot.index - 1] == ids[i]) return false;
    }
  }
  return true;
}

// `name` as UCS-2 big-endian bytes into `out`, as AnsiToUcs2Be makes them,
// with room for `extra` bytes more. Names of ASCII characters only (most
// are) are widened in place.
void PutUcs2Be(std::string_view name, std::string& out, size_t extra) {
  const size_t n = name.size();
  if (n <= kMaxTextLength) {
    out.reserve(2 * n + extra);
    out.resize(2 * n);
    char* d = out.data();
    const char* s = name.data();
    size_t i = 0;
    for (; i < n && static_cast<unsigned char>(s[i]) < 0x80; ++i) {
      d[2 * i] = '\0';
      d[2 * i + 1] = s[i];
    }
    if (i == n) return;
  }
  out = AnsiToUcs2Be(name);
  out.reserve(out.size() + extra);
}

}  // namespace

std::vector<std::string> UniqueIsoIdentifiers(const std::vector<std::string_view>& proposed,
                                              const std::vector<std::string_view>& names,
                                              bool long_names) {
  const size_t count = proposed.size();
  const size_t max_stem = long_names ? 31 : 8;
  const size_t max_total = long_names ? 31 : 12;
  std::vector<std::string> ids(count);
  std::vector<bool> own(count);
  for (size_t i = 0; i < count; ++i) {
    PutUpperDCharacters(proposed[i], ids[i]);
    own[i] = IsUpperOf(ids[i], names[i]);
  }
  if (AllDistinct(ids, true)) return ids;
  // The identifiers given so far, seen in `ids` (which keeps its strings
  // in place: an entry changes only while its identifier is not taken).
  TakenIds taken(count);
  std::vector<bool> done(count, false);
  // Names that are their own identifier first, then the generated ones.
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t i = 0; i < count; ++i) {
      if (done[i] || own[i] != (pass == 0) || ids[i].empty()) continue;
      if (!taken.Insert(ids[i])) {
        std::string base = ids[i];
        for (unsigned n = 1; !taken.Insert(ids[i] = Tagged(base, n, max_stem, max_total));) ++n;
      }
      done[i] = true;
    }
  }
  return ids;
}

std::vector<std::string> UniqueJolietIdentifiers(const std::vector<std::string_view>& names) {
  // 33 + 2 * 110 + 1 bytes is the longest record that fits 255.
  constexpr size_t kMaxUnits = 110;
  const std::string version = AnsiToUcs2Be(";1");
  std::vector<std::string> ids(names.size());
  std::vector<bool> versioned(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    // A name holding ";" gets the version ";1" after it: readers drop a
    // last ";" and digits as the version, and then keep the whole name.
    const std::string_view name = names[i];
    versioned[i] = name.find(';') != std::string_view::npos;
    const size_t max_units = versioned[i] ? kMaxUnits - 2 : kMaxUnits;
    std::string& key = ids[i];
    PutUcs2Be(name, key, versioned[i] ? version.size() : 0);
    if (key.size() > 2 * max_units) {
      // Keep an extension of up to 16 units; cut the stem.
      size_t dot = name.rfind('.');
      std::string ext =
          dot != std::string_view::npos ? AnsiToUcs2Be(name.substr(dot)) : std::string();
      if (ext.size() > 32) ext.clear();
      key.resize(2 * max_units - ext.size());
      // Never end on half a surrogate pair.
      const auto last = static_cast<unsigned char>(key[key.size() - 2]);
      if (last >= 0xD8 && last <= 0xDB) key.resize(key.size() - 2);
      key += ext;
    }
  }
  if (!AllDistinct(ids, false)) {
    // Each name in turn: the set holds the part before any version, made in
    // its place in `ids`, where the version is appended without moving it.
    TakenIds taken(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
      const size_t max_units = versioned[i] ? kMaxUnits - 2 : kMaxUnits;
      std::string& key = ids[i];
      key.reserve(key.size() + version.size());
      if (taken.Insert(key)) continue;
      // A tag before the extension, counting until the name is free.
      const std::string plain = Ucs2BeToAnsi(key);
      for (unsigned n = 1;; ++n) {
        std::string tagged = AnsiToUcs2Be(Tagged(plain, n, SIZE_MAX / 4, max_units));
        if (tagged.size() > 2 * max_units) tagged.resize(2 * max_units);
        if (!taken.Has(tagged)) {
          key = std::move(tagged);
          key.reserve(key.size() + version.size());
          taken.Insert(key);
          break;
        }
      }
    }
  }
  for (size_t i = 0; i < names.size(); ++i)
    if (versioned[i]) ids[i] += version;
  return ids;
}

}  // namespace dravo
