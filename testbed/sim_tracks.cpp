// SPDX-License-Identifier: GPL-2.0-or-later

#include "sim_tracks.h"

#include <cerrno>
#include <cstdio>
#include <string>

namespace {

// Empty until set_track_dir(); while empty, start_track() and write_track() succeed without
// writing.
std::string track_dir;
// The one open track; null before the first track and after finish_track().
FILE* track_file = nullptr;

}  // namespace

void set_track_dir(const char* dir) {
  track_dir = dir;
}

int finish_track() {
  if (!track_file)
    return 0;
  int status = fclose(track_file);
  // Cleared even when fclose fails, so the same stream is never closed twice.
  track_file = nullptr;
  return status == 0 ? 0 : -1;
}

int start_track(long long number) {
  if (track_dir.empty())
    return 0;
  // The previous track is closed first; if that fails, no new file is opened.
  if (finish_track() < 0)
    return -1;
  std::string path = track_dir + "/track-" + std::to_string(number) + ".mp3";
  track_file = fopen(path.c_str(), "wbe");
  return track_file ? 0 : -1;
}

int write_track(long long number, const uint8_t* bytes, size_t len) {
  if (track_dir.empty())
    return 0;
  if (!track_file && start_track(number) < 0)
    return -1;
  if (fwrite(bytes, 1, len, track_file) != len) {
    // fwrite need not set errno, so EIO makes the -1 come with an errno set.
    if (errno == 0)
      errno = EIO;
    return -1;
  }
  return 0;
}
