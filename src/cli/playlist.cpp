// SPDX-License-Identifier: GPL-2.0-or-later

#include "cli/playlist.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/go_on.h"
#include "cli/play_track.h"
#include "common/playback.h"
#include "console/console.h"
#include "stream/stream_track.h"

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
  return play_track(link, *path, true, entry);
}

// A playlist being read. One that can stall (a FIFO, a device) is opened without waiting and
// each read of it waits inside the loop's wait (wait_for_playlist), which the player's
// reports, the keys and the signals may end first.
struct playlist_source {
  int fd;
  int link;
  bool can_stall;
  int awaited;  // 1 while the waits end in bytes; 0 on a skip or a quit, -1 on a lost link
};

ssize_t read_source(void* cookie, char* buf, size_t size) {
  playlist_source& source = *static_cast<playlist_source*>(cookie);
  for (;;) {
    if (source.can_stall) {
      source.awaited = wait_for_playlist(source.link, source.fd, playback.link_mtu);
      if (source.awaited != 1) {
        errno = ECANCELED;
        return -1;
      }
    }
    ssize_t n = read(source.fd, buf, size);
    if (n >= 0 || (errno != EAGAIN && errno != EINTR))
      return n;
  }
}

int close_source(void* cookie) {
  return close(static_cast<playlist_source*>(cookie)->fd);
}

// Opens the playlist `name` without waiting for a writer or a device; null with errno set.
FILE* open_playlist(const char* name, playlist_source* source) {
  int fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0)
    return nullptr;
  struct stat st;
  source->can_stall = fstat(fd, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
  *source = {fd, source->link, source->can_stall, 1};
  cookie_io_functions_t io = {read_source, nullptr, nullptr, close_source};
  FILE* list = fopencookie(source, "r", io);
  if (!list)
    close(fd);
  return list;
}

}  // namespace

int play_playlist(int link, const char* name) {
  print_around(console.out, "Playlist ", name, ":\n");
  playlist_source source = {-1, link, false, 1};
  FILE* list = open_playlist(name, &source);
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
    // A wait for the playlist that a skip, a quit or a lost link ended: no line is whole.
    if (source.awaited != 1) {
      result = source.awaited < 0 ? -1 : 0;
      break;
    }
    if (got == playlist_line::error) {
      report_file_error("reading", name, errno);
      break;
    }
    if (entry >= go_on_at)
      result = play_entry(link, name, entry, line, len, got == playlist_line::too_long, &path,
                          &path_capacity);
    else if (got != playlist_line::too_long &&
             playlist_entry_path(name, line, len, &path, &path_capacity) >= 0)
      pass_entry(path, entry);
    ++entry;
  }
  if (result == 0 && !playback.quit)
    go_on_argument_done();
  free(path);
  fclose(list);
  return result;
}
