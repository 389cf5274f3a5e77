// SPDX-License-Identifier: GPL-2.0-or-later

#include "stream/stream_track.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/clock.h"
#include "common/console.h"
#include "common/playback.h"
#include "link/link.h"
#include "link/player_proto.h"
#include "stream/report.h"
#include "stream/status_line.h"
#include "tag/show_tag.h"

namespace {

// Standard input is closed by the track that streams it and stays closed for the run.
bool stdin_closed = false;

enum class step { go_on, finished, link_lost };

struct track {
  int link;
  const char* name;
  FILE* input;
  bool from_stdin;
  // A pipe, a terminal or a device may keep the loop waiting for bytes: it is read as bytes
  // come, while the loop goes on watching the link. A regular file is read straight into
  // whole packets.
  bool input_can_stall;
  bool input_ended;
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
  int columns;  // of the terminal the status line is drawn on; 0 for no terminal
  int lost_errno;
};

bool is_directory(FILE* file) {
  struct stat st;
  return fstat(fileno(file), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular_file(FILE* file) {
  struct stat st;
  return fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode);
}

// Returns the track's input, or null after reporting why it can't be played.
FILE* open_input(const char* name, bool from_stdin) {
  if (from_stdin) {
    if (!stdin_closed)
      return stdin;
    report_file_error("reading", name, EBADF);
    return nullptr;
  }
  FILE* file = fopen(name, "rb");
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

void redraw_status(const track& t) {
  if (!t.from_stdin)
    show_status(t.bytes_sent, t.file_size, now_ms() - t.start_ms, t.columns);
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

// Takes what an input that can stall has ready, up to the packet's room.
void fill_from_stream(track& t) {
  if (t.filled >= t.packet_max - 1)
    return;  // the packets got shorter since the wait began
  ssize_t n = read(fileno(t.input), t.packet + 1 + t.filled, t.packet_max - 1 - t.filled);
  if (n > 0) {
    t.filled += static_cast<size_t>(n);
  } else if (n == 0) {
    t.input_ended = true;
  } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    t.input_ended = true;
    t.input_errno = errno;
  }
}

bool packet_ready(const track& t) {
  return t.filled >= t.packet_max - 1 || (t.input_ended && t.filled > 0);
}

bool wants_input(const track& t) {
  return t.input_can_stall && !t.input_ended && t.filled < t.packet_max - 1;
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
  if (!t.input_can_stall && !t.input_ended && t.filled < t.packet_max - 1)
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
  redraw_status(t);
  return step::finished;
}

step take_message(track& t) {
  long n = receive_message(t.link, t.message, t.mtu);
  if (n < 0)
    return lose_link(t);
  if (n == 0)
    return step::go_on;
  message_effect effect =
      handle_player_message(t.message, static_cast<size_t>(n), playback, now_ms());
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

// The error behind a hang-up or error condition that poll reported on the link.
int pending_error(int link) {
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(link, SOL_SOCKET, SO_ERROR, &err, &len) < 0)
    return errno;
  return err ? err : ECONNRESET;
}

// Whether the loop is to send now, and how long it may wait (-1: as long as it takes).
bool may_write(const track& t, int* timeout_ms) {
  *timeout_ms = -1;
  if (t.input_can_stall && !packet_ready(t))
    return false;
  if (t.write_after_ms == 0)
    return true;
  int64_t wait = t.write_after_ms - now_ms();
  if (wait <= 0)
    return true;
  *timeout_ms = static_cast<int>(wait);
  return false;
}

// Moves packets out and messages in until the input ends, the player skips or the link goes.
// One wait covers the link both ways and an input that can stall, so the player's reports
// and the loss of the link are taken at once, whatever the input does. The link is watched
// for writing only while a packet is ready, so a waiting input costs no turns of the loop. A
// message from the player goes before the next packet: the answer to a key then waits behind
// the packets already queued alone.
step pump(track& t) {
  for (;;) {
    if (t.input_ended && t.filled == 0)
      return end_of_input(t);
    int timeout_ms;
    bool writing = may_write(t, &timeout_ms);
    pollfd fds[2] = {{t.link, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0},
                     {wants_input(t) ? fileno(t.input) : -1, POLLIN, 0}};
    if (poll(fds, 2, timeout_ms) < 0) {
      if (errno == EINTR)
        continue;
      fprintf(console.err, "select(): %s\n", strerror(errno));
      exit(1);
    }
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
      errno = pending_error(t.link);
      return lose_link(t);
    }
    step result = step::go_on;
    if (fds[0].revents & POLLIN)
      result = take_message(t);
    if (result == step::go_on && (fds[0].revents & POLLOUT))
      result = send_packet(t);
    if (fds[1].revents)
      fill_from_stream(t);
    if (result != step::go_on)
      return result;
  }
}

step play_input(track& t) {
  if (!t.from_stdin) {
    show_tag(t.input);
    t.file_size = measure_size(t.input);
  }
  t.input_can_stall = !is_regular_file(t.input);
  t.start_ms = now_ms();
  return pump(t);
}

// One buffer of the link's MTU for the packet and one for a message: at most 128 KiB, too much
// for the stack of a small system.
uint8_t* allocate_buffers(track& t) {
  uint8_t* buffers = static_cast<uint8_t*>(malloc(2 * t.mtu));
  t.packet = buffers;
  t.message = buffers ? buffers + t.mtu : nullptr;
  return buffers;
}

}  // namespace

int stream_track(int link, const char* name, int mtu) {
  track t = {};
  t.link = link;
  t.name = name;
  t.from_stdin = strcmp(name, "-") == 0;
  t.mtu = static_cast<size_t>(mtu);
  t.packet_max = playback.packet_size >= 2 && playback.packet_size < mtu
                     ? static_cast<size_t>(playback.packet_size)
                     : t.mtu;
  t.columns = terminal_columns();  // read as each track starts: the window may have changed

  step result = step::finished;
  if (send_reset_command(link, playback.reset_mode) < 0 ||
      send_volume_command(link, 100 - playback.volume_left, 100 - playback.volume_right) < 0) {
    result = lose_link(t);
  } else if ((t.input = open_input(name, t.from_stdin))) {
    if (uint8_t* buffers = allocate_buffers(t)) {
      result = play_input(t);
      free(buffers);
    } else {
      report_file_error("reading", name, errno);
    }
    close_input(t.input, t.from_stdin);
  }
  // The loss is told first: on a terminal it blanks the status line before its own row.
  if (result == step::link_lost)
    report_link_lost(t.lost_errno);
  clear_status_line(status_clear_width(t.columns));
  return result == step::link_lost ? -1 : 0;
}

void close_standard_input() {
  stdin_closed = true;
}
