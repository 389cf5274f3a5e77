// SPDX-License-Identifier: GPL-2.0-or-later

#include "cli/playlist.h"

#include <limits.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/go_on.h"
#include "cli/play_track.h"
#include "common/playback.h"
#include "console/console.h"

namespace {

// White space in the C locale, whatever locale the process runs in.
bool is_c_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

ssize_t playlist_entry_path(const char* playlist_name, const char* line, size_t len, char** path,
                            size_t* capacity) {
  while (len > 0 && is_c_space(line[len - 1]))
    --len;
  size_t directory = 0;
  if (len == 0 || line[0] != '/') {
    const char* slash = strrchr(playlist_name, '/');
    directory = slash ? static_cast<size_t>(slash - playlist_name) + 1 : 0;
  }
  size_t size = directory + len + 1;
  if (!*path || size > *capacity) {
    char* grown = static_cast<char*>(realloc(*path, size));
    if (!grown)
      return -1;
    *path = grown;
    *capacity = size;
  }
  memcpy(*path, playlist_name, directory);
  memcpy(*path + directory, line, len);
  (*path)[directory + len] = '\0';
  return static_cast<ssize_t>(directory + len);
}

playlist_line read_playlist_line(FILE* list, char (&line)[PLAYLIST_LINE_MAX], size_t* len) {
  size_t n = 0;
  bool too_long = false;
  int c;
  while ((c = getc(list)) != EOF) {
    if (n < PLAYLIST_LINE_MAX)
      line[n++] = static_cast<char>(c);
    else
      too_long = true;  // the rest of the line is read and dropped
    if (c == '\n')
      break;
  }
  *len = n;
  if (c == EOF && n == 0)
    return ferror(list) ? playlist_line::error : playlist_line::end;
  return too_long ? playlist_line::too_long : playlist_line::line;
}

namespace {

// Announces and plays one entry, the playlist's `entry`th. Returns -1 when the link was lost.
int play_entry(int link, const char* name, long entry, const char* line, size_t len, bool too_long,
               char** path, size_t* capacity) {
  if (playlist_entry_path(name, line, len, path, capacity) < 0) {
    report_file_error("reading", name, errno);
    return 0;
  }
  print_around(console.out, "  Playing ", *path, " ...\n");
  if (too_long) {
    // No system opens a longer name: say so, as opening it would.
    report_file_error("opening", *path, ENAMETOOLONG);
    return 0;
  }
  return play_track(link, *path, true, go_on_track(*path, entry));
}

}  // namespace

int play_playlist(int link, const char* name) {
  print_around(console.out, "Playlist ", name, ":\n");
  FILE* list = fopen(name, "r");
  if (!list) {
    report_file_error("opening", name, errno);
    return 0;
  }
  char line[PLAYLIST_LINE_MAX];
  char* path = nullptr;
  size_t path_capacity = 0;
  int result = 0;
  size_t len;
  playlist_line got;
  long entry = 0;
  long go_on_at = go_on_argument(name, true);
  while (result == 0 && !playback.quit &&
         (got = read_playlist_line(list, line, &len)) != playlist_line::end) {
    if (got == playlist_line::error) {
      report_file_error("reading", name, errno);
      break;
    }
    if (entry >= go_on_at)
      result = play_entry(link, name, entry, line, len, got == playlist_line::too_long, &path,
                          &path_capacity);
    ++entry;
  }
  if (result == 0 && !playback.quit)
    go_on_argument_done();
  free(path);
  fclose(list);
  return result;
}
