// SPDX-License-Identifier: GPL-2.0-or-later
// Parses any 128-byte block as an ID3v1 tag and formats what it finds.

#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/console.h"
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

// The terminal form of a field: as wide as the field, with no control byte left.
void check_printable(const char* field, const char* shown) {
  size_t len = std::strlen(field);
  assert(std::strlen(shown) == len);
  for (size_t i = 0; i < len; ++i) {
    assert(!is_control_byte(shown[i]));
    assert(shown[i] == field[i] || (shown[i] == '?' && is_control_byte(field[i])));
  }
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

  char* text = nullptr;
  size_t len = 0;
  FILE* out = open_memstream(&text, &len);
  if (!out)
    abort();
  print_id3v1(out, tag);
  std::fclose(out);
  assert(len == expected_length(tag));
  assert(std::memcmp(text, "Title  : ", 9) == 0);
  assert(len >= 2 && text[len - 1] == '\n' && text[len - 2] == '\n');
  std::free(text);
  return 0;
}
