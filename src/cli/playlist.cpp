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

std::string_view without_trailing_space(std::string_view line) {
  while (!line.empty() && is_c_space(line.back()))
    line.remove_suffix(1);
  return line;
}

}  // namespace

std::string playlist_entry_path(std::string_view playlist_name, std::string_view line) {
  line = without_trailing_space(line);
  std::string path;
  if (line.empty() || line.front() != '/') {
    size_t slash = playlist_name.rfind('/');
    if (slash != std::string_view::npos)
      path = playlist_name.substr(0, slash + 1);
  }
  path += line;
  return path;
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
  size_t capacity = 0;
  ssize_t len;
  while (result == 0 && (len = getline(&line, &capacity, list)) >= 0) {
    std::string path = playlist_entry_path(name, std::string_view(line, static_cast<size_t>(len)));
    printf("  Playing %s ...\n", path.c_str());
    result = stream_track(link, path.c_str(), playback.link_mtu);
  }
  free(line);
  fclose(list);
  return result;
}
