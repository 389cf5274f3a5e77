#include "cli/playlist.h"

#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/playback.h"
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

int play_playlist(int link, const char* name) {
  printf("Playlist %s:\n", name);
  FILE* list = fopen(name, "r");
  if (!list) {
    fprintf(stderr, "Error opening file \"%s\": %s\n", name, strerror(errno));
    return 0;
  }
  int result = 0;
  char* line = nullptr;
  size_t line_capacity = 0;
  char* path = nullptr;
  size_t path_capacity = 0;
  ssize_t len;
  while (result == 0 && (len = getline(&line, &line_capacity, list)) >= 0) {
    if (playlist_entry_path(name, line, static_cast<size_t>(len), &path, &path_capacity) < 0) {
      fprintf(stderr, "Error reading file \"%s\": %s\n", name, strerror(errno));
      break;
    }
    printf("  Playing %s ...\n", path);
    result = stream_track(link, path, playback.link_mtu);
  }
  free(path);
  free(line);
  fclose(list);
  return result;
}
