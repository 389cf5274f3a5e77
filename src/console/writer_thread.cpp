// SPDX-License-Identifier: GPL-2.0-or-later

#include "console/writer_thread.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "console/quiet_thread.h"

// What the loop and the thread share, under `lock`. All zero until started: the writers lie
// in zeroed memory, untouched by a run that needs none.
struct writer_thread {
  int fd;
  int ready;  // the thread's word that the loop may go on: see `room_wanted`, `draining`
  pthread_mutex_t lock;
  pthread_cond_t work;  // signalled when there is more to write, or no more pacing
  char bytes[16384];    // message bytes to write, in order
  size_t len;
  char status[256];  // the latest status line, not written yet
  size_t status_len;
  int64_t status_after_ns;  // when the next status line may be written
  bool writing;             // the thread writes what it took
  bool idle;                // the thread waits for anything at all to write
  bool room_wanted;         // the loop waits on `ready` for room
  bool draining;            // the loop waits on `ready` for everything written: no pacing
  int error;                // errno of a write that failed; nothing is written after it
};

namespace {

constexpr int64_t STATUS_PACE_NS = int64_t{WRITER_STATUS_PACE_MS} * 1000000;

// Standard output and standard error: no process needs more.
writer_thread writers[2];
int started = 0;

int64_t monotonic_ns() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

timespec at_ns(int64_t ns) {
  return {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

// Writes all of `len` bytes, waiting as long as the description takes: when another program
// made it non-blocking, the thread waits for room rather than fail.
int write_all(int fd, const char* bytes, size_t len) {
  size_t done = 0;
  while (done < len) {
    ssize_t n = write(fd, bytes + done, len - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p = {fd, POLLOUT, 0};
      poll(&p, 1, -1);
    } else if (n == 0 || errno != EINTR) {
      return n == 0 ? EIO : errno;
    }
  }
  return 0;
}

// Tells the loop, if it waits for room, or for everything written when `all_written`, that
// it may go on. Called with the lock held.
void wake_loop(writer_thread& w, bool all_written) {
  if (!w.room_wanted && !(all_written && w.draining))
    return;
  w.room_wanted = false;
  if (all_written)
    w.draining = false;
  uint64_t one = 1;
  while (write(w.ready, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

// Takes what is due into `out` (room for the message bytes): the message bytes first, else the
// status line once its pace allows. Returns how many bytes, 0 when nothing is due; `*status`
// tells which. Called with the lock held.
size_t take_due(writer_thread& w, char* out, bool* status) {
  *status = false;
  if (w.len > 0) {
    size_t n = w.len;
    memcpy(out, w.bytes, n);
    w.len = 0;
    return n;
  }
  if (w.status_len == 0 || (!w.draining && monotonic_ns() < w.status_after_ns))
    return 0;
  size_t n = w.status_len;
  memcpy(out, w.status, n);
  w.status_len = 0;
  *status = true;
  return n;
}

// Waits for work: for the status line's pace when one is held, else for anything.
void wait_for_work(writer_thread& w) {
  if (w.status_len > 0 && !w.draining) {
    timespec until = at_ns(w.status_after_ns);
    pthread_cond_timedwait(&w.work, &w.lock, &until);
    return;
  }
  wake_loop(w, true);
  w.idle = true;
  pthread_cond_wait(&w.work, &w.lock);
  w.idle = false;
}

void* run_writer(void* arg) {
  writer_thread& w = *static_cast<writer_thread*>(arg);
  char taken[sizeof w.bytes];
  pthread_mutex_lock(&w.lock);
  for (;;) {
    bool status;
    size_t n = take_due(w, taken, &status);
    if (n == 0) {
      wait_for_work(w);
      continue;
    }
    if (!status)
      wake_loop(w, false);  // room again
    w.writing = true;
    pthread_mutex_unlock(&w.lock);
    int err = write_all(w.fd, taken, n);
    pthread_mutex_lock(&w.lock);
    w.writing = false;
    if (status)
      w.status_after_ns = monotonic_ns() + STATUS_PACE_NS;
    if (err) {
      w.error = err;
      w.len = w.status_len = 0;
      w.draining = true;  // the loop hears of it at its next put
      wake_loop(w, true);
      pthread_mutex_unlock(&w.lock);
      return nullptr;
    }
  }
}

// Wakes the thread if it waits for anything at all: a status line held while it keeps its
// pace waits for the pace. Called with the lock held.
void wake_idle_thread(writer_thread& w) {
  if (w.idle)
    pthread_cond_signal(&w.work);
}

bool init_sync(writer_thread& w) {
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  int err = pthread_cond_init(&w.work, &attributes);
  pthread_condattr_destroy(&attributes);
  if (!err)
    err = pthread_mutex_init(&w.lock, nullptr);
  errno = err;
  return err == 0;
}

}  // namespace

writer_thread* start_writer(int fd) {
  if (started == 2) {
    errno = EMFILE;
    return nullptr;
  }
  writer_thread& w = writers[started];
  w.fd = fd;
  w.ready = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (w.ready < 0 || !init_sync(w) || !start_quiet_thread(run_writer, &w)) {
    int err = errno;
    if (w.ready >= 0)
      close(w.ready);
    w.ready = -1;
    errno = err;
    return nullptr;
  }
  ++started;
  return &w;
}

ssize_t writer_put(writer_thread* w, const void* bytes, size_t len) {
  uint64_t count;
  if (read(w->ready, &count, sizeof count) < 0 && errno != EAGAIN)
    return -1;
  pthread_mutex_lock(&w->lock);
  int err = w->error;
  size_t room = sizeof w->bytes - w->len;
  // A status line drawn before these bytes is written before them.
  size_t status = w->status_len;
  size_t n = room > status ? room - status : 0;
  if (n > len)
    n = len;
  if (!err && n > 0) {
    memcpy(w->bytes + w->len, w->status, status);
    memcpy(w->bytes + w->len + status, bytes, n);
    w->len += status + n;
    w->status_len = 0;
    pthread_cond_signal(&w->work);
  } else if (!err) {
    w->room_wanted = true;
  }
  pthread_mutex_unlock(&w->lock);
  errno = err ? err : EAGAIN;
  return err || n == 0 ? -1 : static_cast<ssize_t>(n);
}

int writer_status(writer_thread* w, const char* line, size_t len) {
  pthread_mutex_lock(&w->lock);
  int err = w->error;
  if (!err && len <= sizeof w->status) {
    memcpy(w->status, line, len);
    w->status_len = len;
    wake_idle_thread(*w);
  }
  pthread_mutex_unlock(&w->lock);
  errno = err;
  return err ? -1 : 0;
}

int writer_ready_fd(const writer_thread* w) {
  return w->ready;
}

bool writer_busy(writer_thread* w) {
  pthread_mutex_lock(&w->lock);
  bool busy = !w->error && (w->len > 0 || w->status_len > 0 || w->writing);
  if (busy) {
    w->draining = true;
    pthread_cond_signal(&w->work);
  }
  pthread_mutex_unlock(&w->lock);
  return busy;
}
