// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// The record of where runs stopped unfinished (-c), as text, apart from the file that holds
// it: one line per named file or playlist, newest first, at most POSITIONS_MAX.
//
//   trackfeed positions 2
//   size=SIZE mtime=S mtime_ns=NS entry=ENTRY entry_size=SIZE entry_mtime=S entry_mtime_ns=NS
//   offset=OFFSET path=PATH                  (one line)
//
// size and mtime are the file's or playlist's when the run stopped (its modification time in
// seconds, signed, and nanoseconds); entry is the playlist entry that was playing (counted
// from 0; 0 for a file), with its own size and modification time (a file's own again); offset
// is the byte of that track to go on from. PATH is absolute, with '%', control characters,
// blanks and bytes 0x7F and above written as %XX. The fields are blank-separated NAME=VALUE in
// any order, and a reader skips the names it doesn't know, so that a field can be added. A
// line that can't be read costs that line alone. The first version's lines, six numbers and
// the path, are read too.

#include <cstddef>
#include <cstdint>

constexpr int POSITIONS_MAX = 100;

/// What tells whether a file is still the one a position was kept for.
struct file_stamp {
  int64_t size = 0;
  int64_t mtime_s = 0;   ///< seconds of the modification time, before 1970 below 0
  int64_t mtime_ns = 0;  ///< its nanoseconds, 0 to 999999999
};

struct position {
  char* path = nullptr;  ///< malloc'd
  file_stamp file;
  long entry = 0;
  file_stamp entry_file;
  int64_t offset = 0;
};

struct position_list {
  position items[POSITIONS_MAX];
  int count = 0;
};

/// Reads the record's text (`len` bytes) into an empty `list`: its lines that can be read, the
/// first of a path twice, the first POSITIONS_MAX. Returns false, `list` left empty, when the
/// text is not such a record: another first line, or lines none of which can be read (a line
/// whose path finds no memory is one).
bool parse_positions(const char* text, size_t len, position_list* list);

/// The record's text for `list`, in a malloc'd buffer of `*len` bytes; null when memory runs
/// out.
char* format_positions(const position_list& list, size_t* len);

/// The entry of `path`, or null.
const position* find_position(const position_list& list, const char* path);

/// Puts `p` (its path copied) first, in place of the entry of the same path; the oldest entry
/// goes when the list is full. Returns false when memory runs out, the list unchanged.
bool put_position(position_list* list, const position& p);

/// Removes the entry of `path`. Returns whether there was one.
bool remove_position(position_list* list, const char* path);

/// Empties `list`, freeing its paths.
void free_positions(position_list* list);
