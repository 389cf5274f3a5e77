// SPDX-License-Identifier: GPL-2.0-or-later

#include "tag/id3v2_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The first string of `bytes` in `encoding`, as UTF-8.
std::string decoded(unsigned char encoding, const std::string& bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  // Cuts at the first terminator as a caller would, so a case can show that the bytes after it are
  // dropped.
  size_t len = string_length(encoding, data, bytes.size());
  // Filling with 'X' makes a missing NUL after the text fail the check below.
  std::vector<char> out(decoded_size(len), 'X');
  size_t n = decode_text(encoding, data, len, out.data());
  EXPECT_EQ('\0', out[n]);
  return std::string(out.data(), n);
}

TEST(Id3v2Text, Encodings) {
  const struct {
    const char* name;
    unsigned char encoding;
    std::string bytes;
    std::string utf8;
  } cases[] = {
      {"ISO-8859-1", LATIN1, "Caf\xe9 \xff", "Caf\xc3\xa9 \xc3\xbf"},
      {"ISO-8859-1, ends at a zero byte", LATIN1, std::string("ab\0cd", 5), "ab"},
      {"UTF-16, little-endian mark", UTF16,
       std::string("\xff\xfe"
                   "C\0\xe9\0",
                   6),
       "C\xc3\xa9"},
      {"UTF-16, big-endian mark", UTF16, std::string("\xfe\xff\0C\0\xe9", 6), "C\xc3\xa9"},
      {"UTF-16, no mark: little-endian", UTF16, std::string("C\0\xe9\0", 4), "C\xc3\xa9"},
      {"UTF-16, a pair of surrogates", UTF16, std::string("\xff\xfe\x3d\xd8\x00\xde", 6),
       "\xf0\x9f\x98\x80"},
      {"UTF-16, ends at a zero unit, not a zero byte", UTF16,
       std::string("\xff\xfe\0\x4e"
                   "A\0\0\0B\0",
                   10),
       "\xe4\xb8\x80"
       "A"},
      {"UTF-16, a lone high surrogate", UTF16,
       std::string("\x3d\xd8"
                   "A\0",
                   4),
       "\xef\xbf\xbd"
       "A"},
      {"UTF-16, a lone low surrogate", UTF16, std::string("\x00\xde", 2), "\xef\xbf\xbd"},
      {"UTF-16, an odd byte at the end", UTF16, std::string("A\0B", 3), "A\xef\xbf\xbd"},
      {"UTF-16BE", UTF16BE, std::string("\0C\x4e\0", 4), "C\xe4\xb8\x80"},
      {"UTF-8", UTF8, "\xe6\x97\xa5\xe6\x9c\xac", "\xe6\x97\xa5\xe6\x9c\xac"},
      {"UTF-8, a stray continuation byte", UTF8,
       "a\x80"
       "b",
       "a\xef\xbf\xbd"
       "b"},
      {"UTF-8, a sequence cut short", UTF8,
       "a\xe6\x97"
       "b",
       "a\xef\xbf\xbd"
       "b"},
      {"UTF-8, an overlong form", UTF8, "\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"UTF-8, a surrogate", UTF8, "\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"UTF-8, cut at the end", UTF8, "\xf0\x9f\x98", "\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.utf8, decoded(c.encoding, c.bytes));
  }
}

// With 50 bytes of 0xFF, UTF-8 gives 50 U+FFFD, 150 bytes plus NUL, exactly decoded_size(50) =
// 151; Latin-1 0xFF grows only to two bytes; {UTF16, "\x01"} is a single odd byte; 50 bytes of
// 0xD8 in UTF-16BE are 25 units D8D8, each a high surrogate with no low one after it.
TEST(Id3v2Text, DecodedSizeHoldsTheWorstCase) {
  // One byte each that grows the most: U+FFFD (3 bytes) for an ill-formed byte or an odd one.
  for (const auto& [encoding, bytes] :
       std::vector<std::pair<unsigned char, std::string>>{{UTF8, std::string(50, '\xff')},
                                                          {LATIN1, std::string(50, '\xff')},
                                                          {UTF16, "\x01"},
                                                          {UTF16BE, std::string(50, '\xd8')}}) {
    std::string out = decoded(encoding, bytes);
    EXPECT_LE(out.size() + 1, decoded_size(bytes.size()));
  }
}

// The cases cover each form genre_of reads and the table's edges: 0 and 147 are its first and last
// names, 148 and 255 lie past it, and a 20-digit number would overflow unsigned if it were read in
// full.
TEST(Id3v2Text, Genres) {
  const struct {
    const char* text;
    const char* genre;
  } cases[] = {
      {"(17)", "Rock"},
      {"(17)Rock & Roll", "Rock"},
      {"(17)(18)", "Rock"},
      {"17", "Rock"},
      {"017", "Rock"},
      {"0", "Blues"},
      {"147", "SynthPop"},
      {"(133)", "Afro-Punk"},
      {"148", "Unknown"},
      {"(255)", "Unknown"},
      {"99999999999999999999", "Unknown"},
      {"(RX)", "Remix"},
      {"(CR)", "Cover"},
      {"(CR)Acoustic", "Cover"},
      {"Trip-Hop", "Trip-Hop"},
      {"17 Rock", "17 Rock"},
      {"(Rock)", "(Rock)"},
      {"()", "()"},
      {"(17", "(17"},
      {"RX", "RX"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_STREQ(c.genre, genre_of(c.text));
  }
}

}  // namespace
