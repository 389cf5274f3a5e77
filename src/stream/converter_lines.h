// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// What the converter's lines say of its file (src/convert/side_channel.h), read apart from the
// pipe that brings them, so that they are tested as text.

#include <cstddef>
#include <cstdint>

#include "tag/id3v2.h"

struct converted_file {
  bool none = false;  ///< nothing to convert: the file streams as it is
  int64_t duration_ms = 0;
  const char* fields[TAG_FIELDS] = {};  ///< in the lines' text; null where the file has none
};

/// Reads the lines before the MP3 in the `len` bytes at `text` once they are whole (up to the
/// empty line, or a `none` line): their line ends become NULs, and `file` points into them.
/// Returns 1 then, 0 while more are to come (the text untouched), -1 when they are no such
/// lines.
int read_converted_file(char* text, size_t len, converted_file* file);

/// Whether the lines at `text` (`len` bytes), read by read_converted_file or not, end with the
/// line that says the MP3 is whole.
bool converter_finished(const char* text, size_t len);
