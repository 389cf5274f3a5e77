// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// The ID3v1 tag in the last 128 bytes of an MP3 file, and its three-line display.

#include <cstddef>
#include <cstdio>

#include "console/printable.h"

constexpr size_t ID3V1_SIZE = 128;

/// The text fields as zero-terminated strings of at most their field's width, bytes as they
/// stand in the file.
struct id3v1_tag {
  char title[31];
  char artist[31];
  char album[31];
  char year[5];
  char comment[31];
  unsigned char genre;
};

/// Reads the fields of a 128-byte tag block; returns false when it does not begin with "TAG".
bool parse_id3v1(const unsigned char (&block)[ID3V1_SIZE], id3v1_tag* tag);

/// Shows each unprintable sequence of the text fields as one '?' for a terminal of character
/// set `set` (see printable.h), so that no tag can drive a terminal. A C0 control or DEL keeps its
/// field's width; a C1 control in UTF-8 (two bytes) shortens it by one byte, and print_id3v1's
/// padding keeps the columns. Never fails.
void make_tag_printable(id3v1_tag* tag, charset set = charset::utf8);

/// Writes the three tag lines and the empty line after them to `out`. Write errors are
/// ignored.
void print_id3v1(FILE* out, const id3v1_tag& tag);
