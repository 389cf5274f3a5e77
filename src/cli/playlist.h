#pragma once

#include <sys/types.h>

#include <cstddef>

/// Plays every line of the playlist `name` as a track over `link`, each resolved against the
/// playlist's directory. A playlist that can't be opened is reported and skipped. Returns 0,
/// or -1 when the link was lost (already reported).
int play_playlist(int link, const char* name);

/// Puts into `*path` the path that a playlist line of `len` bytes names: the line without its
/// trailing white space, joined to the directory part of `playlist_name` unless it begins with
/// '/'. `*path` is a malloc'd buffer of `*capacity` bytes (null and 0 at first), grown as
/// needed. Returns the path's length, or -1 with errno set when memory runs out.
ssize_t playlist_entry_path(const char* playlist_name, const char* line, size_t len, char** path,
                            size_t* capacity);
