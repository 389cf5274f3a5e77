// SPDX-License-Identifier: GPL-2.0-or-later

#include "console/console_output.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/console.h"
#include "console/outbox.h"
#include "console/reopen.h"
#include "console/signals.h"
#include "console/writer_thread.h"

namespace {

constexpr int STREAMS = 2;  // standard output, then standard error
outbox boxes[STREAMS];
const char* const STREAM_NAMES[STREAMS] = {"standard output", "standard error"};
bool failure_reported[STREAMS];
// Where a description shared with other programs can't be had privately, a thread writes it
// (writer_thread.h): a flag set on the shared one, even for the span of one write, would make
// their writes and reads fail, and a SIGKILL could leave it set.
writer_thread* writers[STREAMS];
// Whether the stream is the controlling terminal, whose foreground job the run follows.
bool job_terminal[STREAMS];

int stream_of(const outbox& box) {
  return &box == &boxes[0] ? 0 : 1;
}

ssize_t write_now(int fd, const void* bytes, size_t len) {
  return write(fd, bytes, len);
}

ssize_t send_now(int fd, const void* bytes, size_t len) {
  return send(fd, bytes, len, MSG_DONTWAIT | MSG_NOSIGNAL);
}

writer_thread* writer_of(int fd) {
  return writers[fd == boxes[0].fd ? 0 : 1];
}

ssize_t put_to_writer(int fd, const void* bytes, size_t len) {
  return writer_put(writer_of(fd), bytes, len);
}

int status_to_writer(int fd, const char* line, size_t len) {
  return writer_status(writer_of(fd), line, len);
}

// The descriptor that tells when `box` takes more, and for what.
pollfd readiness(const outbox& box) {
  writer_thread* writer = writers[stream_of(box)];
  if (writer)
    return {writer_ready_fd(writer), POLLIN, 0};
  return {box.fd, POLLOUT, 0};
}

// Whether what `box` took is still being written by its thread.
bool still_writing(const outbox& box) {
  writer_thread* writer = writers[stream_of(box)];
  return writer && box.error == 0 && writer_busy(writer);
}

// Whether the socket `fd` keeps message boundaries: each write must then stay a message.
bool keeps_messages(int fd) {
  int type = 0;
  socklen_t len = sizeof type;
  return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0 &&
         (type == SOCK_DGRAM || type == SOCK_SEQPACKET);
}

// Sets up the outbox of `stream` to write `fd` without waiting. A terminal or a pipe gets a
// description of its own, opened with O_NONBLOCK on a descriptor of its own: the one shared
// with the shell keeps its flags, and `fd` stays open as it was (on `1<>fifo` it is the FIFO's
// reader). Where /proc refuses that (another user's terminal or pipe, no /proc) or would open
// another file (a pseudo-terminal's master: /dev/ptmx, a new terminal), the
// controlling terminal is opened again through /dev/tty; failing that, a thread of its own
// writes the shared one, waiting as it takes. A socket is sent to without waiting; a file
// never keeps a writer waiting long.
void open_output(int stream, int fd) {
  outbox& box = boxes[stream];
  box.fd = fd;
  box.put = write_now;
  struct stat st;
  if (fstat(fd, &st) < 0)
    return;
  if (S_ISSOCK(st.st_mode)) {
    box.put = send_now;
    box.records = keeps_messages(fd);
    return;
  }
  bool terminal = isatty(fd) == 1;
  if (!S_ISFIFO(st.st_mode) && !terminal)
    return;
  box.drops_lines = terminal;
  job_terminal[stream] = terminal && is_controlling_terminal(fd);
  int own = reopen_privately(fd, O_WRONLY | O_NONBLOCK);
  // The controlling terminal opens for any user as /dev/tty.
  if (own < 0 && job_terminal[stream])
    own = open("/dev/tty", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (own >= 0) {
    box.fd = own;
    return;
  }
  // Without a thread, the writes wait for the descriptor: never a flag on it.
  writers[stream] = start_writer(fd);
  if (writers[stream]) {
    box.put = put_to_writer;
    box.put_status = status_to_writer;
  }
}

// Reports the first failure of a stream on standard error, unless that failed too.
void note_failure(const outbox& box) {
  int stream = stream_of(box);
  if (box.error == 0 || failure_reported[stream] || !console.err_box)
    return;
  failure_reported[stream] = true;
  char line[128];
  int len = snprintf(line, sizeof line, "Error writing %s: %s\n", STREAM_NAMES[stream],
                     strerror(box.error));
  outbox& err = *console.err_box;
  if (len > 0)
    outbox_write(err, line, static_cast<size_t>(len) < sizeof line ? len : sizeof line - 1);
}

// How long finish_console waits for a console that takes nothing: as long as it takes, but
// when the run stops on a signal.
int stall_limit_ms = -1;
// The bytes of a write to an outbox that were not taken yet, while it waits for room: a stop
// on a signal taken in that wait writes them out before it ends the run.
struct unqueued {
  outbox* box = nullptr;
  const char* bytes = nullptr;
  size_t len = 0;
};
unqueued rest;

pid_t own_group = -1;

// The shorter of two waits, either of which may be -1 for none.
int sooner(int a, int b) {
  return a < 0 ? b : b < 0 || a < b ? a : b;
}

// Waits until the descriptor takes more, and writes it, taking the signals that come
// meanwhile. Output held for the foreground is looked at again every JOB_CHECK_MS. Returns
// false when the descriptor took nothing for stall_limit_ms.
bool wait_for(outbox& box) {
  pollfd fds[2] = {readiness(box), {signal_fd(), POLLIN, 0}};
  bool held = box.held;
  if (held)
    fds[0].fd = -1;
  int ready = poll(fds, 2, held ? sooner(stall_limit_ms, JOB_CHECK_MS) : stall_limit_ms);
  if (ready == 0 && !held)
    return false;
  if (ready < 0 && errno != EINTR)
    box.error = errno;
  if (fds[1].revents & POLLIN)
    take_signals();
  if (held) {
    console_follow_job();
    if (box.held && stall_limit_ms >= 0 && ready == 0)
      return false;  // a stop doesn't wait for the foreground
  }
  outbox_flush(box);
  return true;
}

ssize_t write_cookie(void* cookie, const char* bytes, size_t len) {
  outbox& box = *static_cast<outbox*>(cookie);
  size_t done = 0;
  // OUTBOX_MAX bytes wait already: memory stays bounded.
  while ((done += outbox_write(box, bytes + done, len - done)) < len) {
    rest = {&box, bytes + done, len - done};
    bool went_on = wait_for(box);
    rest = {};
    if (!went_on)
      break;  // a stop gave the console up
  }
  note_failure(box);
  return static_cast<ssize_t>(len);
}

// Queues what a write interrupted by a stop had left, as the outbox takes it.
void queue_rest(outbox& box) {
  if (rest.box != &box || rest.len == 0)
    return;
  size_t taken = outbox_write(box, rest.bytes, rest.len);
  rest.bytes += taken;
  rest.len -= taken;
}

bool has_rest(const outbox& box) {
  return rest.box == &box && rest.len > 0;
}

// Writes what waits for `box`, and the rest of a write interrupted by a stop, until its thread
// has written it too; false when the console was given up.
bool write_out(outbox& box) {
  queue_rest(box);
  while (outbox_waiting(box) || has_rest(box) || still_writing(box)) {
    if (!wait_for(box))
      return false;
    queue_rest(box);
  }
  return true;
}

FILE* open_stream(outbox& box) {
  cookie_io_functions_t io = {nullptr, write_cookie, nullptr, nullptr};
  return fopencookie(&box, "w", io);
}

// The last output is written, then the streams and outboxes go: nothing is left allocated. A
// thread that still writes keeps its descriptor: the process ends with it.
void finish_at_exit() {
  finish_console();
  fclose(console.out);
  fclose(console.err);
  console.out = stdout;
  console.err = stderr;
  console.out_box = console.err_box = nullptr;
  for (outbox& box : boxes) {
    outbox_free(box);
    if (box.fd > STDERR_FILENO)
      close(box.fd);
    box.fd = -1;
  }
}

}  // namespace

void start_console_output() {
  signal(SIGPIPE, SIG_IGN);
  own_group = getpgrp();
  bool shared = same_file(STDOUT_FILENO, STDERR_FILENO);
  for (int stream = 0; stream < (shared ? 1 : STREAMS); ++stream)
    open_output(stream, stream == 0 ? STDOUT_FILENO : STDERR_FILENO);
  console_follow_job();
  // One outbox for both when they are one file, pipe or terminal: they keep their order.
  outbox& err = shared ? boxes[0] : boxes[1];
  FILE* out_stream = open_stream(boxes[0]);
  FILE* err_stream = open_stream(err);
  if (!out_stream || !err_stream)
    return;  // the standard streams stay, as they are
  console.out = out_stream;
  console.err = err_stream;
  console.out_box = &boxes[0];
  console.err_box = &err;
  atexit(finish_at_exit);
}

bool console_follows_job() {
  return job_terminal[0] || job_terminal[1];
}

void console_follow_job() {
  for (int stream = 0; stream < STREAMS; ++stream) {
    if (!job_terminal[stream])
      continue;
    outbox& box = boxes[stream];
    pid_t group = tcgetpgrp(box.fd);
    bool background = group >= 0 && group != own_group;
    termios mode;
    box.held = background && tcgetattr(box.fd, &mode) == 0 && (mode.c_lflag & TOSTOP);
    if (stream == 0)
      console.out_in_background = background;
  }
}

int console_waiting(pollfd* fds) {
  int count = 0;
  outbox* const streams[] = {console.out_box, console.err_box};
  for (outbox* box : streams) {
    if (!box || box->held || !outbox_waiting(*box))
      continue;
    pollfd ready = readiness(*box);
    if (count == 0 || fds[0].fd != ready.fd)
      fds[count++] = ready;
  }
  return count;
}

void console_write_ready(const pollfd* fds, int count) {
  for (int i = 0; i < count; ++i) {
    if (!fds[i].revents)
      continue;
    outbox& box = fds[i].fd == readiness(boxes[0]).fd ? boxes[0] : boxes[1];
    outbox_flush(box);
    note_failure(box);
  }
}

bool console_backlogged() {
  return outbox_full(boxes[0]) || outbox_full(boxes[1]);
}

bool console_status(const char* line, size_t len) {
  if (console.out_is_terminal && console.out_in_background)
    return false;  // the shell's prompt and the person's typing stay clean
  fflush(console.out);
  if (!console.out_box) {
    fwrite(line, 1, len, console.out);
    fflush(console.out);
    return true;
  }
  outbox& box = *console.out_box;
  outbox_status(box, line, len);
  note_failure(box);
  return true;
}

void finish_console() {
  if (!console.out_box)
    return;
  // Within a write to the console, stdio's buffer is being handed over already.
  if (!rest.box) {
    fflush(console.out);
    fflush(console.err);
  }
  for (outbox& box : boxes) {
    write_out(box);
    note_failure(box);
  }
  // A failure reported just now waits to be written too.
  write_out(boxes[1]);
}

void finish_console_within(int stall_ms) {
  stall_limit_ms = stall_ms;
  finish_console();
}

bool console_failed() {
  return boxes[0].error != 0 || boxes[1].error != 0;
}

int console_out_fd() {
  return console.out_box ? console.out_box->fd : fileno(console.out);
}
