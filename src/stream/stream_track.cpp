// SPDX-License-Identifier: GPL-2.0-or-later

#include "stream/stream_track.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/clock.h"
#include "common/playback.h"
#include "console/console.h"
#include "console/standard_input.h"
#include "console/terminal_mode.h"
#include "link/link.h"
#include "stream/sent_ring.h"
#include "stream/status_line.h"
#include "stream/track.h"
#include "stream/track_convert.h"
#include "tag/show_tag.h"

// What the driver does when the link is lost while waiting is on; null: nothing.
relink_fn relink_handler = nullptr;

namespace {

// Standard input is closed by the track that streams it and stays closed for the run.
bool stdin_closed = false;

// The byte the next track starts at (-c), or the time for a converted one, and where the
// track playing or the last one stopped (see track_stop_position, track_stop_ms).
int64_t next_start = 0;
int64_t next_start_ms = 0;
track* active_track = nullptr;
int64_t stop_position = 0;
int64_t stop_ms = -1;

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

// Standard input, read where a read never waits (standard_input.h).
FILE* open_stdin() {
  int fd = open_standard_input();
  FILE* file = fd == STDIN_FILENO ? stdin : fdopen(fd, "rb");
  if (file)
    return file;
  close(fd);
  return stdin;
}

// Returns the track's input, or null after reporting why it can't be played.
FILE* open_input(const char* name, bool from_stdin) {
  if (from_stdin) {
    if (!stdin_closed)
      return open_stdin();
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
  if (from_stdin && input != stdin)
    fclose(stdin);
  if (from_stdin)
    stdin_closed = true;
}

int64_t measure_size(FILE* file) {
  fseeko(file, 0, SEEK_END);
  int64_t size = ftello(file);
  fseeko(file, 0, SEEK_SET);
  return size;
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

// A regular file that is no MP3 may be converted (track_convert.h); else its tag is shown.
step open_named_track(track& t, conversion& c) {
  step opened = open_named_input(t);
  if (opened != step::input_ready)
    return opened;
  step converted = is_regular_file(t.input) ? convert_track(t, c, next_start_ms) : step::go_on;
  if (converted == step::go_on) {
    show_tag(t.input);
    t.file_size = measure_size(t.input);
    return step::input_ready;
  }
  return converted;
}

step play_input(track& t, conversion& c) {
  if (!t.from_stdin) {
    step opened = open_named_track(t, c);
    if (opened != step::input_ready)
      return opened;
  }
  t.input_can_stall = !is_regular_file(t.input);
  if (t.input_can_stall && relink_handler && playback.wait_s > 0 && !open_ring(t)) {
    report_file_error("reading", t.name, errno);
    return step::finished;
  }
  show_track_on_bus(t);
  t.start_ms = track_now_ms(t);
  set_position(t, t.converted ? next_start_ms : 0);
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
  conversion converted;
  if (uint8_t* buffers = allocate_buffers(t)) {
    result = play_input(t, converted);
    free(buffers);
  } else {
    report_file_error("reading", t.name, errno);
  }
  stop_position = t.opening || !t.input ? 0 : resume_offset_after_loss(t);
  stop_ms = t.converted ? converted_ms_at(stop_position) : -1;
  // A track that sent its whole input may still be in the link: it is kept for a loss.
  if (result == step::finished && t.input_ended && t.filled == 0 && !t.opening && !playback.quit)
    keep_tail(t);
  else
    forget_tail();
  if (t.converted)
    end_conversion(t);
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
  t.paused_at_ms = now_ms();  // a track begun while paused stays so, its clock at its start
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
  forget_track_on_bus();
  active_track = nullptr;
  next_start = 0;
  next_start_ms = 0;
  return result == step::link_lost ? -1 : 0;
}

void start_next_track_at(int64_t offset) {
  next_start = offset;
  stop_position = offset;  // a stop before the track begins: where it was to begin
  if (next_start_ms == 0)
    stop_ms = -1;
}

void start_next_track_at_time(int64_t ms) {
  next_start_ms = ms;
  stop_ms = ms;  // as for an offset
}

int64_t track_stop_position() {
  track* t = active_track;
  if (t && t->input && !t->opening)
    return resume_offset_after_loss(*t);
  return t ? 0 : stop_position;
}

int64_t track_stop_ms() {
  track* t = active_track;
  if (!t)
    return stop_ms;
  if (!t->converted)
    return -1;
  // Before its first bytes, where it was to begin.
  return t->input && !t->opening ? converted_ms_at(track_stop_position()) : next_start_ms;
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
  // A loss while waiting is waited for like any other, with waiting on; no track plays, so
  // only the end of the last one, if the link still held it, is sent again.
  while (result == step::link_lost && relink_handler && playback.wait_s > 0) {
    int64_t tail_from = tail_resume_point(t);
    relink_result waited = relink_handler(t.link, t.lost_errno);
    if (waited == relink_result::connected && tail_from >= 0 &&
        resend_tail(t.link, tail_from) == step::link_lost)
      waited = relink_result::gave_up;
    if (waited != relink_result::connected || playback.quit) {
      t.loss_reported = waited == relink_result::gave_up;
      result = waited == relink_result::gave_up ? step::link_lost : step::finished;
      break;
    }
    result = pump(t);
  }
  free(buffers);
  if (result == step::link_lost && !t.loss_reported)
    report_link_lost(t.lost_errno);
  return result == step::input_ready ? 1 : result == step::link_lost ? -1 : 0;
}

void close_standard_input() {
  stdin_closed = true;
}
