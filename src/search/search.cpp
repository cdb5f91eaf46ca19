#include "search/search.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>
#include <vector>

#include "base/file_io.h"
#include "iso/iso9660.h"
#include "tree/directory.h"
#include "tree/entry.h"
#include "tree/image_context.h"
#include "tree/tree_lock.h"

namespace dravo {

namespace {

inline uint8_t Fold(uint8_t c) {
  return static_cast<uint8_t>(static_cast<unsigned>(c - 'A') < 26u ? c | 0x20 : c);
}

// True when the `n` bytes at `p` equal `folded` (lower case) with ASCII
// letters folded.
inline bool EqualFolded(const uint8_t* p, const std::string& folded) {
  for (size_t i = 0; i < folded.size(); ++i)
    if (Fold(p[i]) != static_cast<uint8_t>(folded[i])) return false;
  return true;
}

// Finds `folded` (lower case) in `data` without regard to ASCII letter
// case. Sixteen positions at a time: a position is a candidate when its
// first and last bytes, with bit 5 set, equal the text's first and last
// bytes with bit 5 set (true for either case of a letter, and now and then
// for other bytes); candidates are then compared in full. No copy of the
// data is folded.
bool ContainsFolded(const uint8_t* data, size_t size, const std::string& folded) {
  const size_t n = folded.size();
  if (size < n) return false;
  const size_t last = size - n;  // the last position a match can start at
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i bit5 = _mm_set1_epi8(0x20);
  const __m128i first = _mm_set1_epi8(static_cast<char>(folded.front() | 0x20));
  const __m128i final = _mm_set1_epi8(static_cast<char>(folded.back() | 0x20));
  for (; i + 16 <= last + 1; i += 16) {
    const __m128i a =
        _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i)), bit5);
    const __m128i b =
        _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + n - 1)), bit5);
    unsigned mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, final))));
    while (mask != 0) {
      const unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
      if (EqualFolded(data + i + bit, folded)) return true;
      mask &= mask - 1;
    }
  }
#endif
  for (; i <= last; ++i)
    if (EqualFolded(data + i, folded)) return true;
  return false;
}

// Image data is read 64 sectors at a time, local files 256 KiB at a time.
// A match across the border of two blocks is looked for in the text's
// length minus one bytes on either side of it.
constexpr uint32_t kImageBlockSectors = 64;
constexpr size_t kLocalBlockBytes = 262144;

// Scans the data block by block: `read(offset, want, out)` fills `out`
// with `want` bytes at `offset` of the file's data or fails.
template <class Read>
bool ScanBlocks(uint64_t length, size_t block, const std::string& needle,
                const std::atomic<uint8_t>* stop, Read read) {
  const size_t carry = needle.size() - 1;
  std::vector<uint8_t> raw;
  std::vector<uint8_t> border;  // the previous block's end, then this one's start
  for (uint64_t offset = 0; offset < length;) {
    if (stop && stop->load(std::memory_order_relaxed)) return false;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(block, length - offset));
    if (!read(offset, want, raw)) return false;
    if (!border.empty()) {
      border.insert(border.end(), raw.begin(),
                    raw.begin() + static_cast<std::ptrdiff_t>(std::min(carry, want)));
      if (ContainsFolded(border.data(), border.size(), needle)) return true;
    }
    if (ContainsFolded(raw.data(), want, needle)) return true;
    const size_t keep = std::min(carry, want);
    border.assign(raw.begin() + static_cast<std::ptrdiff_t>(want - keep),
                  raw.begin() + static_cast<std::ptrdiff_t>(want));
    offset += want;
  }
  return false;
}

bool LocalFileContains(const DravoISONodeObject& file, const std::string& needle,
                       const std::atomic<uint8_t>* stop) {
  const int fd = ::open(file.local_path().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool found = ScanBlocks(file.data_length(), kLocalBlockBytes, needle, stop,
                                [fd](uint64_t offset, size_t want, std::vector<uint8_t>& out) {
                                  out.resize(want);
                                  size_t done = 0;
                                  while (done < want) {
                                    const ssize_t n = ::pread(fd, out.data() + done, want - done,
                                                              static_cast<off_t>(offset + done));
                                    if (n < 0 && errno == EINTR) continue;
                                    if (n <= 0) return false;  // the file shrank or failed
                                    done += static_cast<size_t>(n);
                                  }
                                  return true;
                                });
  ::close(fd);
  return found;
}

bool ImageFileContains(const DravoISONodeObject& file, const std::string& needle,
                       const std::atomic<uint8_t>* stop) {
  ImageContext* image = file.context();
  if (image == nullptr) return false;
  constexpr size_t kBlockBytes = size_t{kImageBlockSectors} * 2048;
  if (const std::span<const uint8_t> held = file.embedded_data(); !held.empty()) {
    return ScanBlocks(held.size(), kBlockBytes, needle, stop,
                      [held](uint64_t offset, size_t want, std::vector<uint8_t>& out) {
                        out.assign(held.begin() + static_cast<std::ptrdiff_t>(offset),
                                   held.begin() + static_cast<std::ptrdiff_t>(offset + want));
                        return true;
                      });
  }
  FileSection single;
  const std::span<const FileSection> sections = file.ImageSections(single);
  if (sections.size() == 1 && sections[0].start != kZeroSection) {
    const uint32_t first = sections[0].start;
    return ScanBlocks(file.data_length(), kBlockBytes, needle, stop,
                      [image, first](uint64_t offset, size_t want, std::vector<uint8_t>& out) {
                        const auto sector = static_cast<uint32_t>(offset / 2048);
                        const auto count = static_cast<uint32_t>(iso::SectorsFor(want));
                        return image->ReadSectorsToBuffer(first + sector, count, out) == 0 &&
                               out.size() >= want;
                      });
  }
  // A file of several sections, anywhere in the image: a block may take
  // the end of one section and the start of the next. Every section but
  // the last is a whole number of sectors.
  std::vector<uint8_t> part;
  return ScanBlocks(
      file.data_length(), kBlockBytes, needle, stop,
      [image, sections, &part](uint64_t offset, size_t want, std::vector<uint8_t>& out) {
        out.resize(want);
        size_t done = 0;
        for (const FileSection& s : sections) {
          if (done == want) break;
          if (offset >= s.length) {
            offset -= s.length;
            continue;
          }
          const size_t n = static_cast<size_t>(std::min<uint64_t>(want - done, s.length - offset));
          if (s.start == kZeroSection) {  // unrecorded: zeros
            std::memset(out.data() + done, 0, n);
            done += n;
            offset = 0;
            continue;
          }
          const auto sector = static_cast<uint32_t>(offset / 2048);
          const auto count = static_cast<uint32_t>(iso::SectorsFor(n));
          if (image->ReadSectorsToBuffer(s.start + sector, count, part) != 0 || part.size() < n)
            return false;
          std::memcpy(out.data() + done, part.data(), n);
          done += n;
          offset = 0;
        }
        return done == want;
      });
}

}  // namespace

bool MatchName(std::string_view pattern, std::string_view name) {
  size_t p = 0, n = 0;
  size_t star_p = std::string_view::npos, star_n = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      if (p + 1 == pattern.size()) return true;
      star_p = ++p;
      star_n = n;
      continue;
    }
    if (p < pattern.size() && (pattern[p] == '?' || Fold(static_cast<uint8_t>(pattern[p])) ==
                                                        Fold(static_cast<uint8_t>(name[n])))) {
      ++p;
      ++n;
      continue;
    }
    if (star_p == std::string_view::npos) return false;
    p = star_p;
    n = ++star_n;
  }
  // The name is used up: what is left of the pattern must be stars only.
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

NamePattern::NamePattern(std::string_view pattern) : empty_(pattern.empty()) {
  std::string folded(pattern);
  for (char& c : folded) c = static_cast<char>(Fold(static_cast<uint8_t>(c)));
  const size_t first = folded.find('*');
  if (first == std::string::npos) {
    head_ = std::move(folded);
    return;
  }
  star_ = true;
  const size_t last = folded.rfind('*');
  head_ = folded.substr(0, first);
  tail_ = folded.substr(last + 1);
  for (size_t at = first + 1; at < last;) {
    const size_t star = folded.find('*', at);
    if (star > at) {
      Run run;
      run.bytes = folded.substr(at, star - at);
      run.first = run.bytes.find_first_not_of('?');
      run.wild = run.first == std::string::npos;
      run.first = run.wild ? 0 : run.first;
      run.last = run.wild ? 0 : run.bytes.find_last_not_of('?');
      middle_.push_back(std::move(run));
    }
    at = star + 1;
  }
}

inline bool NamePattern::RunAt(std::string_view name, size_t at, const std::string& run) {
  for (size_t i = 0; i < run.size(); ++i)
    if (run[i] != '?' && static_cast<uint8_t>(run[i]) != Fold(static_cast<uint8_t>(name[at + i])))
      return false;
  return true;
}

// Sixteen places at a time: a place is a candidate when the bytes at the
// run's first and last other than "?", with bit 5 set, equal the run's
// with bit 5 set (true for either case of a letter, now and then for
// other bytes); candidates are then compared in full.
size_t NamePattern::Find(std::string_view name, size_t at, size_t limit, const Run& run) {
  if (run.wild) return at;
  const auto* p = reinterpret_cast<const uint8_t*>(name.data());
#if defined(__SSE2__)
  const __m128i bit5 = _mm_set1_epi8(0x20);
  const __m128i first = _mm_set1_epi8(static_cast<char>(run.bytes[run.first] | 0x20));
  const __m128i last = _mm_set1_epi8(static_cast<char>(run.bytes[run.last] | 0x20));
  // The candidates among the sixteen places from `from`, those before
  // `at` left out. The loads end at most at limit + run.last < the name's
  // end.
  auto block = [&](size_t from) -> size_t {
    const __m128i a =
        _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + from + run.first)), bit5);
    const __m128i b =
        _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + from + run.last)), bit5);
    unsigned mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
    mask &= ~0u << (at - from);
    for (; mask != 0; mask &= mask - 1) {
      const size_t hit = from + static_cast<unsigned>(__builtin_ctz(mask));
      if (RunAt(name, hit, run.bytes)) return hit;
    }
    return SIZE_MAX;
  };
  if (limit >= 15) {
    for (; at + 15 <= limit; at += 16)
      if (const size_t hit = block(at); hit != SIZE_MAX) return hit;
    if (at > limit) return at;
    // The last places, in one block that ends at `limit`.
    const size_t hit = block(limit - 15);
    return hit != SIZE_MAX ? hit : limit + 1;
  }
#endif
  const auto want = static_cast<uint8_t>(run.bytes[run.first]);
  for (; at <= limit; ++at)
    if (Fold(p[at + run.first]) == want && RunAt(name, at, run.bytes)) return at;
  return at;
}

bool NamePattern::Matches(std::string_view name) const {
  if (!star_) return name.size() == head_.size() && RunAt(name, 0, head_);
  if (name.size() < head_.size() + tail_.size()) return false;
  if (!RunAt(name, 0, head_) || !RunAt(name, name.size() - tail_.size(), tail_)) return false;
  size_t at = head_.size();
  const size_t end = name.size() - tail_.size();
  for (const Run& run : middle_) {
    if (end - at < run.bytes.size()) return false;
    const size_t limit = end - run.bytes.size();  // the last place the run can start at
    at = Find(name, at, limit, run);
    if (at > limit) return false;
    at += run.bytes.size();
  }
  return true;
}

bool FileContainsText(const DravoISONodeObject& file, std::string_view text,
                      const std::atomic<uint8_t>* stop) {
  if (text.empty() || file.IsDirectory() || file.data_length() < text.size()) return false;
  std::string needle(text);
  for (char& c : needle) c = static_cast<char>(Fold(static_cast<uint8_t>(c)));
  return file.FromLocalFile() ? LocalFileContains(file, needle, stop)
                              : ImageFileContains(file, needle, stop);
}

UnixTime SearchTime(const DravoISONodeObject& entry) {
  return RecordTimeToFileTime(entry.record_time());
}

int SearchJob::Run(DravoISONodeTree& root, const SearchCriteria& criteria) {
  root_ = &root;
  criteria_ = criteria;
  return Run();
}

int SearchJob::Run() {
  matches_ = 0;
  result_code = 0;
  if (root_ == nullptr) return Finish(0);
  pattern_ = NamePattern(criteria_.name_pattern);
  if (ImageContext* image = root_->context(); image == nullptr) {
    SearchDirectory(*root_, criteria_);
  } else {
    TreeLock::Reader walk(image->tree_lock, &cancel_requested);
    if (!cancelled()) SearchDirectory(*root_, criteria_);
  }
  return Finish(0, cancelled() ? Outcome::kCancelled : Outcome::kDone);
}

bool PassesNameAndDate(const SearchCriteria& criteria, const NamePattern& pattern,
                       std::string_view name, const uint8_t record_time[6]) {
  if (criteria.before || criteria.after) {
    const UnixTime t = RecordTimeToFileTime(record_time);
    if (criteria.before && t > *criteria.before) return false;
    if (criteria.after && t < *criteria.after) return false;
  }
  return pattern.empty() || pattern.Matches(name);
}

bool SearchJob::Passes(const DravoISONodeObject& entry, const SearchCriteria& criteria) const {
  // SearchTime is the record time as the bounds compare it.
  if (!PassesNameAndDate(criteria, pattern_, entry.name(), entry.record_time())) return false;
  if (!criteria.find_text.empty() &&
      !FileContainsText(entry, criteria.find_text, &cancel_requested))
    return false;
  return true;
}

void SearchJob::SearchDirectory(DravoISONodeTree& dir, const SearchCriteria& criteria) {
  const std::string location = EntryPath(dir);
  SetStatus("Searching " + location + " ...");
  for (DravoISONodeObject* child : dir.children()) {
    if (cancelled()) return;
    if (!Passes(*child, criteria) || cancelled()) continue;
    ++matches_;
    if (on_match) on_match(*child, location);
  }
  if (!criteria.include_subfolders) return;
  for (DravoISONodeObject* child : dir.children()) {
    if (cancelled()) return;
    if (child->IsDirectory()) SearchDirectory(*static_cast<DravoISONodeTree*>(child), criteria);
  }
}

std::optional<UnixTime> ParseSearchDate(std::string_view text) {
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0;
  int used = 0;
  const std::string s(text);
  char sep = 0;
  if (std::sscanf(s.c_str(), "%4u-%2u-%2u%n", &year, &month, &day, &used) != 3) return std::nullopt;
  if (static_cast<size_t>(used) != s.size()) {
    int more = 0;
    if (std::sscanf(s.c_str() + used, "%c%2u:%2u%n", &sep, &hour, &minute, &more) != 3 ||
        (sep != 'T' && sep != ' ') || static_cast<size_t>(used + more) != s.size())
      return std::nullopt;
  }
  if (year < 1900 || year > 2155 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 ||
      minute > 59)
    return std::nullopt;
  const uint8_t fields[6] = {static_cast<uint8_t>(year - 1900), static_cast<uint8_t>(month),
                             static_cast<uint8_t>(day),         static_cast<uint8_t>(hour),
                             static_cast<uint8_t>(minute),      0};
  return RecordTimeToFileTime(fields);
}

}  // namespace dravo
