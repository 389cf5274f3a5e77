// SPDX-License-Identifier: GPL-2.0-or-later

#include "console/reader_thread.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "console/quiet_thread.h"

namespace {

// Standard input: no process needs more.
struct reader {
  int from;
  int to;  // the write end of the program's pipe, which waits
};
reader the_reader;
bool started = false;

bool write_all(int fd, const char* bytes, size_t len) {
  size_t done = 0;
  while (done < len) {
    ssize_t n = write(fd, bytes + done, len - done);
    if (n > 0)
      done += static_cast<size_t>(n);
    else if (n == 0 || errno != EINTR)
      return false;  // the loop closed its end: the track is over
  }
  return true;
}

void* run_reader(void* arg) {
  reader& r = *static_cast<reader*>(arg);
  char buf[16384];
  for (;;) {
    ssize_t n = read(r.from, buf, sizeof buf);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0 || !write_all(r.to, buf, static_cast<size_t>(n)))
      break;
  }
  close(r.to);  // the loop reads the end
  return nullptr;
}

}  // namespace

int start_reader(int fd) {
  if (started) {
    errno = EMFILE;
    return -1;
  }
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) < 0)
    return -1;
  the_reader = {fd, ends[1]};
  if (fcntl(ends[0], F_SETFL, O_NONBLOCK) < 0 || !start_quiet_thread(run_reader, &the_reader)) {
    int err = errno;
    close(ends[0]);
    close(ends[1]);
    errno = err;
    return -1;
  }
  started = true;
  return ends[0];
}
