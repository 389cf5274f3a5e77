// SPDX-License-Identifier: GPL-2.0-or-later

#include "tag/id3v1.h"

#include <cstring>

#include "console/printable.h"
#include "tag/genres.h"

namespace {

// A field ends at its first zero byte or fills its whole width.
template <size_t N>
void take_field(const unsigned char* block, size_t offset, char (&field)[N]) {
  const unsigned char* start = block + offset;
  const void* zero = std::memchr(start, 0, N - 1);
  size_t len = zero ? static_cast<const unsigned char*>(zero) - start : N - 1;
  std::memcpy(field, start, len);
  field[len] = '\0';
}

}  // namespace

bool parse_id3v1(const unsigned char (&block)[ID3V1_SIZE], id3v1_tag* tag) {
  if (std::memcmp(block, "TAG", 3) != 0) {
    return false;
  }
  take_field(block, 3, tag->title);
  take_field(block, 33, tag->artist);
  take_field(block, 63, tag->album);
  take_field(block, 93, tag->year);
  // Offsets 125 and 126 (a later revision's zero byte and track number) are plain comment
  // bytes: that revision's zero ends the comment, and its track number never shows.
  take_field(block, 97, tag->comment);
  tag->genre = block[127];
  return true;
}

void make_tag_printable(id3v1_tag* tag, charset set) {
  make_printable(tag->title, set);
  make_printable(tag->artist, set);
  make_printable(tag->album, set);
  make_printable(tag->year, set);
  make_printable(tag->comment, set);
}

void print_id3v1(FILE* out, const id3v1_tag& tag) {
  std::fprintf(out, "Title  : %-30s  Artist: %s\n", tag.title, tag.artist);
  std::fprintf(out, "Album  : %-30s  Year  : %4s\n", tag.album, tag.year);
  std::fprintf(out, "Comment: %-30s  Genre : %s\n", tag.comment, genre_name(tag.genre));
  std::fputs("\n", out);  // a line of its own: a line-buffered stream writes each line alone
}
