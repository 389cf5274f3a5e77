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

#include "common/console.h"
#include "common/playback.h"
#include "link/link.h"
#include "link/player_proto.h"
#include "common/clock.h"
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
  size_t filled;  // MP3 bytes waiting in the packet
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
  t.filled = fread(t.packet + 1, 1, t.mtu - 1, t.input);
  if (t.filled < t.mtu - 1) {
    t.input_ended = true;
    t.input_errno = feof(t.input) ? 0 : errno ? errno : EIO;
  }
}

// Takes what an input that can stall has ready, up to the packet's room.
void fill_from_stream(track& t) {
  ssize_t n = read(fileno(t.input), t.packet + 1 + t.filled, t.mtu - 1 - t.filled);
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
  return t.filled == t.mtu - 1 || (t.input_ended && t.filled > 0);
}

bool wants_input(const track& t) {
  return t.input_can_stall && !t.input_ended && t.filled < t.mtu - 1;
}

step send_packet(track& t) {
  if (!t.input_can_stall && !t.input_ended)
    fill_from_file(t);
  if (t.filled == 0)
    return step::go_on;
  t.packet[0] = MSG_DATA;
  if (send_message(t.link, t.packet, t.filled + 1) < 0)
    return lose_link(t);
  t.bytes_sent += static_cast<int64_t>(t.filled);
  t.filled = 0;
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

// Moves packets out and messages in until the input ends, the player skips or the link goes.
// One wait covers the link both ways and an input that can stall, so the player's reports
// and the loss of the link are taken at once, whatever the input does. The link is watched
// for writing only while a packet is ready, so a waiting input costs no turns of the loop.
step pump(track& t) {
  for (;;) {
    if (t.input_ended && t.filled == 0)
      return end_of_input(t);
    bool writing = !t.input_can_stall || packet_ready(t);
    pollfd fds[2] = {{t.link, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0},
                     {wants_input(t) ? fileno(t.input) : -1, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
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
    if (fds[0].revents & POLLOUT)
      result = send_packet(t);
    if (fds[1].revents)
      fill_from_stream(t);
    if (result == step::go_on && (fds[0].revents & POLLIN))
      result = take_message(t);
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

}  // namespace

int stream_track(int link, const char* name, int mtu) {
  uint8_t packet[MAX_LINK_MTU];
  uint8_t message[MAX_LINK_MTU];
  track t = {};
  t.packet = packet;
  t.message = message;
  t.link = link;
  t.name = name;
  t.from_stdin = strcmp(name, "-") == 0;
  t.mtu = static_cast<size_t>(mtu);
  t.columns = terminal_columns();  // read as each track starts: the window may have changed

  step result = step::finished;
  if (send_reset_command(link, playback.reset_mode) < 0 ||
      send_volume_command(link, 100 - playback.volume_left, 100 - playback.volume_right) < 0) {
    result = lose_link(t);
  } else if ((t.input = open_input(name, t.from_stdin))) {
    result = play_input(t);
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
