#include "iso/identifiers.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace dravo {
namespace {

// UCS-2 big-endian bytes of an ASCII text.
std::string Ucs2(std::string_view ascii) {
  std::string out;
  for (char c : ascii) out += std::string{'\0', c};
  return out;
}

std::vector<std::string> Joliet(const std::vector<std::string>& names) {
  return UniqueJolietIdentifiers(std::vector<std::string_view>(names.begin(), names.end()));
}

// Names of every length around the eight bytes converted at a time, one
// that leaves ASCII after them, a version for ";", and clashes, also with
// a name that looks like a generated one.
TEST(JolietIdentifiers, ConvertedWholeAndMadeUnique) {
  const std::vector<std::string> names = {"abcdefghijklmnopq.txt",
                                          "abcdefgh\xc3\xa9.txt",
                                          "a;b",
                                          "same",
                                          "same",
                                          "SAME",
                                          "x",
                                          "same~1"};
  const std::vector<std::string> ids = Joliet(names);
  ASSERT_EQ(ids.size(), names.size());
  EXPECT_EQ(ids[0], Ucs2("abcdefghijklmnopq.txt"));
  EXPECT_EQ(ids[1], Ucs2("abcdefgh") + std::string("\x00\xe9", 2) + Ucs2(".txt"));
  EXPECT_EQ(ids[2], Ucs2("a;b;1"));
  EXPECT_EQ(ids[3], Ucs2("same"));
  EXPECT_EQ(ids[4], Ucs2("same~1"));
  EXPECT_EQ(ids[5], Ucs2("SAME"));
  EXPECT_EQ(ids[6], Ucs2("x"));
  EXPECT_EQ(ids[7], Ucs2("same~1~1"));
  std::string text;
  for (size_t length = 0; length <= 40; ++length) {
    SCOPED_TRACE(length);
    EXPECT_EQ(Joliet({text}), std::vector<std::string>{Ucs2(text)});
    text += static_cast<char>('a' + length % 26);
  }
}

// Upper case and d-characters first, then "~N" tags for the identifiers
// that clash; "{" and "`", next to the letters, are not letters.
TEST(IsoIdentifiers, UpperCaseDCharactersMadeUnique) {
  const std::vector<std::string> names = {"readme.txt", "README.TXT", "read me.txt", "na\u00efve",
                                          "a{b",        "a`b",        "A{B"};
  const std::vector<std::string_view> views(names.begin(), names.end());
  EXPECT_EQ(UniqueIsoIdentifiers(views, views, false),
            (std::vector<std::string>{"README.TXT", "README~1.TXT", "READ_ME.TXT", "NA_VE", "A_B",
                                      "A_B~1", "A_B~2"}));
}

}  // namespace
}  // namespace dravo
