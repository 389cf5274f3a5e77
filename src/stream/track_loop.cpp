// SPDX-License-Identifier: GPL-2.0-or-later

// The streaming loop of a track: filling packets, sending them, and taking the player's
// messages, the keys, the signals and the input, all from one wait. Everything on the path of
// each packet lives here, in one file, so the compiler sees it whole.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bus/mpris.h"
#include "common/clock.h"
#include "common/playback.h"
#include "console/console.h"
#include "console/console_output.h"
#include "console/job_watch.h"
#include "console/keys.h"
#include "console/signals.h"
#include "console/terminal_mode.h"
#include "link/link.h"
#include "link/player_proto.h"
#include "stream/report.h"
#include "stream/resume_point.h"
#include "stream/sent_ring.h"
#include "stream/status_line.h"
#include "stream/track.h"
#include "stream/track_convert.h"

namespace {

// What the person typed and the loop has not acted on yet: the keys after one that ends a
// track act on the next.
typed_keys typed;

// The descriptors of the streaming loop's one wait, in this order; the console's come last.
enum watched { LINK, INPUT, KEYS, SIGNALS, BUS, CONSOLE, WATCHED_MAX = CONSOLE + 2 };

}  // namespace

step lose_link(track& t) {
  t.lost_errno = errno;
  return step::link_lost;
}

// Draws the status line of a named file, on a terminal no more often than a person can see
// unless `latest` asks for the track's last state. The window's width is read at every draw
// on a terminal (some 20 times a second at most), so the line follows a resized window.
void redraw_status(const track& t, bool latest) {
  if (t.from_stdin)
    return;
  if (!latest && !status_redraw_allowed(now_ms()))
    return;
  int64_t now = track_now_ms(t);  // a pause stays out of the time and the rate
  show_status(t.bytes_sent, t.file_size, now - t.start_ms, t.bytes_sent - t.rate_from_byte,
              now - t.rate_from_ms, terminal_columns());
}

namespace {

// A regular file never keeps the loop waiting: the packet is filled from it in one read.
void fill_from_file(track& t) {
  size_t room = t.packet_max - 1 - t.filled;
  size_t n = fread(t.packet + 1 + t.filled, 1, room, t.input);
  t.filled += n;
  if (n < room) {
    t.input_ended = true;
    t.input_errno = feof(t.input) ? 0 : errno ? errno : EIO;
  }
}

// Keeps the bytes just read from an input that can stall, for a resume; the first ones tell
// where its audio starts.
void keep_read_bytes(track& t, const uint8_t* bytes, size_t n) {
  sent_ring_put(&t.ring, bytes, n);
  constexpr size_t TAG_HEADER = 10;
  if (t.audio_start < 0 && t.ring.end >= static_cast<int64_t>(TAG_HEADER)) {
    uint8_t head[TAG_HEADER];
    size_t got = sent_ring_get(t.ring, 0, head, sizeof head);
    t.audio_start = id3v2_length(head, got);
  }
}

// Drops the bytes of the `n` just read into the packet that lie before where the track
// resumed (t.discard_until), which is past what had been read; returns how many.
size_t discard_before_resume(track& t, size_t n) {
  int64_t read_from = t.ring.end - static_cast<int64_t>(n);
  if (read_from >= t.discard_until)
    return 0;
  int64_t before = t.discard_until - read_from;
  size_t drop = before < static_cast<int64_t>(n) ? static_cast<size_t>(before) : n;
  uint8_t* bytes = t.packet + 1 + t.filled;
  memmove(bytes, bytes + drop, n - drop);
  return drop;
}

// Takes what an input that can stall has ready, up to the packet's room.
void fill_from_stream(track& t) {
  if (t.filled >= t.packet_max - 1)
    return;  // the packets got shorter since the wait began
  ssize_t n = read(fileno(t.input), t.packet + 1 + t.filled, t.packet_max - 1 - t.filled);
  if (n > 0 && t.converted)
    n = static_cast<ssize_t>(take_converted(t, t.packet + 1 + t.filled, static_cast<size_t>(n)));
  if (n > 0) {
    size_t got = static_cast<size_t>(n);
    if (t.ring.capacity) {
      keep_read_bytes(t, t.packet + 1 + t.filled, got);
      got -= discard_before_resume(t, got);
    }
    t.filled += got;
  } else if (n == 0) {
    t.input_ended = true;  // or the converter's output turned to nonsense
  } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    t.input_ended = true;
    t.input_errno = errno;
  }
}

// Whether packets come from the ring, after a resume, rather than from the input.
bool replaying(const track& t) {
  return t.replay_next < t.replay_end;
}

// Fills the packet from the ring, as a regular file fills it, up to the bytes read last.
void fill_from_ring(track& t) {
  size_t room = t.packet_max - 1 - t.filled;
  int64_t left = t.replay_end - t.replay_next;
  size_t want = left < static_cast<int64_t>(room) ? static_cast<size_t>(left) : room;
  size_t n = sent_ring_get(t.ring, t.replay_next, t.packet + 1 + t.filled, want);
  t.filled += n;
  t.replay_next = n ? t.replay_next + static_cast<int64_t>(n) : t.replay_end;
}

bool packet_ready(const track& t) {
  return t.filled >= t.packet_max - 1 || (t.input_ended && t.filled > 0) || replaying(t);
}

bool wants_input(const track& t) {
  return t.opening ||
         (t.input_can_stall && !t.input_ended && !replaying(t) && t.filled < t.packet_max - 1);
}

// The link took the send buffer's word that it had room, then found the packet would not fit
// whole (a kernel that charges more than send_queue.h plans for): packets get shorter from now
// on, down to the shortest there is; past that the link gets a while to drain, not a spin.
void shorten_packets(track& t) {
  constexpr int64_t FULL_LINK_PAUSE_MS = 10;
  if (t.packet_max > 2) {
    t.packet_max = t.packet_max / 2 > 2 ? t.packet_max / 2 : 2;
    playback.packet_size = static_cast<int>(t.packet_max);
  } else {
    t.write_after_ms = now_ms() + FULL_LINK_PAUSE_MS;
  }
}

// Sends the packet's first bytes, as many as a packet holds; what a shortening left over
// moves up for the next packet.
step send_packet(track& t) {
  if (replaying(t) && t.filled < t.packet_max - 1)
    fill_from_ring(t);
  else if (!t.input_can_stall && !t.input_ended && t.filled < t.packet_max - 1)
    fill_from_file(t);
  if (t.filled == 0)
    return step::go_on;
  size_t n = t.filled < t.packet_max - 1 ? t.filled : t.packet_max - 1;
  t.packet[0] = MSG_DATA;
  int sent = send_data_packet(t.link, t.packet, n + 1);
  if (sent < 0)
    return lose_link(t);
  if (sent == LINK_FULL) {
    shorten_packets(t);
    return step::go_on;
  }
  t.write_after_ms = 0;
  t.bytes_sent += static_cast<int64_t>(n);
  t.filled -= n;
  if (t.filled > 0)
    memmove(t.packet + 1, t.packet + 1 + n, t.filled);
  redraw_status(t);
  return step::go_on;
}

// The input is used up, or failed: the track is finished once its last bytes are out.
step end_of_input(const track& t) {
  if (t.converted)
    report_converted_end(t);
  else if (t.input_errno)
    report_file_error("reading", t.name, t.input_errno);
  redraw_status(t, true);
  return step::finished;
}

// Carries out what a report, from the player or from the person's keys, asks for.
step apply_report(track& t, const uint8_t* message, size_t len) {
  message_effect effect = handle_player_message(message, len, playback, now_ms());
  if (effect.unknown) {
    clear_status_for_message();
    fprintf(console.out, "Unknown command %d from Orvina!\n", effect.type);
  }
  for (int i = 0; i < effect.volume_count; ++i) {
    const volume_command& v = effect.volume[i];
    if (send_volume_command(t.link, v.attenuation_left, v.attenuation_right) < 0)
      return lose_link(t);
  }
  return effect.skip ? step::finished : step::go_on;
}

step take_message(track& t) {
  long n = receive_message(t.link, t.message, t.mtu);
  if (n < 0)
    return lose_link(t);
  if (n == 0)
    return step::go_on;
  return apply_report(t, t.message, static_cast<size_t>(n));
}

// The shorter of two waits, either of which may be -1 for none.
int sooner(int a, int b) {
  return a < 0 ? b : b < 0 || a < b ? a : b;
}

}  // namespace

// A key is a report from the person: the flags a player's report would carry for it (the
// battery flag as last reported), through the same code.
step take_key(track& t, key k) {
  if (t.waiting)
    return take_wait_key(k);
  uint8_t flags = playback.battery_low ? REPORT_BATTERY_LOW : 0;
  switch (k) {
    case key::volume_up:
      flags |= REPORT_VOLUME_UP;
      break;
    case key::volume_down:
      flags |= REPORT_VOLUME_DOWN;
      break;
    case key::next:
      flags |= REPORT_SKIP;
      break;
    case key::quit:
      playback.quit = true;
      return step::finished;
    case key::help:
      clear_status_for_message();
      fputs(key_help_line(), console.out);
      return step::go_on;
    case key::pause:
      set_paused(t, !playback.paused);
      if (!t.opening)
        redraw_status(t, true);
      return step::go_on;
    case key::none:
      return step::go_on;
    case key::back:
    case key::forward:
    case key::previous:
      return take_moving_key(t, k);
  }
  const uint8_t report[] = {MSG_REPORT, flags};
  step result = apply_report(t, report, sizeof report);
  if (!t.opening)
    redraw_status(t, true);  // the new volume shows at once
  return result;
}

namespace {

// Acts on the keys typed, one after another, until one ends the track: the rest wait for the
// next.
step take_typed_keys(track& t) {
  step result = step::go_on;
  while (result == step::go_on && keys_pending(typed))
    result = take_key(t, next_key(typed));
  return result;
}

step take_keys(track& t, short revents) {
  if (!keys_pending(typed))
    keys_read(typed, read_keys(revents, typed.bytes, sizeof typed.bytes), now_ms());
  return take_typed_keys(t);
}

// What a terminal asks of the wait: the next look at its foreground job (job_watch.h) and the
// end of an unfinished key sequence. Nothing without a terminal.
int terminal_wait_ms(int64_t now) {
  return sooner(job_check_wait_ms(now), escape_wait_ms(typed, now));
}

void follow_terminal() {
  if (!job_watched())
    return;
  int64_t now = now_ms();
  check_job(now);
  expire_escape(typed, now);
}

// The error behind a hang-up or error condition that poll reported on the link.
int pending_error(int link) {
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(link, SOL_SOCKET, SO_ERROR, &err, &len) < 0)
    return errno;
  return err ? err : ECONNRESET;
}

// Keys typed as a converted track starts wait until it has: a seek or a going back then
// acts on it, as on any track.
bool keys_held(const track& t) {
  return t.opening && t.converted;
}

// Whether the loop is to send now (never while paused); `*timeout_ms` becomes how long it may
// wait for the link to drain after it refused even the shortest packet. While the console is
// past its bound, only data waits: its descriptors are watched, and the reports and keys taken.
bool may_write(const track& t, int64_t now, int* timeout_ms) {
  if (t.opening || playback.paused || (t.input_can_stall && !packet_ready(t)) ||
      console_backlogged())
    return false;
  if (t.draining && t.input_ended && t.filled == 0 && !replaying(t))
    return false;  // nothing left to send: only the link's delivery is awaited
  if (t.write_after_ms == 0 || now >= t.write_after_ms)
    return true;
  *timeout_ms = sooner(*timeout_ms, static_cast<int>(t.write_after_ms - now));
  return false;
}

// The wait's descriptors (see `watched`): the link, an input that can stall, the person's keys,
// the signals, the session bus and the console's that have output waiting. Returns how many;
// `*timeout_ms` becomes how long the wait may last (-1: as long as it takes).
int watch_list(const track& t, pollfd (&fds)[WATCHED_MAX], int* timeout_ms) {
  int64_t now = t.write_after_ms || status_redraw_waiting() || job_watched() || t.waiting ||
                        t.input_deadline_ms
                    ? now_ms()
                    : 0;
  // -1 when no redraw waits and no terminal is involved
  *timeout_ms = sooner(status_redraw_wait_ms(now), terminal_wait_ms(now));
  if (t.waiting) {
    // The attempt's socket in the link's place; no input is read.
    *timeout_ms = sooner(*timeout_ms, watch_for_player(*t.waiting, &fds[LINK], now));
    fds[INPUT] = {-1, POLLIN, 0};
  } else {
    bool writing = may_write(t, now, timeout_ms);
    if (t.draining)
      *timeout_ms = sooner(*timeout_ms, drain_wait_ms());
    fds[LINK] = {t.link, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0};
    int input_fd = t.input ? fileno(t.input) : t.playlist_fd;
    fds[INPUT] = {wants_input(t) ? input_fd : -1, POLLIN, 0};
    if (fds[INPUT].fd >= 0 && t.input_deadline_ms)
      *timeout_ms =
          sooner(*timeout_ms, static_cast<int>(std::max<int64_t>(t.input_deadline_ms - now, 0)));
  }
  fds[KEYS] = {keys_held(t) ? -1 : key_fd(), POLLIN, 0};
  fds[SIGNALS] = {signal_fd(), POLLIN, 0};
  mpris_watch(&fds[BUS], timeout_ms);
  return CONSOLE + console_waiting(fds + CONSOLE);
}

// What came from the input: its first bytes, awaited while opening, or more of them.
step take_input(track& t) {
  if (!t.opening) {
    fill_from_stream(t);
    return step::go_on;
  }
  t.opening = false;
  return step::input_ready;
}

// An input awaited past its deadline has ended; one being opened is then ready, to be told.
step take_silence(track& t) {
  t.input_ended = true;
  t.input_errno = ETIMEDOUT;
  if (!t.opening)
    return step::go_on;
  t.opening = false;
  return step::input_ready;
}

// The signals: a stop ends the run inside take_signals; after Ctrl-Z and fg the screen gets
// the status line back.
void take_signals_and_redraw(const track& t) {
  take_signals();
  if (!t.opening)
    redraw_status(t, true);
}

// What one wait found while waiting for the player: the signals, the console, the keys and the
// bus's calls, then the attempt under way (or the time for the next).
step take_ready_waiting(track& t, const pollfd (&fds)[WATCHED_MAX], int count) {
  if (fds[SIGNALS].revents)
    take_signals();
  console_write_ready(fds + CONSOLE, count - CONSOLE);
  step result = step::go_on;
  if (fds[KEYS].revents)
    result = take_keys(t, fds[KEYS].revents);
  if (result == step::go_on && (fds[BUS].revents || bus_calls_waiting()))
    result = take_bus(t);
  return result == step::go_on ? carry_on_wait(t, fds[LINK].revents) : result;
}

// Acts on what one wait found ready. A message from the player goes before the next packet:
// the answer to a key then waits behind the packets already queued alone.
step take_ready(track& t, const pollfd (&fds)[WATCHED_MAX], int count) {
  if (t.waiting)
    return take_ready_waiting(t, fds, count);
  if (fds[LINK].revents & (POLLERR | POLLHUP | POLLNVAL)) {
    errno = pending_error(t.link);
    return lose_link(t);
  }
  if (fds[SIGNALS].revents)
    take_signals_and_redraw(t);
  console_write_ready(fds + CONSOLE, count - CONSOLE);
  step result = step::go_on;
  if (fds[LINK].revents & POLLIN)
    result = take_message(t);
  if (result == step::go_on && fds[KEYS].revents)
    result = take_keys(t, fds[KEYS].revents);
  if (result == step::go_on && (fds[BUS].revents || bus_calls_waiting()))
    result = take_bus(t);
  // What a report or a key changed, the bus is told of.
  if (result == step::go_on && ((fds[LINK].revents & POLLIN) || fds[KEYS].revents))
    tell_bus(t);
  if (result == step::go_on && (fds[LINK].revents & POLLOUT))
    result = send_packet(t);
  if (result == step::go_on && fds[INPUT].revents)
    result = take_input(t);
  else if (result == step::go_on && fds[INPUT].fd >= 0 && t.input_deadline_ms &&
           now_ms() >= t.input_deadline_ms)
    result = take_silence(t);
  // A terminal is owed the latest state once its time has come.
  if (result == step::go_on && status_redraw_waiting() && !(fds[LINK].revents & POLLOUT))
    redraw_status(t);
  return result;
}

}  // namespace

// Moves packets out and messages in until the input ends, the player or the person skips or
// the link goes; while opening, until the input has its first bytes. One wait covers the link
// both ways, an input that can stall, the keys, the signals and a console that has output
// waiting, so the reports and the loss of the link are taken at once, whatever the input or
// the console does. The link is watched for writing only while a packet is ready, so
// a waiting input costs no turns of the loop.
step pump(track& t) {
  for (;;) {
    if (t.input_ended && t.filled == 0 && !replaying(t) && (!t.draining || link_drained(t)))
      return end_of_input(t);
    step typed_result = keys_held(t) ? step::go_on : take_typed_keys(t);
    if (typed_result == step::go_on && bus_calls_waiting())
      typed_result = take_bus(t);
    if (typed_result != step::go_on)
      return typed_result;
    pollfd fds[WATCHED_MAX];
    int timeout_ms;
    int count = watch_list(t, fds, &timeout_ms);
    if (poll(fds, static_cast<nfds_t>(count), timeout_ms) < 0) {
      if (errno == EINTR)
        continue;
      fprintf(console.err, "select(): %s\n", strerror(errno));
      exit(1);
    }
    follow_terminal();
    step result = take_ready(t, fds, count);
    if (result != step::go_on)
      return result;
  }
}
