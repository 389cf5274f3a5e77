// SPDX-License-Identifier: GPL-2.0-or-later
// Parses any 128-byte block as an ID3v1 tag and formats what it finds.

#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/invisible_chars.h"
#include "console/printable.h"
#include "tag/genres.h"
#include "tag/id3v1.h"

namespace {

// A field holds the block's bytes up to its first zero, at most its width.
template <size_t N>
void check_field(const unsigned char* block, size_t offset, const char (&field)[N]) {
  size_t len = strnlen(field, N);
  assert(len < N);
  assert(std::memcmp(field, block + offset, len) == 0);
  assert(len == N - 1 || block[offset + len] == 0);
}

bool between(unsigned char c, unsigned char low, unsigned char high) {
  return c >= low && c <= high;
}

// The length of the well-formed UTF-8 sequence of two to four bytes at `s`, or 0: the table
// of well-formed byte sequences in the Unicode standard (chapter 3), row by row.
size_t utf8_length(const unsigned char* s) {
  static const struct {
    unsigned char lead_low, lead_high, second_low, second_high;
    size_t len;
  } ROWS[] = {{0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3}, {0xE1, 0xEC, 0x80, 0xBF, 3},
              {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3}, {0xF0, 0xF0, 0x90, 0xBF, 4},
              {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4}};
  for (const auto& row : ROWS) {
    if (!between(s[0], row.lead_low, row.lead_high))
      continue;
    if (!between(s[1], row.second_low, row.second_high))
      return 0;
    for (size_t i = 2; i < row.len; ++i) {
      if (!between(s[i], 0x80, 0xBF))
        return 0;
    }
    return row.len;
  }
  return 0;
}

// The code point of the well-formed UTF-8 sequence of `len` bytes at `s`.
char32_t code_point(const unsigned char* s, size_t len) {
  char32_t c = s[0] & (0xFF >> (len + 1));
  for (size_t i = 1; i < len; ++i)
    c = c << 6 | (s[i] & 0x3F);
  return c;
}

// The invisible characters that hide in a terminal's text or steer it: Unicode's
// default-ignorable code points and format characters, the table made from its data, here
// read range by range rather than searched.
bool is_invisible(char32_t c) {
  for (const char_range& range : INVISIBLE_CHARS) {
    if (c >= range.first && c <= range.last)
      return true;
  }
  return false;
}

// How many bytes of the field at `f` show as one '?' when hidden: the pair C2 80..9F of a C1
// control, or the whole sequence of an invisible format character; 1 for any other byte.
size_t hidden_unit(const unsigned char* f) {
  if (f[0] == 0xC2 && between(f[1], 0x80, 0x9F))
    return 2;
  size_t len = utf8_length(f);
  return len > 0 && is_invisible(code_point(f, len)) ? len : 1;
}

// The terminal form of a field: no C0 control, DEL or C1 control left, neither as the pair
// C2 80..9F nor as a byte 0x80..0x9F outside UTF-8, and no invisible format character; each
// byte of the field kept or, with the pair that makes a C1 control or the sequence of an
// invisible format character, shown as one '?'; never longer than the field.
void check_printable(const char* field, const char* shown) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(shown);
  for (size_t i = 0; s[i];) {
    size_t len = utf8_length(s + i);
    assert(!(s[i] == 0xC2 && len == 2 && s[i + 1] <= 0x9F));
    assert(len == 0 || !is_invisible(code_point(s + i, len)));
    assert(len > 0 || !(is_control_byte(shown[i]) || between(s[i], 0x80, 0x9F)));
    i += len ? len : 1;
  }
  const unsigned char* f = reinterpret_cast<const unsigned char*>(field);
  size_t i = 0, j = 0;
  while (f[i]) {
    size_t len = hidden_unit(f + i);
    bool may_hide = is_control_byte(field[i]) || between(f[i], 0x80, 0x9F);
    assert(len == 1 ? s[j] == f[i] || (may_hide && s[j] == '?') : s[j] == '?');
    i += len;
    ++j;
  }
  assert(s[j] == 0);
  assert(j <= i);
}

// The labels of the three lines stand where the padding of the fields puts them, whatever
// the fields hold: each padded field is at most its width.
void check_columns(const char* text, const id3v1_tag& tag) {
  assert(std::memcmp(text, "Title  : ", 9) == 0);
  assert(std::memcmp(text + 39, "  Artist: ", 10) == 0);
  const char* album = text + 49 + std::strlen(tag.artist) + 1;
  assert(std::memcmp(album, "Album  : ", 9) == 0);
  assert(std::memcmp(album + 39, "  Year  : ", 10) == 0);
  assert(std::memcmp(album + 53, "\nComment: ", 10) == 0);
  assert(std::memcmp(album + 54 + 39, "  Genre : ", 10) == 0);
}

size_t padded(const char* text, size_t width) {
  size_t len = std::strlen(text);
  return len > width ? len : width;
}

// The three lines and the empty one, with their labels, fields and padding.
size_t expected_length(const id3v1_tag& tag) {
  return std::strlen("Title  : ") + padded(tag.title, 30) + std::strlen("  Artist: ") +
         std::strlen(tag.artist) + 1 + std::strlen("Album  : ") + padded(tag.album, 30) +
         std::strlen("  Year  : ") + padded(tag.year, 4) + 1 + std::strlen("Comment: ") +
         padded(tag.comment, 30) + std::strlen("  Genre : ") + std::strlen(genre_name(tag.genre)) +
         2;
}

// The three lines of `tag` as print_id3v1 writes them: their length and their columns.
void check_display(const id3v1_tag& tag) {
  char* text = nullptr;
  size_t len = 0;
  FILE* out = open_memstream(&text, &len);
  if (!out)
    abort();
  print_id3v1(out, tag);
  std::fclose(out);
  assert(len == expected_length(tag));
  check_columns(text, tag);
  assert(len >= 2 && text[len - 1] == '\n' && text[len - 2] == '\n');
  std::free(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A short input is the start of a block whose other bytes are zero.
  unsigned char block[ID3V1_SIZE] = {};
  std::memcpy(block, data, size < sizeof block ? size : sizeof block);

  id3v1_tag tag;
  std::memset(&tag, 0xAA, sizeof tag);
  if (!parse_id3v1(block, &tag)) {
    assert(std::memcmp(block, "TAG", 3) != 0);
    return 0;
  }
  check_field(block, 3, tag.title);
  check_field(block, 33, tag.artist);
  check_field(block, 63, tag.album);
  check_field(block, 93, tag.year);
  check_field(block, 97, tag.comment);
  assert(tag.genre == block[127]);

  id3v1_tag shown = tag;
  make_tag_printable(&shown);
  check_printable(tag.title, shown.title);
  check_printable(tag.artist, shown.artist);
  check_printable(tag.album, shown.album);
  check_printable(tag.year, shown.year);
  check_printable(tag.comment, shown.comment);

  check_display(tag);
  check_display(shown);
  return 0;
}
