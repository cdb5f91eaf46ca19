#include "iso/identifiers.h"

#include <algorithm>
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
// case; every other character (blanks, punctuation, control characters,
// anything beyond ASCII) becomes one "_". A UTF-8 sequence counts as one
// character, and so does the start of one cut short by the 8.3 name's stem.
std::string UpperDCharacters(std::string_view id) {
  std::string out;
  out.reserve(id.size());
  bool in_sequence = false;
  for (char ch : id) {
    const auto c = static_cast<unsigned char>(Upper(ch));
    if (c >= 0x80) {
      if ((c & 0xC0) != 0x80 || !in_sequence) out += '_';
      in_sequence = true;
      continue;
    }
    in_sequence = false;
    const bool kept =
        (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '~';
    out += kept ? static_cast<char>(c) : '_';
  }
  return out;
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

// True when no two of `ids` (those not empty with `skip_empty`) are equal:
// then each keeps what it proposes, with no set built.
bool AllDistinct(const std::vector<std::string>& ids, bool skip_empty) {
  std::vector<std::string_view> sorted;
  sorted.reserve(ids.size());
  for (const std::string& id : ids)
    if (!skip_empty || !id.empty()) sorted.push_back(id);
  std::sort(sorted.begin(), sorted.end());
  return std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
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
    ids[i] = UpperDCharacters(proposed[i]);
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
    key = AnsiToUcs2Be(name);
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
