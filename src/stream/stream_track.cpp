// SPDX-License-Identifier: GPL-2.0-or-later

#include "stream/stream_track.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
#include "stream/mp3_frame.h"
#include "stream/report.h"
#include "stream/resume_point.h"
#include "stream/seek.h"
#include "stream/sent_ring.h"
#include "stream/status_line.h"
#include "stream/track_history.h"
#include "stream/track_timing.h"
#include "tag/show_tag.h"

namespace {

// Standard input is closed by the track that streams it and stays closed for the run.
bool stdin_closed = false;

// What the driver does when the link is lost while waiting is on; null: nothing.
relink_fn relink_handler = nullptr;

// What the person typed and the loop has not acted on yet: the keys after one that ends a
// track act on the next.
typed_keys typed;

enum class step { go_on, finished, link_lost, input_ready };

// The descriptors of the streaming loop's one wait, in this order; the console's come last.
enum watched { LINK, INPUT, KEYS, SIGNALS, CONSOLE, WATCHED_MAX = CONSOLE + 2 };

struct track {
  int link;
  const char* name;
  FILE* input;
  int playlist_fd;  // without an input: a playlist that can stall, awaited (wait_for_playlist)
  bool from_stdin;
  // A pipe, a terminal or a device may keep the loop waiting for bytes: it is read as bytes
  // come, while the loop goes on watching the link. A regular file is read straight into
  // whole packets.
  bool input_can_stall;
  bool input_ended;
  bool opening;      // a named input that can stall is waited on before its first bytes
  int input_errno;   // what ended the input, when it was a read error
  uint8_t* packet;   // the data packet being filled and sent
  uint8_t* message;  // a message coming in: a packet may be waiting half filled meanwhile
  size_t mtu;
  size_t packet_max;       // the longest data packet the link's queue takes whole, <= mtu
  size_t filled;           // MP3 bytes waiting in the packet; more than fit after packet_max fell
  int64_t write_after_ms;  // when the link refused even the shortest packet: wait till then
  int64_t file_size;
  int64_t bytes_sent;
  int64_t start_ms;
  int lost_errno;
  bool loss_reported;  // the wait for the player told of the loss already
  // Resuming after the loss of the link (see resume_at). An input that can stall keeps the
  // bytes read last in `ring`; while `replay_next` is below `replay_end`, packets are filled
  // from there instead.
  int64_t audio_start;  // the offset after the ID3v2 tag, -1 while not known
  int64_t resumed_at;   // the player holds every byte before this: where it last went on
  sent_ring ring;
  int64_t replay_next;
  int64_t replay_end;
  // Seeking (see take_moving_key): the playing time at a moment, kept from the track's start
  // and each seek.
  int64_t position_ms;
  int64_t position_at_ms;
};

// The byte the next track starts at (-c), and where the track playing or the last one
// stopped (see track_stop_position).
int64_t next_start = 0;
track* active_track = nullptr;
int64_t stop_position = 0;

step take_moving_key(track& t, key k);

bool is_directory(FILE* file) {
  struct stat st;
  return fstat(fileno(file), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular_file(FILE* file) {
  struct stat st;
  return fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode);
}

// Opens a named input without waiting for it: a FIFO with no writer yet or a device would keep
// open() waiting, blind to the player and the signals. The loop waits for its first bytes
// instead (see play_input); its reads wait as ever once they come.
FILE* open_without_waiting(const char* name) {
  int fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0)
    return nullptr;
  FILE* file = fdopen(fd, "rb");
  if (!file)
    close(fd);
  return file;
}

// Returns the track's input, or null after reporting why it can't be played.
FILE* open_input(const char* name, bool from_stdin) {
  if (from_stdin) {
    if (!stdin_closed)
      return stdin;
    report_file_error("reading", name, EBADF);
    return nullptr;
  }
  FILE* file = open_without_waiting(name);
  if (file && is_directory(file)) {
    fclose(file);
    file = nullptr;
    errno = EISDIR;
  }
  if (!file)
    report_file_error("opening", name, errno);
  return file;
}

void close_input(FILE* input, bool from_stdin) {
  fclose(input);
  if (from_stdin)
    stdin_closed = true;
}

int64_t measure_size(FILE* file) {
  fseeko(file, 0, SEEK_END);
  int64_t size = ftello(file);
  fseeko(file, 0, SEEK_SET);
  return size;
}

step lose_link(track& t) {
  t.lost_errno = errno;
  return step::link_lost;
}

// Draws the status line of a named file, on a terminal no more often than a person can see
// unless `latest` asks for the track's last state. The window's width is read at every draw
// on a terminal (some 20 times a second at most), so the line follows a resized window.
void redraw_status(const track& t, bool latest = false) {
  if (t.from_stdin)
    return;
  int64_t now = now_ms();
  if (latest || status_redraw_allowed(now))
    show_status(t.bytes_sent, t.file_size, now - t.start_ms, terminal_columns());
}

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

// Takes what an input that can stall has ready, up to the packet's room.
void fill_from_stream(track& t) {
  if (t.filled >= t.packet_max - 1)
    return;  // the packets got shorter since the wait began
  ssize_t n = read(fileno(t.input), t.packet + 1 + t.filled, t.packet_max - 1 - t.filled);
  if (n > 0) {
    if (t.ring.capacity)
      keep_read_bytes(t, t.packet + 1 + t.filled, static_cast<size_t>(n));
    t.filled += static_cast<size_t>(n);
  } else if (n == 0) {
    t.input_ended = true;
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
  if (t.input_errno)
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

// A key is a report from the person: the flags a player's report would carry for it (the
// battery flag as last reported), through the same code.
step take_key(track& t, key k) {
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

// Whether the loop is to send now; `*timeout_ms` becomes how long it may wait for the link
// to drain after it refused even the shortest packet.
bool may_write(const track& t, int64_t now, int* timeout_ms) {
  if (t.opening || (t.input_can_stall && !packet_ready(t)))
    return false;
  if (t.write_after_ms == 0 || now >= t.write_after_ms)
    return true;
  *timeout_ms = sooner(*timeout_ms, static_cast<int>(t.write_after_ms - now));
  return false;
}

// The wait's descriptors (see `watched`): the link, an input that can stall, the person's keys,
// the signals and the console's that have output waiting. Returns how many; `*timeout_ms`
// becomes how long the wait may last (-1: as long as it takes).
int watch_list(const track& t, pollfd (&fds)[WATCHED_MAX], int* timeout_ms) {
  int64_t now = t.write_after_ms || status_redraw_waiting() || job_watched() ? now_ms() : 0;
  // -1 when no redraw waits and no terminal is involved
  *timeout_ms = sooner(status_redraw_wait_ms(now), terminal_wait_ms(now));
  bool writing = may_write(t, now, timeout_ms);
  fds[LINK] = {t.link, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0};
  int input_fd = t.input ? fileno(t.input) : t.playlist_fd;
  fds[INPUT] = {wants_input(t) ? input_fd : -1, POLLIN, 0};
  fds[KEYS] = {key_fd(), POLLIN, 0};
  fds[SIGNALS] = {signal_fd(), POLLIN, 0};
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

// The signals: a stop ends the run inside take_signals; after Ctrl-Z and fg the screen gets
// the status line back.
void take_signals_and_redraw(const track& t) {
  take_signals();
  if (!t.opening)
    redraw_status(t, true);
}

// Acts on what one wait found ready. A message from the player goes before the next packet:
// the answer to a key then waits behind the packets already queued alone.
step take_ready(track& t, const pollfd (&fds)[WATCHED_MAX], int count) {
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
  if (result == step::go_on && (fds[LINK].revents & POLLOUT))
    result = send_packet(t);
  if (result == step::go_on && fds[INPUT].revents)
    result = take_input(t);
  // A terminal is owed the latest state once its time has come.
  if (result == step::go_on && status_redraw_waiting() && !(fds[LINK].revents & POLLOUT))
    redraw_status(t);
  return result;
}

// Moves packets out and messages in until the input ends, the player or the person skips or
// the link goes; while opening, until the input has its first bytes. One wait covers the link
// both ways, an input that can stall, the keys, the signals and a console that has output
// waiting, so the reports and the loss of the link are taken at once, whatever the input or
// the console does. The link is watched for writing only while a packet is ready, so
// a waiting input costs no turns of the loop.
step pump(track& t) {
  for (;;) {
    if (t.input_ended && t.filled == 0 && !replaying(t))
      return end_of_input(t);
    step typed_result = take_typed_keys(t);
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

// Sends the commands that start a track: the reset (current mode) and the volume (current
// volumes).
step send_start_commands(track& t) {
  if (send_reset_command(t.link, playback.reset_mode) < 0 ||
      send_volume_command(t.link, 100 - playback.volume_left, 100 - playback.volume_right) < 0)
    return lose_link(t);
  return step::go_on;
}

// The packets are as long as the link's queue takes, within the buffers of the track.
void size_packets(track& t) {
  size_t mtu = playback.link_mtu >= 2 && static_cast<size_t>(playback.link_mtu) < t.mtu
                   ? static_cast<size_t>(playback.link_mtu)
                   : t.mtu;
  t.packet_max = playback.packet_size >= 2 && static_cast<size_t>(playback.packet_size) < mtu
                     ? static_cast<size_t>(playback.packet_size)
                     : mtu;
}

// Restarts the track at byte `offset` on the link as it is now: the reset command, the volume
// command, then the data from that byte on. A regular file is positioned there; an input that
// can stall is given again from its ring, which must hold the byte. Before the input is open
// or has its first bytes, only the commands go.
step resume_at(track& t, int64_t offset) {
  size_packets(t);
  t.write_after_ms = 0;
  if (t.input && !t.opening) {
    t.filled = 0;
    t.bytes_sent = offset;
    t.resumed_at = offset;
    if (t.input_can_stall) {
      t.replay_next = offset;
      t.replay_end = t.ring.end;
    } else if (fseeko(t.input, offset, SEEK_SET) == 0) {
      t.input_ended = false;
      t.input_errno = 0;
    } else {
      t.input_ended = true;
      t.input_errno = errno;
    }
  }
  return send_start_commands(t);
}

// The byte to go on from after a loss: the start of the frame that holds the first byte the
// player may not have received (see resume_point.h). Read before the wait, while the link's
// figures are still those of the link that went.
int64_t resume_offset_after_loss(track& t) {
  if (!t.input || t.opening)
    return 0;
  if (t.input_can_stall) {
    int64_t target = first_unsure_byte(t.bytes_sent, playback.resend_bound, t.audio_start);
    target = std::max({target, t.resumed_at, sent_ring_start(t.ring)});
    return resume_point_in_ring(t.ring, t.audio_start, target, t.input_ended);
  }
  if (t.audio_start < 0) {
    uint8_t head[10];
    ssize_t n = pread(fileno(t.input), head, sizeof head, 0);
    t.audio_start = n > 0 ? id3v2_length(head, static_cast<size_t>(n)) : 0;
  }
  int64_t target = first_unsure_byte(t.bytes_sent, playback.resend_bound, t.audio_start);
  target = std::max(target, t.resumed_at);
  return resume_point_in_file(fileno(t.input), t.file_size, t.audio_start, target);
}

// After the loss of the link, with waiting on: the driver waits for the player, and the track
// goes on where the player lost it, the time waited left out of its clock. Returns go_on once
// it goes on, finished when the person ended the run meanwhile, link_lost otherwise.
step relink(track& t) {
  while (relink_handler && playback.wait_s > 0) {
    int64_t offset = resume_offset_after_loss(t);
    if (status_redraw_waiting() && !t.opening && t.input)
      redraw_status(t, true);
    int64_t lost_ms = now_ms();
    relink_result waited = relink_handler(t.link, t.lost_errno);
    t.start_ms += now_ms() - lost_ms;
    if (waited == relink_result::quit)
      return step::finished;
    if (waited == relink_result::gave_up) {
      t.loss_reported = true;
      return step::link_lost;
    }
    if (resume_at(t, offset) == step::go_on)
      return step::go_on;
  }
  return step::link_lost;
}

// pump, going on after every loss of the link that relink mends.
step pump_relinking(track& t) {
  for (;;) {
    step result = pump(t);
    if (result == step::link_lost)
      result = relink(t);
    if (result != step::go_on)
      return result;
  }
}

// Seeking and going back: the keys that move within the track or to the one before.

constexpr int64_t SEEK_STEP_MS = 10000;
// Within this much of a track's start, going back goes to the track before it.
constexpr int64_t PREVIOUS_WITHIN_MS = 3000;

// The time the player has played of the track, as far as the loop knows: the position at
// the last start or seek, and the time since.
int64_t playing_ms(const track& t) {
  return t.position_ms + now_ms() - t.position_at_ms;
}

void set_position(track& t, int64_t ms) {
  t.position_ms = ms > 0 ? ms : 0;
  t.position_at_ms = now_ms();
}

// A message line about a key that can't do what it asks; the track goes on.
step refuse(const char* line) {
  clear_status_for_message();
  fputs(line, console.out);
  return step::go_on;
}

// Where the audio of a regular file starts, after an ID3v2 tag.
int64_t known_audio_start(track& t) {
  if (t.audio_start < 0) {
    uint8_t head[10];
    ssize_t n = pread(fileno(t.input), head, sizeof head, 0);
    t.audio_start = n > 0 ? id3v2_length(head, static_cast<size_t>(n)) : 0;
  }
  return t.audio_start;
}

// Starts the track again at `offset`, `ms` into it, as at its start; the status line follows.
step start_again_at(track& t, int64_t offset, int64_t ms) {
  step result = resume_at(t, offset);
  set_position(t, ms);
  if (result == step::go_on)
    redraw_status(t, true);
  return result;
}

step seek_by(track& t, int64_t delta_ms) {
  int64_t to =
      seek_in_file(fileno(t.input), t.file_size, known_audio_start(t), t.bytes_sent, delta_ms);
  if (to == SEEK_PAST_END)
    return step::finished;  // as a skip
  return start_again_at(t, to, to == 0 ? 0 : playing_ms(t) + delta_ms);
}

// Left or p: the track before, within the first seconds of one; else this one from its start.
step go_back(track& t) {
  const char* previous = history_previous(history);
  if (previous && playing_ms(t) < PREVIOUS_WITHIN_MS) {
    if (strcmp(previous, "-") == 0)
      return refuse("Standard input can't be played again.\n");
    history.back_asked = true;
    return step::finished;
  }
  if (t.input_can_stall)
    return refuse("Can't move within this input.\n");
  return start_again_at(t, 0, 0);
}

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

// -c: a regular file goes on at the byte where the last run stopped, told with its time.
void go_on_from(track& t, int64_t offset) {
  if (offset <= 0 || offset >= t.file_size || t.input_can_stall ||
      fseeko(t.input, offset, SEEK_SET) < 0)
    return;
  t.bytes_sent = offset;
  int64_t audio_start = known_audio_start(t);
  uint8_t head[16384];
  ssize_t n = pread(fileno(t.input), head, sizeof head, audio_start);
  track_timing timing =
      read_track_timing(head, n > 0 ? static_cast<size_t>(n) : 0, audio_start, t.file_size);
  int64_t ms = timing_ms_at(timing, offset);
  set_position(t, ms);
  char at[64];
  snprintf(at, sizeof at, "Going on from %lld:%02lld of ", static_cast<long long>(ms / 60000),
           static_cast<long long>(ms / 1000 % 60));
  print_around(console.out, at, t.name, "\n");
}

// A named input that can stall is waited on before the tag is read: a FIFO's writer may be
// long in coming. Then it is read as opened by fopen, waiting for its bytes.
step open_named_input(track& t) {
  int fd = fileno(t.input);
  t.opening = !is_regular_file(t.input);
  step result = t.opening ? pump_relinking(t) : step::input_ready;
  if (result == step::input_ready)
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return result;
}

// The ring of an input that can stall holds what the link may hold unreceived, the frames
// around its first byte and a packet read but not sent.
bool open_ring(track& t) {
  size_t capacity = static_cast<size_t>(playback.resend_bound) + 2 * MP3_MAX_FRAME + 4 + t.mtu;
  return sent_ring_open(&t.ring, capacity);
}

step play_input(track& t) {
  if (!t.from_stdin) {
    step opened = open_named_input(t);
    if (opened != step::input_ready)
      return opened;
    show_tag(t.input);
    t.file_size = measure_size(t.input);
  }
  t.input_can_stall = !is_regular_file(t.input);
  if (t.input_can_stall && relink_handler && playback.wait_s > 0 && !open_ring(t)) {
    report_file_error("reading", t.name, errno);
    return step::finished;
  }
  t.start_ms = now_ms();
  set_position(t, 0);
  go_on_from(t, next_start);
  return pump_relinking(t);
}

// One buffer of the link's MTU for the packet and one for a message: at most 128 KiB, too much
// for the stack of a small system.
uint8_t* allocate_buffers(track& t) {
  uint8_t* buffers = static_cast<uint8_t*>(malloc(2 * t.mtu));
  t.packet = buffers;
  t.message = buffers ? buffers + t.mtu : nullptr;
  return buffers;
}

// Opens the track's input and plays it. An input that can't be opened or buffered ends the
// track, reported.
step play_named(track& t) {
  t.input = open_input(t.name, t.from_stdin);
  if (!t.input)
    return step::finished;
  step result = step::finished;
  if (uint8_t* buffers = allocate_buffers(t)) {
    result = play_input(t);
    free(buffers);
  } else {
    report_file_error("reading", t.name, errno);
  }
  stop_position = t.opening ? 0 : resume_offset_after_loss(t);
  close_input(t.input, t.from_stdin);
  sent_ring_close(&t.ring);
  return result;
}

}  // namespace

int stream_track(int link, const char* name, int mtu) {
  track t = {};
  t.link = link;
  t.name = name;
  t.from_stdin = strcmp(name, "-") == 0;
  if (t.from_stdin)
    stop_keys();  // the terminal's bytes are the track's now
  t.mtu = static_cast<size_t>(mtu);
  t.packet_max = playback.packet_size >= 2 && playback.packet_size < mtu
                     ? static_cast<size_t>(playback.packet_size)
                     : t.mtu;
  t.audio_start = -1;
  active_track = &t;

  // A track lost as it starts starts again once the player is back (relink).
  step result = send_start_commands(t);
  if (result == step::link_lost)
    result = relink(t);
  if (result == step::go_on)
    result = play_named(t);
  // The track's last state is shown before its end; a loss is told next: on a terminal it
  // blanks the status line before its own row.
  if (status_redraw_waiting())
    redraw_status(t, true);
  if (result == step::link_lost && !t.loss_reported)
    report_link_lost(t.lost_errno);
  clear_status_line(status_clear_width(terminal_columns()));
  active_track = nullptr;
  next_start = 0;
  return result == step::link_lost ? -1 : 0;
}

void start_next_track_at(int64_t offset) {
  next_start = offset;
  stop_position = offset;  // a stop before the track begins: where it was to begin
}

int64_t track_stop_position() {
  track* t = active_track;
  if (t && t->input && !t->opening)
    return resume_offset_after_loss(*t);
  return t ? 0 : stop_position;
}

void set_relink(relink_fn relink) {
  relink_handler = relink;
}

int wait_for_playlist(int link, int fd, int mtu) {
  track t = {};
  t.link = link;
  t.name = "";
  t.from_stdin = true;  // no status line
  t.playlist_fd = fd;
  t.opening = true;
  t.mtu = static_cast<size_t>(mtu);
  t.packet_max = t.mtu;
  uint8_t* buffers = allocate_buffers(t);
  if (!buffers)
    return 0;
  step result = pump(t);
  free(buffers);
  if (result == step::link_lost)
    report_link_lost(t.lost_errno);
  return result == step::input_ready ? 1 : result == step::link_lost ? -1 : 0;
}

void close_standard_input() {
  stdin_closed = true;
}
