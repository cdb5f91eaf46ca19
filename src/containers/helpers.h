// Small stateless helpers shared by the containers, the engine and the UI:
// a private temporary folder, recursive deletion, Joliet text conversion,
// directory-record times and the descriptor checksum.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dravo {

// Longest text the engine keeps in one string (paths, messages, converted
// names), not counting a terminator.
inline constexpr size_t kMaxTextLength = 1023;

// Creates a new private folder "DravoISO_XXXXXXXXXXXXXXXX" (mode 0700) under
// $TMPDIR or /tmp and returns its path without a trailing slash. An existing
// folder is never adopted; after ten names that could not be created the
// result is empty.
std::string MakeTempFolder();

// Removes a folder and everything below it. Symbolic links are removed as
// links, never followed. Failures of single entries are ignored; the result
// is 0 when the folder itself was removed and 1 otherwise.
int DeleteFolderTree(const std::string& path);

// UTF-8 -> UCS-2 big-endian bytes (UTF-16 surrogates beyond the BMP), at most
// 1023 code units, without a terminator. Invalid UTF-8 becomes U+FFFD.
std::string AnsiToUcs2Be(std::string_view utf8);
// UCS-2 big-endian bytes -> UTF-8, up to the first zero code unit or the end;
// an odd trailing byte is ignored, unpaired surrogates become U+FFFD. The
// result is cut at a character boundary to at most 1023 bytes.
std::string Ucs2BeToAnsi(std::string_view ucs2be);

// Seconds since 1970-01-01 00:00:00 UTC.
using UnixTime = int64_t;

// The time a writer stamps on what it invents (descriptor dates, new
// folders, the default label): SOURCE_DATE_EPOCH when it holds a valid
// count of seconds, as reproducible builds expect, else the clock.
UnixTime WriterNow();

// Six-byte directory-record time: years since 1900, month, day, hour,
// minute, second, all UTC calendar fields.
struct RecordTime {
  uint8_t bytes[6];
};

// Stores the UTC calendar fields of t; times before 1900 or after 2155 are
// clamped to the first or last moment the six bytes can hold.
void FileTimeToRecordTime(UnixTime t, uint8_t out[6]);
RecordTime FileTimeToRecordTime(UnixTime t);
// The exact inverse for valid fields. Fields out of range (a zeroed record,
// month 13) are clamped into range rather than rejected.
UnixTime RecordTimeToFileTime(const uint8_t in[6]);

// Byte-lane checksum of a volume descriptor: byte i is added, modulo 256 and
// without carry, to lane (n - 1 - i) mod 4, lane 0 being the low byte.
uint32_t DescriptorChecksum(const void* data, size_t length);

constexpr uint32_t SwapBytes32(uint32_t v) {
  return __builtin_bswap32(v);
}
constexpr uint16_t SwapBytes16(uint16_t v) {
  return __builtin_bswap16(v);
}

}  // namespace dravo
