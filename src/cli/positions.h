// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// The record of where runs stopped unfinished (-c), as text, apart from the file that holds
// it: one line per named file or playlist, newest first, at most POSITIONS_MAX.
//
//   trackfeed positions 1
//   SIZE MTIME_NS ENTRY ENTRY_SIZE ENTRY_MTIME_NS OFFSET [@TIME_MS] PATH
//
// SIZE and MTIME_NS are the file's or playlist's when the run stopped; ENTRY is the playlist
// entry that was playing (counted from 0; 0 for a file), with its own size and modification
// time (a file's own again); OFFSET is the byte of that track to go on from, and TIME_MS,
// where it is there, the time instead, for a track converted from another format (its bytes
// are the converter's, not the file's; OFFSET is 0 then). PATH is absolute,
// with '%', control characters, blanks and bytes 0x7F and above written as %XX.

#include <cstddef>
#include <cstdint>

constexpr int POSITIONS_MAX = 100;

struct position {
  char* path = nullptr;  ///< malloc'd
  int64_t size = 0;
  int64_t mtime_ns = 0;
  long entry = 0;
  int64_t entry_size = 0;
  int64_t entry_mtime_ns = 0;
  int64_t offset = 0;
  int64_t time_ms = -1;  ///< -1: none
};

struct position_list {
  position items[POSITIONS_MAX];
  int count = 0;
};

/// Reads the record's text (`len` bytes) into an empty `list`. Returns false, `list` left
/// empty, when the text is not such a record: another first line, a line that doesn't parse,
/// more than POSITIONS_MAX lines; or when memory runs out.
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
