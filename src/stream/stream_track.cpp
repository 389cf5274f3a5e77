#include "stream/stream_track.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/playback.h"
#include "link/link.h"
#include "link/player_proto.h"
#include "stream/clock.h"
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
  uint8_t* packet;  // one data packet going out, or one message coming in
  size_t mtu;
  int64_t file_size;
  int64_t bytes_sent;
  int64_t start_ms;
  int lost_errno;
};

bool is_directory(FILE* file) {
  struct stat st;
  return fstat(fileno(file), &st) == 0 && S_ISDIR(st.st_mode);
}

// Returns the track's input, or null after reporting why it can't be played.
FILE* open_input(const char* name, bool from_stdin) {
  if (from_stdin) {
    if (!stdin_closed)
      return stdin;
    fprintf(stderr, "Error reading file \"%s\": %s\n", name, strerror(EBADF));
    return nullptr;
  }
  FILE* file = fopen(name, "rb");
  if (file && is_directory(file)) {
    fclose(file);
    file = nullptr;
    errno = EISDIR;
  }
  if (!file)
    fprintf(stderr, "Error opening file \"%s\": %s\n", name, strerror(errno));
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

step send_next_packet(track& t) {
  t.packet[0] = MSG_DATA;
  size_t n = fread(t.packet + 1, 1, t.mtu - 1, t.input);
  step result = step::go_on;
  if (n == 0) {
    if (!feof(t.input))
      fprintf(stderr, "Error reading file \"%s\": %s\n", t.name, strerror(errno));
    result = step::finished;
  } else if (send_message(t.link, t.packet, n + 1) < 0) {
    return lose_link(t);
  }
  t.bytes_sent += static_cast<int64_t>(n);
  if (!t.from_stdin)
    show_status(t.bytes_sent, t.file_size, now_ms() - t.start_ms);
  return result;
}

step take_message(track& t) {
  long n = receive_message(t.link, t.packet, t.mtu);
  if (n < 0)
    return lose_link(t);
  if (n == 0)
    return step::go_on;
  message_effect effect =
      handle_player_message(t.packet, static_cast<size_t>(n), playback, now_ms());
  if (effect.unknown)
    printf("Unknown command %d from Orvina!\n", effect.type);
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
step pump(track& t) {
  pollfd link = {t.link, POLLIN | POLLOUT, 0};
  for (;;) {
    if (poll(&link, 1, -1) < 0) {
      if (errno == EINTR)
        continue;
      perror("select()");
      exit(1);
    }
    if (link.revents & (POLLERR | POLLHUP | POLLNVAL)) {
      errno = pending_error(t.link);
      return lose_link(t);
    }
    step result = step::go_on;
    if (link.revents & POLLOUT)
      result = send_next_packet(t);
    if (result != step::link_lost && (link.revents & POLLIN)) {
      step taken = take_message(t);
      if (taken != step::go_on)
        result = taken;
    }
    if (result != step::go_on)
      return result;
  }
}

step play_input(track& t) {
  if (!t.from_stdin) {
    show_tag(t.input);
    t.file_size = measure_size(t.input);
  }
  t.start_ms = now_ms();
  return pump(t);
}

}  // namespace

int stream_track(int link, const char* name, int mtu) {
  uint8_t packet[MAX_LINK_MTU];
  track t = {};
  t.packet = packet;
  t.link = link;
  t.name = name;
  t.from_stdin = strcmp(name, "-") == 0;
  t.mtu = static_cast<size_t>(mtu);

  step result = step::finished;
  if (send_reset_command(link, playback.reset_mode) < 0 ||
      send_volume_command(link, 100 - playback.volume_left, 100 - playback.volume_right) < 0) {
    result = lose_link(t);
  } else if ((t.input = open_input(name, t.from_stdin))) {
    result = play_input(t);
    close_input(t.input, t.from_stdin);
  }
  clear_status_line(STATUS_LINE_WIDTH);
  if (result != step::link_lost)
    return 0;
  report_link_lost(t.lost_errno);
  return -1;
}

void close_standard_input() {
  stdin_closed = true;
}
