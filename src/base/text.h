// Text limits and the UTF-8 <-> UCS-2 big-endian conversion Joliet names
// and descriptor fields use.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dravo {

// Longest text the engine keeps in one string (paths, messages, converted
// names), not counting a terminator.
inline constexpr size_t kMaxTextLength = 1023;

// UTF-8 -> UCS-2 big-endian bytes (UTF-16 surrogates beyond the BMP), at most
// 1023 code units, without a terminator. Invalid UTF-8 becomes U+FFFD.
std::string AnsiToUcs2Be(std::string_view utf8);
// UCS-2 big-endian bytes -> UTF-8, up to the first zero code unit or the end;
// an odd trailing byte is ignored, unpaired surrogates become U+FFFD. The
// result is cut at a character boundary to at most 1023 bytes.
std::string Ucs2BeToAnsi(std::string_view ucs2be);

}  // namespace dravo
