/*
 * Converts text between UTF-8 and big-endian UCS-2 bytes, each direction capped at kMaxTextLength.
 * Both conversions first copy a leading ASCII run, then handle the rest one character at a time.
 * AnsiToUcs2Be decodes with DecodeUtf8 and writes units with AppendUnitBe. Ucs2BeToAnsi pairs
 * surrogates and encodes with EncodeUtf8 through a stack buffer. The cap is checked per character,
 * so the output is never cut inside one.
 */
#include "base/text.h"

#include <algorithm>

namespace dravo {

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
  // The lead byte fixes the length and how many payload bits it carries: 110xxxxx gives two bytes,
  // 1110xxxx three and 11110xxx four. A stray continuation byte or 0xF8-0xFF falls to the else.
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
  // Overlong forms, values past U+10FFFF and surrogate halves are refused. For example, C0 80
  // builds 0, which is below min 0x80, so it gives U+FFFD; the next call then meets 80 alone and
  // gives a second U+FFFD.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += len;
  return cp;
}

// Writes the UTF-8 form of cp (at most four bytes); returns its length.
size_t EncodeUtf8(char32_t cp, char* out) {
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
  out.reserve(2 * std::min(utf8.size(), kMaxTextLength));
  // Most names are plain ASCII: one unit per byte, written in one go.
  size_t i = 0;
  while (i < utf8.size() && i < kMaxTextLength && static_cast<unsigned char>(utf8[i]) < 0x80) ++i;
  // resize zero-fills, so each ASCII unit needs only its low byte: "ab" becomes 00 61 00 62.
  out.resize(2 * i);
  for (size_t k = 0; k < i; ++k) out[2 * k + 1] = utf8[k];
  size_t units = i;
  while (i < utf8.size()) {
    char32_t cp = DecodeUtf8(utf8, i);
    // BMP characters take one unit. The rest become a high surrogate holding the top ten bits of
    // cp - 0x10000 and a low surrogate holding the bottom ten: U+1F600 gives D83D DE00.
    if (cp < 0x10000) {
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
  while (ascii < units && ascii < kMaxTextLength && p[2 * ascii] == 0 && p[2 * ascii + 1] != 0 &&
         p[2 * ascii + 1] < 0x80)
    ++ascii;
  // The fast result applies when the whole input was ASCII, or when the run ended at a zero unit,
  // which ends the text. The ascii == units test short-circuits, so p[2 * ascii] is read only
  // inside the input.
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
    // A high surrogate joins a following low one. Followed by anything else, it becomes U+FFFD and
    // the next unit is read on its own. A high surrogate in the last unit, or a lone low one, also
    // gives U+FFFD.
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
    const size_t width = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    // The character's byte count is checked before it is encoded, so the result stops between
    // characters.
    if (out.size() + n + width > kMaxTextLength) break;
    if (n + 4 > sizeof buf) {
      out.append(buf, n);
      n = 0;
    }
    n += EncodeUtf8(cp, buf + n);
  }
  out.append(buf, n);
  return out;
}

}  // namespace dravo
