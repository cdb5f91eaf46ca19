// The generated 8.3 names of a directory's children: each name's group of
// one head and extension, the digits its members use, and the search that
// finds a free one.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <string_view>

#include "base/errors.h"
#include "tree/directory.h"

namespace dravo {

void DravoISONodeTree::EnsureIsoNames() {
  if (!iso_names_pending_) return;
  iso_names_pending_ = false;
  // Many children of one stem (file_0001.txt, file_0002.txt, ...) fill
  // group after group; the search for each starts where the last one
  // found room, past groups that are full.
  GroupSearches searches;
  for (DravoISONodeObject* child : children_)
    if (child->iso_name_[0] == '\0')
      MakeIsoName(child->name(), child->iso_name_, child->suffix_bitmap_, &searches);
}

namespace {

// Puts `text` into an 8.3 name buffer as "%s" would: up to 12 characters,
// ending at the first NUL, then a NUL.
void PutIsoName(char dest[13], std::string_view text) {
  const size_t n = strnlen(text.data(), std::min<size_t>(text.size(), 12));
  std::memcpy(dest, text.data(), n);
  dest[n] = '\0';
}

}  // namespace

int DravoISONodeTree::MakeIsoName(const std::string& long_name, char dest[13], SuffixBitmap& bitmap,
                                  GroupSearches* searches) {
  const std::string& l = long_name;
  // 1. Does the name fit 8.3 as it is?
  size_t brk = 0;
  bool fits = false;
  for (size_t i = 0;; ++i) {
    if (i >= l.size()) {
      fits = true;
      break;
    }
    if (l[i] == '.') {
      if (l.size() - i - 1 < 4) {  // the text ends within the next four
        fits = true;
        break;
      }
      brk = i;
      break;
    }
    if (i == 8) {
      brk = 8;
      break;
    }
  }
  if (fits) {
    PutIsoName(dest, l);
    return 0;
  }
  // 2. Extension: up to three characters after the first "." from the break.
  std::string_view ext;
  size_t dot = l.find('.', brk);
  if (dot != std::string::npos) ext = std::string_view(l).substr(dot + 1, 3);
  // 3. Stem and number part: the head is the first `stem` characters of
  // the name, "~" and the number (none at first), at most seven in all.
  size_t stem = std::min<size_t>(brk, 6);
  char number[16];
  size_t digits = 0;
  auto set_number = [&](uint32_t n) {
    digits = static_cast<size_t>(std::to_chars(number, number + sizeof number, n).ptr - number);
  };
  char head[32];
  auto make_head = [&] {
    std::memcpy(head, l.data(), stem);
    head[stem] = '~';
    std::memcpy(head + stem + 1, number, digits);
    return std::string_view(head, stem + 1 + digits);
  };
  uint32_t counter = 1;
  GroupSearch* search = nullptr;
  if (searches != nullptr) {
    search = &(*searches)[GroupKey(make_head(), ext)];
    if (search->counter != 1) {
      stem = search->stem;
      set_number(search->counter - 1);
      counter = search->counter;
    }
  }
  for (;;) {
    // 4. The group of this stem, number and extension, if any.
    const std::string_view group_head = make_head();
    const GroupName key = GroupKey(group_head, ext);
    auto group = name_groups_.find(key);
    int digit = -1;
    if (group == name_groups_.end()) {
      bitmap = SuffixBitmap::New(1);
      name_groups_.emplace(key, NameGroup{bitmap, 1});
      digit = 0;
    } else if (group->second.bitmap.bits() != 0x3FF) {
      for (digit = 0; group->second.bitmap.bits() & (1u << digit); ++digit) {
      }
      bitmap = group->second.bitmap;
      bitmap.Set(digit);
      ++group->second.members;
    }
    if (digit >= 0) {
      if (search != nullptr) *search = GroupSearch{stem, counter};
      char base[32];
      size_t n = group_head.size();
      std::memcpy(base, group_head.data(), n);
      base[n++] = static_cast<char>('0' + digit);
      if (!ext.empty()) {
        base[n++] = '.';
        std::memcpy(base + n, ext.data(), ext.size());
        n += ext.size();
      }
      PutIsoName(dest, std::string_view(base, n));
      return 1;
    }
    // 7. All ten digits taken: number the group and keep the base within
    // eight characters by giving up stem characters.
    set_number(counter++);
    if (stem == 6) stem = 5;
    while (stem + digits + 2 > 8 && stem > 0) --stem;
    if (stem + digits + 2 > 8) {
      // No eight-character base is left for this stem.
      bitmap = SuffixBitmap();
      PutIsoName(dest, make_head().substr(0, 8));
      return 1;
    }
  }
}

DravoISONodeTree::GroupName DravoISONodeTree::GroupKey(std::string_view head,
                                                       std::string_view ext) {
  GroupName key;
  const size_t size = head.size() + 1 + ext.size();
  // Longer than any generated name's group: a key no group has.
  if (size >= key.bytes.size()) {
    key.bytes.back() = static_cast<char>(0xFF);
    return key;
  }
  char* out = key.bytes.data();
  if (!head.empty()) std::memcpy(out, head.data(), head.size());
  out[head.size()] = '\x01';
  if (!ext.empty()) std::memcpy(out + head.size() + 1, ext.data(), ext.size());
  for (size_t at = 0; at < size; ++at)
    if (out[at] >= 'a' && out[at] <= 'z') out[at] = static_cast<char>(out[at] - 'a' + 'A');
  key.bytes.back() = static_cast<char>(size);
  return key;
}

DravoISONodeTree::GroupSearch& DravoISONodeTree::GroupSearches::operator[](const GroupName& key) {
  if (last == nullptr || !(key == last_key)) {
    last = &by_key[key];  // stays where it is while the map grows
    last_key = key;
  }
  return *last;
}

size_t DravoISONodeTree::GroupNameHash::operator()(const GroupName& key) const noexcept {
  uint64_t a, b;
  std::memcpy(&a, key.bytes.data(), 8);
  std::memcpy(&b, key.bytes.data() + 8, 8);
  uint64_t h = (a ^ std::rotl(b, 29)) * 0x9E3779B97F4A7C15u;
  return static_cast<size_t>(h ^ (h >> 32));
}

void DravoISONodeTree::LeaveGroup(const char* iso_name, const SuffixBitmap& bitmap) {
  if (bitmap.empty() || iso_name == nullptr || iso_name[0] == '\0') return;
  // The name is the group's head, one digit, then "." and the extension.
  const char* dot = std::strchr(iso_name, '.');
  const size_t base = dot ? static_cast<size_t>(dot - iso_name) : std::strlen(iso_name);
  if (base == 0) return;
  auto group = name_groups_.find(GroupKey(std::string_view(iso_name, base - 1),
                                          dot ? std::string_view(dot + 1) : std::string_view()));
  if (group == name_groups_.end() || !group->second.bitmap.SameAs(bitmap)) return;
  if (--group->second.members == 0) name_groups_.erase(group);
}

void DravoISONodeTree::ReleaseDigit(const char* iso_name, SuffixBitmap& bitmap) {
  if (bitmap.empty() || iso_name == nullptr || iso_name[0] == '\0') return;
  const char* dot = std::strchr(iso_name, '.');
  const char* last = dot ? dot - 1 : iso_name + std::strlen(iso_name) - 1;
  if (last >= iso_name && *last >= '0' && *last <= '9') bitmap.ClearBit(*last - '0');
}

}  // namespace dravo
