// SPDX-License-Identifier: GPL-2.0-or-later

// Pausing: no data packet goes while paused, and the track's clock, which the status line and
// the playing time count by, stands still meanwhile, so both leave the pause out.

#include <cstdint>

#include "common/clock.h"
#include "common/playback.h"
#include "stream/track.h"

namespace {

// Moves the track's start, its last known position and where its rate counts from `ms`
// later: that time did not play.
void leave_out_of_clock(track& t, int64_t ms) {
  t.start_ms += ms;
  t.position_at_ms += ms;
  t.rate_from_ms += ms;
}

}  // namespace

int64_t track_now_ms(const track& t) {
  return playback.paused ? t.paused_at_ms : now_ms();
}

void set_paused(track& t, bool paused) {
  if (paused == playback.paused)
    return;
  int64_t now = now_ms();
  if (paused)
    t.paused_at_ms = now;
  else
    leave_out_of_clock(t, now - t.paused_at_ms);
  playback.paused = paused;
}

void leave_out_wait(track& t, bool was_paused, int64_t lost_ms, int64_t back_ms) {
  if (!was_paused) {
    t.start_ms += back_ms - lost_ms;
    t.rate_from_ms += back_ms - lost_ms;
    t.paused_at_ms = back_ms;  // a pause asked for meanwhile begins now
  } else if (!playback.paused) {
    leave_out_of_clock(t, back_ms - t.paused_at_ms);  // played on meanwhile: from now
  }
}
