// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// The three lines and the empty line that show an ID3v2 tag, laid out as an ID3v1 tag's but
// padded in columns, not bytes, so that they line up whatever characters the fields hold.

#include <cstddef>
#include <cstdio>

#include "tag/id3v2.h"

/// A field as it is shown: its text and the columns the text takes.
struct shown_field {
  const char* text;
  size_t columns;
};

/// Writes the tag lines of `fields` to `out`: title, album and comment padded to 30 columns,
/// the year right-aligned in 4, longer values whole. Write errors are ignored.
void print_tag_lines(FILE* out, const shown_field (&fields)[TAG_FIELDS]);
