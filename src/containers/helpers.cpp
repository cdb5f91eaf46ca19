/*
 * Provides stateless helpers: a private temporary folder and its recursive removal, the writer's
 * timestamp, UTF-8 and big-endian UCS-2 conversion for Joliet names, six-byte record times and the
 * descriptor checksum. Folder names come from a 100-ns clock that is stepped on each collision,
 * and removal reaches entries through directory descriptors. The two text converters share one
 * decoder and one encoder, and both stop at kMaxTextLength units or bytes without splitting a
 * character. The time conversions rest on a days-from-civil pair used in both directions, with
 * clamping at every edge.
 */
#include "containers/helpers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace dravo {

namespace {

// An unset or empty TMPDIR falls back to /tmp. Trailing slashes are dropped, except a lone "/", so
// the joined path has a single separator.
std::string TempRoot() {
  const char* env = std::getenv("TMPDIR");
  std::string root = (env != nullptr && *env != '\0') ? env : "/tmp";
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

// 100-ns intervals since 1601-01-01 UTC, the clock the folder names count in.
uint64_t NowFileTime() {
  using namespace std::chrono;
  auto ticks = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
  return static_cast<uint64_t>(ticks) + 116444736000000000ULL;
}

}  // namespace

UnixTime WriterNow() {
  // The whole variable must be a base-10 count: "12abc", "-5" and values out of range for long
  // long (errno ERANGE) all fall back to the clock.
  const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
  if (epoch != nullptr && *epoch != '\0') {
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(epoch, &end, 10);
    if (errno == 0 && *end == '\0' && value >= 0) return static_cast<UnixTime>(value);
  }
  return static_cast<UnixTime>(std::time(nullptr));
}

std::string MakeTempFolder() {
  const std::string root = TempRoot();
  uint64_t stamp = NowFileTime();
  // Each attempt adds one tick to the stamp, so a collision tries the next name. Any mkdir error
  // other than EEXIST ends the loop with an empty result.
  for (int attempt = 0; attempt < 10; ++attempt, ++stamp) {
    char name[32];
    // The 64-bit stamp is printed as two 32-bit halves, giving 16 hex digits.
    std::snprintf(name, sizeof name, "DravoISO_%08X%08X", static_cast<unsigned>(stamp >> 32),
                  static_cast<unsigned>(stamp & 0xFFFFFFFFu));
    std::string path = root + "/" + name;
    if (::mkdir(path.c_str(), 0700) == 0) return path;
    if (errno != EEXIST) break;
  }
  return std::string();
}

namespace {

// Empties the directory open as dir_fd (which it closes). Entries are reached
// relative to their parent's descriptor, so a link swapped in on the way is
// removed, not followed.
void EmptyDirectory(int dir_fd) {
  // On success dir owns dir_fd, and the closedir at the end closes it; on failure it is closed
  // here so the descriptor does not outlive the call.
  DIR* dir = ::fdopendir(dir_fd);
  if (dir == nullptr) {
    ::close(dir_fd);
    return;
  }
  // Names are collected before anything is removed, so unlinking does not change the directory
  // stream while it is being read.
  std::vector<std::string> names;
  while (dirent* e = ::readdir(dir)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  for (const std::string& name : names) {
    struct stat st;
    // With AT_SYMLINK_NOFOLLOW a link to a directory is seen as a link and removed with plain
    // unlinkat. An entry that has vanished meanwhile is skipped.
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      // A read-only folder must be made writable before its entries go.
      if ((st.st_mode & S_IRWXU) != S_IRWXU)
        ::fchmodat(dir_fd, name.c_str(), st.st_mode | S_IRWXU, 0);
      // The recursive call takes ownership of child. If the open fails, the folder is not emptied,
      // and the rmdir below fails unless it was already empty.
      int child = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0) EmptyDirectory(child);
      ::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR);
    } else {
      ::unlinkat(dir_fd, name.c_str(), 0);
    }
  }
  ::closedir(dir);
}

}  // namespace

int DeleteFolderTree(const std::string& path) {
  if (path.empty()) return 1;
  struct stat st;
  // Uses lstat, so a path that is a symbolic link, even one pointing to a folder, returns 1.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 1;
  // Owner rwx is needed to open the folder and unlink its entries.
  if ((st.st_mode & S_IRWXU) != S_IRWXU) ::chmod(path.c_str(), st.st_mode | S_IRWXU);
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) EmptyDirectory(fd);
  return ::rmdir(path.c_str()) == 0 ? 0 : 1;
}

// ---- Joliet text ---------------------------------------------------------

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 character at s[i]; advances i. Invalid sequences give
// U+FFFD and consume one byte.
char32_t DecodeUtf8(std::string_view s, size_t& i) {
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len;
  char32_t cp;
  char32_t min;
  // The lead byte fixes the length and min, the smallest code point that length may carry. A stray
  // continuation byte, or 0xF8 and above, takes the last branch.
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++i;
    return kReplacement;
  }
  // A sequence cut short by the end of input consumes only its lead byte.
  if (i + len > s.size()) {
    ++i;
    return kReplacement;
  }
  for (int k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // Rejects overlong forms, values past U+10FFFF and surrogates. For example, C0 80 decodes to 0,
  // which is below min 0x80, so it gives U+FFFD; the 0x80 then gives a second U+FFFD.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += len;
  return cp;
}

// Writes the UTF-8 form of cp (at most four bytes); returns its length.
size_t EncodeUtf8(char32_t cp, char* out) {
  // cp must be at most 0x10FFFF, which holds for every value the decoder and the surrogate join
  // here produce.
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

void AppendUnitBe(std::string& out, uint16_t unit) {
  out += static_cast<char>(unit >> 8);
  out += static_cast<char>(unit & 0xFF);
}

}  // namespace

std::string AnsiToUcs2Be(std::string_view utf8) {
  std::string out;
  size_t i = 0;
  size_t units = 0;
  while (i < utf8.size()) {
    char32_t cp = DecodeUtf8(utf8, i);
    // A BMP character takes one unit, anything else a surrogate pair. For U+1F600, 0xF600 is left
    // after subtracting 0x10000, giving high 0xD800 + 0x3D = 0xD83D and low 0xDC00 + 0x200 =
    // 0xDE00.
    if (cp < 0x10000) {
      // The limit counts code units, so the output is at most 2046 bytes.
      if (units + 1 > kMaxTextLength) break;
      AppendUnitBe(out, static_cast<uint16_t>(cp));
      units += 1;
    } else {
      if (units + 2 > kMaxTextLength) break;  // never split a surrogate pair
      cp -= 0x10000;
      AppendUnitBe(out, static_cast<uint16_t>(0xD800 + (cp >> 10)));
      AppendUnitBe(out, static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
      units += 2;
    }
  }
  return out;
}

std::string Ucs2BeToAnsi(std::string_view ucs2be) {
  const size_t units = ucs2be.size() / 2;
  const auto* p = reinterpret_cast<const unsigned char*>(ucs2be.data());
  // Most names are plain ASCII: one byte per unit.
  size_t ascii = 0;
  // The run stops at the first unit that is not 00 followed by a byte from 01 to 7F, or after
  // kMaxTextLength units.
  while (ascii < units && ascii < kMaxTextLength && p[2 * ascii] == 0 && p[2 * ascii + 1] != 0 &&
         p[2 * ascii + 1] < 0x80)
    ++ascii;
  // The fast path is taken only when the run covers every unit or ends at a zero unit; "00 41 00
  // 42" yields "AB".
  if (ascii == units || (p[2 * ascii] == 0 && p[2 * ascii + 1] == 0)) {
    std::string out(ascii, '\0');
    for (size_t k = 0; k < ascii; ++k) out[k] = static_cast<char>(p[2 * k + 1]);
    return out;
  }
  // At most four UTF-8 bytes per character, collected in a small buffer.
  char buf[1024];
  std::string out;
  size_t n = 0;
  for (size_t k = 0; k < units; ++k) {
    const auto u = static_cast<uint16_t>(p[2 * k] << 8 | p[2 * k + 1]);
    if (u == 0) break;
    char32_t cp = u;
    // A high surrogate pairs only with a following low unit. Otherwise the high becomes U+FFFD and
    // the next unit is decoded on its own. A high in the last unit, or a lone low, falls to the
    // branch below.
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units) {
      const auto low = static_cast<uint16_t>(p[2 * k + 2] << 8 | p[2 * k + 3]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        cp = 0x10000 + ((static_cast<char32_t>(u - 0xD800) << 10) | (low - 0xDC00));
        ++k;
      } else {
        cp = kReplacement;
      }
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      cp = kReplacement;
    }
    // The width is computed before encoding, so the cut falls on a character boundary and out plus
    // buffered bytes stay at most 1023.
    const size_t width = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    if (out.size() + n + width > kMaxTextLength) break;
    // Flushes buf once fewer than four bytes of room are left in it.
    if (n + 4 > sizeof buf) {
      out.append(buf, n);
      n = 0;
    }
    n += EncodeUtf8(cp, buf + n);
  }
  out.append(buf, n);
  return out;
}

// ---- Record times ---------------------------------------------------------

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's method).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Counts years from March so the leap day falls last. For 1970-01-01, y is 1969, era 4, yoe 369,
  // doy 306 and doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  // Inverse of DaysFromCivil: day 0 gives 1970-01-01.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

// m must be 1 to 12; RecordTimeToFileTime clamps it before calling.
unsigned DaysInMonth(int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

}  // namespace

void FileTimeToRecordTime(UnixTime t, uint8_t out[6]) {
  // A year byte of 0 to 255 covers 1900 to 2155, so t is clamped to the first and last second of
  // that span.
  const UnixTime first = DaysFromCivil(1900, 1, 1) * 86400;
  const UnixTime last = DaysFromCivil(2155, 12, 31) * 86400 + 86399;
  if (t < first) t = first;
  if (t > last) t = last;
  // Floor division puts negative times on the previous day: t = -1 gives days -1 and secs 86399,
  // that is 1969-12-31 23:59:59.
  int64_t days = t >= 0 ? t / 86400 : -((-t + 86399) / 86400);
  int64_t secs = t - days * 86400;
  int64_t y;
  unsigned m, d;
  CivilFromDays(days, y, m, d);
  out[0] = static_cast<uint8_t>(y - 1900);
  out[1] = static_cast<uint8_t>(m);
  out[2] = static_cast<uint8_t>(d);
  out[3] = static_cast<uint8_t>(secs / 3600);
  out[4] = static_cast<uint8_t>(secs / 60 % 60);
  out[5] = static_cast<uint8_t>(secs % 60);
}

RecordTime FileTimeToRecordTime(UnixTime t) {
  RecordTime r;
  FileTimeToRecordTime(t, r.bytes);
  return r;
}

UnixTime RecordTimeToFileTime(const uint8_t in[6]) {
  int64_t y = 1900 + in[0];
  // The month is clamped first so the day can be clamped to that month's length. A zeroed record
  // gives 1900-01-01 00:00:00, and day 30 with year byte 100 and month 2 (leap 2000) becomes the
  // 29th.
  unsigned m = in[1] < 1 ? 1 : (in[1] > 12 ? 12 : in[1]);
  unsigned dim = DaysInMonth(y, m);
  unsigned d = in[2] < 1 ? 1 : (in[2] > dim ? dim : in[2]);
  unsigned hh = in[3] > 23 ? 23 : in[3];
  unsigned mm = in[4] > 59 ? 59 : in[4];
  unsigned ss = in[5] > 59 ? 59 : in[5];
  return DaysFromCivil(y, m, d) * 86400 + hh * 3600 + mm * 60 + ss;
}

uint32_t DescriptorChecksum(const void* data, size_t length) {
  const auto* p = static_cast<const unsigned char*>(data);
  uint8_t lanes[4] = {0, 0, 0, 0};
  // Lanes are uint8_t, so sums wrap modulo 256 with no carry. The last byte always lands in lane
  // 0: with length 5, bytes 0 and 4 go to lane 0 and byte 3 to lane 1. Length 0 gives 0.
  for (size_t i = 0; i < length; ++i) lanes[(length - 1 - i) % 4] += p[i];
  return static_cast<uint32_t>(lanes[0]) | static_cast<uint32_t>(lanes[1]) << 8 |
         static_cast<uint32_t>(lanes[2]) << 16 | static_cast<uint32_t>(lanes[3]) << 24;
}

}  // namespace dravo
