// SPDX-License-Identifier: GPL-2.0-or-later

#include "tag/tag_lines.h"

namespace {

void put_blanks(FILE* out, size_t columns, size_t width) {
  for (size_t i = columns; i < width; ++i)
    std::putc(' ', out);
}

// A field left-aligned in `width` columns.
void put_left(FILE* out, const shown_field& field, size_t width) {
  std::fputs(field.text, out);
  put_blanks(out, field.columns, width);
}

}  // namespace

void print_tag_lines(FILE* out, const shown_field (&fields)[TAG_FIELDS]) {
  std::fputs("Title  : ", out);
  put_left(out, fields[TITLE], 30);
  std::fprintf(out, "  Artist: %s\nAlbum  : ", fields[ARTIST].text);
  put_left(out, fields[ALBUM], 30);
  std::fputs("  Year  : ", out);
  put_blanks(out, fields[YEAR].columns, 4);
  std::fprintf(out, "%s\nComment: ", fields[YEAR].text);
  put_left(out, fields[COMMENT], 30);
  std::fprintf(out, "  Genre : %s\n", fields[GENRE].text);
  std::fputs("\n", out);  // a line of its own: a line-buffered stream writes each line alone
}
