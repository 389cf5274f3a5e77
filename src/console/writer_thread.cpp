// SPDX-License-Identifier: GPL-2.0-or-later

#include "console/writer_thread.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "console/signals.h"

// All zero until started: the writers lie in zeroed memory, untouched by a run that needs none.
struct writer_thread {
  int fd;
  int wake;   // the loop's word that `buffer` holds `len` bytes to write
  int ready;  // readable while the thread takes more
  std::atomic<size_t> len;
  std::atomic<int> error;
  std::atomic<bool> busy;
  char buffer[16384];
};

namespace {

// The thread only copies bytes to write(): a small stack of its own, not the default 8 MiB.
constexpr size_t WRITER_STACK_SIZE = size_t{64} * 1024;

// Standard output and standard error: no process needs more.
writer_thread writers[2];
int started = 0;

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

void* run_writer(void* arg) {
  writer_thread& w = *static_cast<writer_thread*>(arg);
  for (;;) {
    uint64_t count;
    if (read(w.wake, &count, sizeof count) != sizeof count) {
      if (errno == EINTR)
        continue;
      return nullptr;
    }
    int err = write_all(w.fd, w.buffer, w.len.load(std::memory_order_acquire));
    if (err)
      w.error.store(err, std::memory_order_release);
    w.busy.store(false, std::memory_order_release);
    uint64_t one = 1;
    while (write(w.ready, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }
}

// Starts the thread with every signal blocked but the fault signals: the signals are the
// loop's (signals.h), and a write of the thread on a terminal is never stopped by SIGTTOU.
bool start_thread(writer_thread& w) {
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  leave_fault_signals_out(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, WRITER_STACK_SIZE);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  int err = pthread_create(&thread, &attributes, run_writer, &w);
  pthread_attr_destroy(&attributes);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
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
  w.wake = eventfd(0, EFD_CLOEXEC);
  w.ready = eventfd(1, EFD_CLOEXEC | EFD_NONBLOCK);
  if (w.wake < 0 || w.ready < 0 || !start_thread(w)) {
    int err = errno;
    if (w.wake >= 0)
      close(w.wake);
    if (w.ready >= 0)
      close(w.ready);
    w.wake = w.ready = -1;
    errno = err;
    return nullptr;
  }
  ++started;
  return &w;
}

ssize_t writer_put(writer_thread* w, const void* bytes, size_t len) {
  if (int err = w->error.load(std::memory_order_acquire)) {
    errno = err;
    return -1;
  }
  if (w->busy.load(std::memory_order_acquire)) {
    errno = EAGAIN;
    return -1;
  }
  uint64_t count;
  if (read(w->ready, &count, sizeof count) < 0 && errno != EAGAIN)
    return -1;
  size_t n = len < sizeof w->buffer ? len : sizeof w->buffer;
  memcpy(w->buffer, bytes, n);
  w->len.store(n, std::memory_order_release);
  w->busy.store(true, std::memory_order_release);
  uint64_t one = 1;
  while (write(w->wake, &one, sizeof one) < 0) {
    if (errno != EINTR) {
      w->busy.store(false, std::memory_order_release);
      return -1;
    }
  }
  return static_cast<ssize_t>(n);
}

int writer_ready_fd(const writer_thread* w) {
  return w->ready;
}

bool writer_busy(const writer_thread* w) {
  return w->busy.load(std::memory_order_acquire);
}
