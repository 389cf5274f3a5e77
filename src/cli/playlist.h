// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

#include <limits.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdio>

/// The most bytes of a playlist line that are kept: no longer name can be opened.
constexpr size_t PLAYLIST_LINE_MAX = PATH_MAX;

enum class playlist_line { line, too_long, end, error };

/// Plays every line of the playlist `name` as a track over `link`, each resolved against the
/// playlist's directory. A playlist that can't be opened or read is reported and skipped, as
/// is a line too long to name a file. A playlist that can stall (a FIFO, a device) is waited
/// for inside the loop's wait: a skip or a quit meanwhile ends it, and the run goes on with
/// the next argument. Returns 0, or -1 when the link was lost (already reported).
int play_playlist(int link, const char* name);

/// Puts into `*path` the path that a playlist line of `len` bytes names: the line without its
/// trailing white space, joined to the directory part of `playlist_name` unless it begins with
/// '/'. `*path` is a malloc'd buffer of `*capacity` bytes (null and 0 at first), grown as
/// needed. Returns the path's length, or -1 with errno set when memory runs out.
ssize_t playlist_entry_path(const char* playlist_name, const char* line, size_t len, char** path,
                            size_t* capacity);

/// Reads the next line of `list`, with its newline, into `line` and its length into `*len`.
/// Of a longer line only the first PLAYLIST_LINE_MAX bytes are kept; the rest is read and
/// dropped, and the result is too_long. Returns end at the end of the list, or error with
/// errno set when reading fails before a line.
playlist_line read_playlist_line(FILE* list, char (&line)[PLAYLIST_LINE_MAX], size_t* len);
