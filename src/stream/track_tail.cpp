// SPDX-License-Identifier: GPL-2.0-or-later

// The end of the track played last, which the link may still hold unreceived while the next
// one begins or as the run ends: kept so that a loss then sends it again from its frame, and
// given the time to reach the player before the run ends.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/clock.h"
#include "common/playback.h"
#include "console/console.h"
#include "link/link.h"
#include "stream/resume_point.h"
#include "stream/sent_ring.h"
#include "stream/stream_track.h"
#include "stream/track.h"

namespace {

// What it takes to send the last track's end again: a regular file named is read again by
// name, an input that can stall is given from its ring (kept only while waiting is on);
// standard input that is a regular file is closed by then and has neither.
struct tail_record {
  char* name = nullptr;  // malloc'd; null: no tail
  bool from_file = false;
  sent_ring ring = {};
  int64_t end = 0;  // its bytes sent: the whole track
  int64_t audio_start = 0;
  int64_t resumed_at = 0;
  size_t mtu = 0;
  int64_t streamed_ms = 0;  // how long the link took to take it
};

tail_record tail;

// A drain looks at the link this often, and gives up after DRAIN_LIMIT_MS.
constexpr int DRAIN_LOOK_MS = 20;
constexpr int64_t DRAIN_LIMIT_MS = 10000;
// Once the send buffer is empty the controller may still hold its ACL buffers' worth: it is
// given the time the link took for as much, as the drain or else the track saw it, within
// these bounds.
constexpr int64_t CONTROLLER_GRACE_MIN_MS = 10;
constexpr int64_t CONTROLLER_GRACE_MAX_MS = 2000;

bool tail_can_resend() {
  return tail.name && (tail.from_file || tail.ring.capacity);
}

// The time the controller is given after the send buffer emptied at `now`, the drain having
// begun with `held` bytes in it at `started_ms`.
int64_t controller_grace_ms(long held, int64_t started_ms, int64_t now) {
  int64_t grace = 0;
  if (held > 0 && now > started_ms)
    grace = playback.controller_held * (now - started_ms) / held;
  else if (tail.end > 0)
    grace = playback.controller_held * tail.streamed_ms / tail.end;
  return grace < CONTROLLER_GRACE_MIN_MS   ? CONTROLLER_GRACE_MIN_MS
         : grace > CONTROLLER_GRACE_MAX_MS ? CONTROLLER_GRACE_MAX_MS
                                           : grace;
}

// Plays the kept tail as a track of its own on `link`: from byte `from` on (the reset and
// volume commands first), or, when `drain`, nothing more until the link has delivered what it
// holds. A loss meanwhile is waited for and resumed as in any track.
step play_tail(int link, int64_t from, bool drain) {
  track t = {};
  t.link = link;
  t.name = tail.name;
  t.from_stdin = true;  // no status line for a piece of a track
  t.mtu = tail.mtu;
  t.packet_max = t.mtu;
  t.audio_start = tail.audio_start;
  t.resumed_at = tail.resumed_at;
  t.bytes_sent = tail.end;
  t.file_size = tail.end;
  t.input_ended = true;
  t.start_ms = now_ms();
  if (tail.from_file && !(t.input = fopen(tail.name, "rbe"))) {
    report_file_error("reading", tail.name, errno);
    return step::finished;
  }
  t.input_can_stall = !tail.from_file;
  t.ring = tail.ring;
  uint8_t* buffers = static_cast<uint8_t*>(malloc(2 * t.mtu));
  step result = step::finished;
  if (buffers) {
    t.packet = buffers;
    t.message = buffers + t.mtu;
    if (drain) {
      t.draining = true;
      t.drain_held = link_held_bytes(link);
    }
    result = drain ? step::go_on : resume_at(t, from);
    if (result == step::link_lost)
      result = relink(t);
    // What can't be sent again is only given its time: a loss then is the loss.
    if (result == step::go_on)
      result = tail_can_resend() ? pump_relinking(t) : pump(t);
    if (result == step::link_lost && !t.loss_reported)
      report_link_lost(t.lost_errno);
    free(buffers);
  }
  tail.ring = t.ring;  // grown, maybe
  if (t.input)
    fclose(t.input);
  return result;
}

}  // namespace

void keep_tail(track& t) {
  forget_tail();
  if (!(tail.name = strdup(t.name)))
    return;
  tail.from_file = !t.input_can_stall && !t.from_stdin;
  tail.ring = t.ring;
  t.ring = {};
  tail.end = t.bytes_sent;
  tail.audio_start = tail.from_file ? known_audio_start(t) : t.audio_start > 0 ? t.audio_start : 0;
  tail.resumed_at = t.resumed_at;
  tail.mtu = t.mtu;
  tail.streamed_ms = now_ms() - t.start_ms;
}

void forget_tail() {
  free(tail.name);
  sent_ring_close(&tail.ring);
  tail = {};
}

int64_t tail_resume_point(const track& t) {
  // The tail played again, or drained, is a track of its own: it has no tail before it.
  int64_t sent_since = t.bytes_sent;
  if (!tail_can_resend() || t.name == tail.name || sent_since >= playback.resend_bound)
    return -1;
  int64_t target =
      first_unsure_byte(tail.end, playback.resend_bound - sent_since, tail.audio_start);
  target = target > tail.resumed_at ? target : tail.resumed_at;
  if (target >= tail.end)
    return -1;
  if (!tail.from_file) {
    int64_t held = sent_ring_start(tail.ring);
    return resume_point_in_ring(tail.ring, tail.audio_start, target > held ? target : held, true);
  }
  FILE* file = fopen(tail.name, "rbe");
  if (!file)
    return target;
  int64_t at = resume_point_in_file(fileno(file), tail.end, tail.audio_start, target);
  fclose(file);
  return at;
}

step resend_tail(int link, int64_t from) {
  return play_tail(link, from, false);
}

bool link_drained(track& t) {
  int64_t now = now_ms();
  if (now - t.start_ms >= DRAIN_LIMIT_MS)
    return true;
  long held = link_held_bytes(t.link);
  if (held > 0)
    return false;
  if (held < 0)
    return true;  // nothing to tell by
  if (t.drain_quiet_ms == 0)
    t.drain_quiet_ms = now + controller_grace_ms(t.drain_held, t.start_ms, now);
  return now >= t.drain_quiet_ms;
}

int drain_wait_ms() {
  return DRAIN_LOOK_MS;
}

void drain_before_stop(int link) {
  if (link < 0 || playback.link_mtu < 2)
    return;
  track t = {};
  t.link = link;
  t.name = "";
  t.from_stdin = true;
  t.input_ended = true;
  t.mtu = static_cast<size_t>(playback.link_mtu);
  t.packet_max = t.mtu;
  t.start_ms = now_ms();
  t.draining = true;
  t.drain_held = link_held_bytes(link);
  uint8_t* buffers = static_cast<uint8_t*>(malloc(2 * t.mtu));
  if (!buffers)
    return;
  t.packet = buffers;
  t.message = buffers + t.mtu;
  pump(t);  // a loss meanwhile ends it: the person is stopping the run anyway
  free(buffers);
}

int finish_stream(int link, bool drain) {
  step result = step::finished;
  if (drain && link >= 0 && tail.name)
    result = play_tail(link, tail.end, true);
  forget_tail();
  return result == step::link_lost ? -1 : 0;
}
