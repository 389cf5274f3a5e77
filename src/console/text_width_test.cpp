// SPDX-License-Identifier: GPL-2.0-or-later

#include "console/text_width.h"

#include <gtest/gtest.h>

namespace {

TEST(TextWidth, Characters) {
  const struct {
    char32_t c;
    int columns;
  } cases[] = {
      {U'A', 1},          {U'\u00e9', 1},     {U'\u10ff', 1},
      {U'\u1100', 2},  // Hangul Jamo's first
      {U'\u115f', 2},     {U'\u1160', 1},     {U'\u3000', 2},
      {U'\u3042', 2},  // kana
      {U'\u4e00', 2},     {U'\u9fff', 2},     {U'\uac00', 2},
      {U'\ud7a3', 2},                                          // Hangul syllables
      {U'\ud7a4', 1},     {U'\uff01', 2},     {U'\uff61', 1},  // half-width katakana
      {U'\U0001f600', 2}, {U'\U0002a6df', 2}, {U'\U0003fffd', 2},
      {U'\U0003fffe', 1}, {U'\U0010ffff', 1}, {0x110000, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<unsigned>(c.c));
    EXPECT_EQ(c.columns, char_columns(c.c));
  }
}

TEST(TextWidth, Texts) {
  const struct {
    const char* text;
    size_t columns;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"Caf\xc3\xa9", 4},                           // a character, not its two bytes
      {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", 6},  // three ideographs
      {"a\xef\xbc\xa1"
       "b",
       4},                      // a full-width A
      {"\xf0\x9f\x8e\xb5", 2},  // an emoji
      {"a\xff"
       "b",
       3},  // an ill-formed byte as one U+FFFD
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.columns, text_columns(c.text));
  }
}

// Marks (Mn, Me) and format characters (Cf) take no column, the marks of a wide block too; the
// soft hyphen (Cf) shows, and takes one.
TEST(TextWidth, ZeroWidthCharacters) {
  const struct {
    char32_t c;
    int columns;
  } cases[] = {
      {U'\u0300', 0},     {U'\u0301', 0},     {U'\u036f', 0},     {U'\u0370', 1},
      {U'\u0488', 0},     {U'\u00ad', 1},     {U'\u200b', 0},     {U'\u200d', 0},
      {U'\u2060', 0},     {U'\ufe0f', 0},     {U'\ufeff', 0},     {U'\u3099', 0},
      {U'\u309b', 2},     {U'\U000e0001', 0}, {U'\U000e0100', 0}, {U'\U000e01ef', 0},
      {U'\U000e01f0', 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<unsigned>(c.c));
    EXPECT_EQ(c.columns, char_columns(c.c));
  }
}

TEST(TextWidth, TextsWithZeroWidthCharacters) {
  const struct {
    const char* text;
    size_t columns;
  } cases[] = {
      {"e\xcc\x81"
       "e\xcc\x81"
       "e\xcc\x81"
       "e\xcc\x81"
       "e\xcc\x81",
       5},  // five e + U+0301
      {"\xe2\x80\x8b"
       "a\xef\xbb\xbf",
       1},                                                  // U+200B, a, U+FEFF
      {"\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9", 4},  // emoji, ZWJ, emoji
      {"\xe2\x9d\xa4\xef\xb8\x8f", 1},                      // U+2764, a selector
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.columns, text_columns(c.text));
  }
}

}  // namespace
