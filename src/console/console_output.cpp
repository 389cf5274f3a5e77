// SPDX-License-Identifier: GPL-2.0-or-later

#include "console/console_output.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/console.h"
#include "console/outbox.h"
#include "console/signals.h"

namespace {

constexpr int STREAMS = 2;  // standard output, then standard error
outbox boxes[STREAMS];
const char* const STREAM_NAMES[STREAMS] = {"standard output", "standard error"};
bool failure_reported[STREAMS];

ssize_t write_now(int fd, const void* bytes, size_t len) {
  return write(fd, bytes, len);
}

ssize_t send_now(int fd, const void* bytes, size_t len) {
  return send(fd, bytes, len, MSG_DONTWAIT | MSG_NOSIGNAL);
}

// Writes to a description shared with the shell and other programs, which this process could
// not get one of its own of, without waiting: O_NONBLOCK is set on it for the span of this one
// write and put back at once. That is safe for them: the flag is on only while a write that
// never waits runs, and with every signal held back meanwhile, nothing can stop or end this
// process before it is put back. A shell is either waiting for its foreground job, and reads
// or writes nothing, or (running this in the background) reads the terminal with readline,
// which takes an EAGAIN by clearing the flag and reading again: at worst this one write then
// waits. A flag that was already set is left alone.
ssize_t write_shared(int fd, const void* bytes, size_t len) {
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, &before);
  int flags = fcntl(fd, F_GETFL);
  bool was_set = flags >= 0 && (flags & O_NONBLOCK);
  bool set = flags >= 0 && !was_set && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
  ssize_t n = was_set || set ? write(fd, bytes, len) : -1;
  int saved = errno;
  if (set)
    fcntl(fd, F_SETFL, flags);
  sigprocmask(SIG_SETMASK, &before, nullptr);
  errno = saved;
  return n;
}

// Whether the socket `fd` keeps message boundaries: each write must then stay a message.
bool keeps_messages(int fd) {
  int type = 0;
  socklen_t len = sizeof type;
  return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0 &&
         (type == SOCK_DGRAM || type == SOCK_SEQPACKET);
}

// Sets up `box` to write `fd` without waiting. A terminal or a pipe gets a description of its
// own, opened with O_NONBLOCK on a descriptor of its own: the one shared with the shell keeps
// its flags, and `fd` stays open as it was (on `1<>fifo` it is the FIFO's reader). Where
// that can't be had (another user's terminal or pipe, no /proc), the shared one is made
// non-blocking for each write only. A socket is sent to without waiting; a file never keeps a
// writer waiting long.
void open_output(outbox& box, int fd) {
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
  if (!S_ISFIFO(st.st_mode) && !isatty(fd))
    return;
  char path[32];
  snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  int own = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (own >= 0)
    box.fd = own;
  else
    box.put = write_shared;
}

bool same_file(int a, int b) {
  struct stat first;
  struct stat second;
  return fstat(a, &first) == 0 && fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino && first.st_rdev == second.st_rdev;
}

int stream_of(const outbox& box) {
  return &box == &boxes[0] ? 0 : 1;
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

// Waits until the descriptor takes more, and writes it, taking the signals that come
// meanwhile. Returns false when the descriptor took nothing for stall_limit_ms.
bool wait_for(outbox& box) {
  pollfd fds[2] = {{box.fd, POLLOUT, 0}, {signal_fd(), POLLIN, 0}};
  int ready = poll(fds, 2, stall_limit_ms);
  if (ready == 0)
    return false;
  if (ready < 0 && errno != EINTR)
    box.error = errno;
  if (fds[1].revents & POLLIN)
    take_signals();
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

// Writes what waits for `box`, and the rest of a write interrupted by a stop; false when the
// console was given up.
bool write_out(outbox& box) {
  queue_rest(box);
  while (outbox_waiting(box) || has_rest(box)) {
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

// The last output is written, then the streams and outboxes go: nothing is left allocated.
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
  bool shared = same_file(STDOUT_FILENO, STDERR_FILENO);
  for (int stream = 0; stream < (shared ? 1 : STREAMS); ++stream)
    open_output(boxes[stream], stream == 0 ? STDOUT_FILENO : STDERR_FILENO);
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
  setvbuf(console.err, nullptr, _IONBF, 0);
  atexit(finish_at_exit);
}

int console_waiting(pollfd* fds) {
  int count = 0;
  outbox* const streams[] = {console.out_box, console.err_box};
  for (outbox* box : streams) {
    if (box && outbox_waiting(*box) && (count == 0 || fds[0].fd != box->fd))
      fds[count++] = {box->fd, POLLOUT, 0};
  }
  return count;
}

void console_write_ready(const pollfd* fds, int count) {
  for (int i = 0; i < count; ++i) {
    if (!fds[i].revents)
      continue;
    outbox& box = fds[i].fd == boxes[0].fd ? boxes[0] : boxes[1];
    outbox_flush(box);
    note_failure(box);
  }
}

void console_status(const char* line, size_t len) {
  fflush(console.out);
  if (!console.out_box) {
    fwrite(line, 1, len, console.out);
    fflush(console.out);
    return;
  }
  outbox& box = *console.out_box;
  outbox_status(box, line, len);
  note_failure(box);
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
