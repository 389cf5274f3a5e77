// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// What the converter tells trackfeed apart from the MP3, on descriptor 3: lines of text.
//
//   duration MS       the source's playing time (0: unknown)
//   title TEXT        and artist, album, year, comment, genre: the source's tags
//   (an empty line)   the MP3 follows on standard output
//   end               every MP3 byte is written
//
// or, instead of the lines up to the empty one, `none REASON`: the file is nothing to convert
// (no audio stream, or MPEG audio already), and no MP3 comes.

#include <cstddef>

/// The descriptor the converter writes its lines on.
constexpr int SIDE_FD = 3;

/// The most bytes of a tag's text the converter tells; longer ones are cut.
constexpr size_t SIDE_TEXT_MAX = 1000;

/// Appends the line `key TEXT\n` to `out` (room for `room` bytes, NUL-terminated, `*len` of
/// them used), the text cut to SIDE_TEXT_MAX bytes at a character's start and its control
/// characters made blanks, so that it stays one line. Nothing when it doesn't fit.
void append_side_line(char* out, size_t room, size_t* len, const char* key, const char* text);

/// Writes all of the `len` bytes at `data` to `fd`, going on after interruptions. Returns -1
/// with errno set when the write fails.
int write_all(int fd, const void* data, size_t len);
