// SPDX-License-Identifier: GPL-2.0-or-later

// Waiting for the player that went away, or is not there yet, as a state of the streaming
// loop's one wait: the attempt's socket takes the link's place there, beside the keys, the
// signals, the terminal and the console, and the attempts keep their pace.

#include <poll.h>

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>

#include "common/clock.h"
#include "common/playback.h"
#include "console/console.h"
#include "console/console_output.h"
#include "console/keys.h"
#include "link/link.h"
#include "link/player_proto.h"
#include "stream/report.h"
#include "stream/status_line.h"
#include "stream/stream_track.h"
#include "stream/track.h"

namespace {

// Attempts begin this far apart, whatever ended the one before, unless it lasted longer.
constexpr int64_t RETRY_PAUSE_MS = 1000;

// On a terminal the status line says how long the wait may still last; nothing is drawn in
// the background.
void show_wait(int64_t left_ms) {
  if (terminal_columns() <= 0)
    return;
  char line[64];
  size_t len = format_wait_status(line, left_ms);
  if (console_status(line, len))
    console.status_width = static_cast<int>(len - 1);
}

void clear_wait() {
  if (terminal_columns() > 0)
    clear_status_line(status_clear_width(terminal_columns()));
}

step wait_over(player_wait& w, int result) {
  w.over = true;
  w.result = result;
  return step::finished;
}

// An attempt ended with `result`: the link, a failure time can't mend, or one more failed
// attempt, told once (the first to `first_failed`, a handshake lost once a wait).
step attempt_ended(player_wait& w, int result) {
  if (result >= 0 || (result != LINK_AWAY && result != LINK_LOST))
    return wait_over(w, result);
  w.err = errno;
  bool in_time = now_ms() < w.deadline_ms;
  if (!w.tried && w.first_failed && in_time) {
    w.first_failed(result, w.err);
  } else if (result == LINK_LOST && w.err != ETIMEDOUT && !w.loss_told) {
    report_link_lost(w.err);
    w.loss_told = true;
  }
  w.tried = true;
  return in_time ? step::go_on : wait_over(w, LINK_AWAY);
}

}  // namespace

size_t format_wait_status(char (&line)[64], int64_t left_ms) {
  int64_t seconds = (left_ms + 999) / 1000;
  int len =
      snprintf(line, sizeof line, "  [waiting for the player: %" PRId64 " s left]\r", seconds);
  return static_cast<size_t>(len);
}

int watch_for_player(const player_wait& w, pollfd* slot, int64_t now) {
  *slot = {w.attempt.sock, w.attempt.events, 0};
  int64_t until = w.attempt.sock >= 0 ? w.attempt.give_up_ms : w.next_try_ms;
  until = until < w.deadline_ms ? until : w.deadline_ms;
  return until > now ? static_cast<int>(until - now) : 0;
}

step carry_on_wait(track& t, short revents) {
  player_wait& w = *t.waiting;
  if (w.attempt.sock >= 0) {
    int result = carry_on_attempt(&w.attempt, revents, w.link);
    return result == LINK_ATTEMPTING ? step::go_on : attempt_ended(w, result);
  }
  int64_t now = now_ms();
  if (now >= w.deadline_ms)
    return wait_over(w, LINK_AWAY);
  if (now < w.next_try_ms)
    return step::go_on;
  // The first connect at the start is no wait yet, and its adapter was never seen: the status
  // line waits for its failure.
  bool first_at_start = !w.tried && w.first_failed;
  if (!first_at_start)
    show_wait(w.deadline_ms - now);
  w.next_try_ms = now + RETRY_PAUSE_MS;
  int result = begin_attempt(&w.attempt, *w.target, w.deadline_ms, !first_at_start);
  return result == LINK_ATTEMPTING ? step::go_on : attempt_ended(w, result);
}

step take_wait_key(key k) {
  uint8_t flags = 0;
  switch (k) {
    case key::quit:
      playback.quit = true;
      return step::finished;
    case key::volume_up:
      flags = REPORT_VOLUME_UP;
      break;
    case key::volume_down:
      flags = REPORT_VOLUME_DOWN;
      break;
    case key::help:
      clear_status_for_message();
      fputs(key_help_line(), console.out);
      return step::go_on;
    case key::pause:
      playback.paused = !playback.paused;
      clear_status_for_message();
      fputs(playback.paused ? "Paused: the track stays paused once the player is back.\n"
                            : "Playing on once the player is back.\n",
            console.out);
      return step::go_on;
    case key::next:
    case key::back:
    case key::forward:
    case key::previous:
    case key::none:
      return step::go_on;
  }
  const uint8_t report[] = {MSG_REPORT, flags};
  handle_player_message(report, sizeof report, playback, now_ms());
  clear_status_for_message();
  fprintf(console.out, "Using volume %d/%d\n", playback.volume_left, playback.volume_right);
  return step::go_on;
}

int wait_for_player(int link, const player_target& target, int64_t deadline_ms,
                    wait_failure_fn first_failed) {
  player_wait w = {};
  w.target = &target;
  w.link = link;
  w.deadline_ms = deadline_ms;
  w.first_failed = first_failed;
  w.result = LINK_AWAY;
  w.err = ETIMEDOUT;
  track t = {};
  t.link = -1;
  t.name = "";
  t.from_stdin = true;  // no status line of a track
  t.opening = true;
  t.waiting = &w;
  pump(t);
  abandon_attempt(&w.attempt);
  clear_wait();
  if (!w.over)
    return LINK_WAIT_ENDED;  // the person quit
  if (w.result == LINK_AWAY)
    errno = w.err;
  return w.result;
}
