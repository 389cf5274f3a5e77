// SPDX-License-Identifier: GPL-2.0-or-later

// The keys that move within a track or to the one before, and going on in a regular file
// from the byte where the last run stopped.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/clock.h"
#include "console/console.h"
#include "console/keys.h"
#include "stream/seek.h"
#include "stream/track.h"
#include "stream/track_history.h"
#include "stream/track_timing.h"

namespace {

constexpr int64_t SEEK_STEP_MS = 10000;
// Within this much of a track's start, going back goes to the track before it.
constexpr int64_t PREVIOUS_WITHIN_MS = 3000;

}  // namespace

int64_t playing_ms(const track& t) {
  return t.position_ms + track_now_ms(t) - t.position_at_ms;
}

void set_position(track& t, int64_t ms) {
  t.position_ms = ms > 0 ? ms : 0;
  t.position_at_ms = track_now_ms(t);
  t.rate_from_byte = t.bytes_sent;
  t.rate_from_ms = t.position_at_ms;
}

namespace {

// A message line about a key that can't do what it asks; the track goes on.
step refuse(const char* line) {
  clear_status_for_message();
  fputs(line, console.out);
  return step::go_on;
}

// Starts the track again at `offset`, `ms` into it, as at its start; the status line follows.
step start_again_at(track& t, int64_t offset, int64_t ms) {
  step result = resume_at(t, offset);
  set_position(t, ms);
  if (result == step::go_on) {
    redraw_status(t, true);
    tell_bus_seeked(t);
  }
  return result;
}

}  // namespace

step seek_by(track& t, int64_t delta_ms) {
  int64_t to =
      seek_in_file(fileno(t.input), t.file_size, known_audio_start(t), t.bytes_sent, delta_ms);
  if (to == SEEK_PAST_END)
    return step::finished;  // as a skip
  if (to == SEEK_UNSEEKABLE)
    return refuse("Can't move within this file: its frames have no length of their own.\n");
  t.went_on = false;
  return start_again_at(t, to, to == 0 ? 0 : playing_ms(t) + delta_ms);
}

step seek_to(track& t, int64_t ms) {
  int64_t audio_start = known_audio_start(t);
  int64_t to =
      ms <= 0 ? 0 : seek_in_file(fileno(t.input), t.file_size, audio_start, audio_start, ms);
  if (to == SEEK_PAST_END)
    return step::finished;
  if (to == SEEK_UNSEEKABLE)
    return step::go_on;  // no time can be found in its bytes
  t.went_on = false;
  return start_again_at(t, to, to == 0 ? 0 : ms);
}

namespace {

// Left or p: the track before, within the first seconds of one; else this one from its start.
step go_back(track& t) {
  const char* previous = history_previous(history);
  // A track that went on where the last run stopped began here, wherever in its time.
  bool early = playing_ms(t) < PREVIOUS_WITHIN_MS ||
               (t.went_on && track_now_ms(t) - t.position_at_ms < PREVIOUS_WITHIN_MS);
  if (previous && early) {
    if (strcmp(previous, "-") == 0)
      return refuse("Standard input can't be played again.\n");
    history.back_asked = true;
    return step::finished;
  }
  if (t.input_can_stall)
    return refuse("Can't move within this input.\n");
  return start_again_at(t, 0, 0);
}

}  // namespace

// Keys are off while standard input plays, and a named FIFO ends the run at its tag, so an
// input that can stall and takes keys is a device: it can't be moved in.
step take_moving_key(track& t, key k) {
  if (t.opening)
    return step::go_on;  // nothing to move in yet
  if (k == key::previous)
    return go_back(t);
  if (t.input_can_stall)
    return refuse("Can't move within this input.\n");
  return seek_by(t, k == key::forward ? SEEK_STEP_MS : -SEEK_STEP_MS);
}

namespace {

// The time at `offset` in the track's file, from its frames; where they are too many to walk,
// from its first frames, and then `*estimated`; -1 where no frame tells it (free format).
int64_t time_at(track& t, int64_t offset, bool* estimated) {
  int fd = fileno(t.input);
  int64_t audio_start = known_audio_start(t);
  int64_t ms = walked_ms_at(fd, t.file_size, audio_start, offset);
  *estimated = ms < 0;
  if (ms >= 0)
    return ms;
  uint8_t head[16384];
  ssize_t n = pread(fd, head, sizeof head, audio_start);
  track_timing timing =
      read_track_timing(head, n > 0 ? static_cast<size_t>(n) : 0, audio_start, t.file_size);
  if (timing.first_frame < 0 || (timing.frames == 0 && timing.bytes_per_s == 0))
    return -1;
  return timing_ms_at(timing, offset);
}

}  // namespace

// -c: a regular file goes on at the byte where the last run stopped, told with its time.
void go_on_from(track& t, int64_t offset) {
  if (offset <= 0 || offset >= t.file_size || t.input_can_stall ||
      fseeko(t.input, offset, SEEK_SET) < 0)
    return;
  t.bytes_sent = offset;
  bool estimated;
  int64_t ms = time_at(t, offset, &estimated);
  set_position(t, ms);
  t.went_on = true;
  char at[64];
  if (ms < 0)
    snprintf(at, sizeof at, "Going on from byte %lld of ", static_cast<long long>(offset));
  else
    snprintf(at, sizeof at, "Going on from %s%lld:%02lld of ", estimated ? "about " : "",
             static_cast<long long>(ms / 60000), static_cast<long long>(ms / 1000 % 60));
  print_around(console.out, at, t.name, "\n");
}
