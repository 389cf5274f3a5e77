// SPDX-License-Identifier: GPL-2.0-or-later

#include "stream/converter.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// The descriptor the converter writes its lines on.
constexpr int LINES_FD = 3;

// Skips ends still at -1, so it also works when pipe2 failed before creating the pair.
void close_pair(int (&fds)[2]) {
  for (int& fd : fds)
    if (fd >= 0)
      close(fd);
}

// Descriptors 0 to 3 of the converter; every other one of trackfeed's is closed for it.
int plan_descriptors(posix_spawn_file_actions_t* actions, int mp3_fd, int lines_fd) {
  // Standard error is not touched, so the converter writes to trackfeed's. The copies made onto 1
  // and 3 don't carry the pipes' close-on-exec flag, so they survive the exec while the originals
  // close.
  if (posix_spawn_file_actions_addopen(actions, 0, "/dev/null", O_RDONLY, 0) != 0 ||
      posix_spawn_file_actions_adddup2(actions, mp3_fd, 1) != 0 ||
      posix_spawn_file_actions_adddup2(actions, lines_fd, LINES_FD) != 0 ||
      posix_spawn_file_actions_addclosefrom_np(actions, LINES_FD + 1) != 0)
    return -1;
  return 0;
}

// trackfeed blocks the signals it takes through its signalfd, and ignores SIGPIPE: the
// converter gets them all back, so that a reader gone or a Ctrl-C ends it.
int plan_signals(posix_spawnattr_t* attributes) {
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  // Without the two flags, posix_spawn ignores the mask and the default set.
  if (posix_spawnattr_setsigmask(attributes, &none) != 0 ||
      posix_spawnattr_setsigdefault(attributes, &all) != 0 ||
      posix_spawnattr_setflags(attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) != 0)
    return -1;
  return 0;
}

// 24 bytes hold any int64_t in decimal: up to 19 digits, a sign and the NUL.
int spawn(converter* c, const char* path, int64_t start_ms, int mp3_fd, int lines_fd) {
  char start[24];
  char parent[24];
  snprintf(start, sizeof start, "%" PRId64, start_ms);
  snprintf(parent, sizeof parent, "%ld", static_cast<long>(getpid()));
  const char* argv[] = {"trackfeed-convert", "--start", start, "--parent", parent, path, nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  // EINVAL is reported when planning fails. posix_spawn returns its error instead of setting
  // errno, hence the copy into errno below. The actions and attributes are destroyed in either
  // case.
  int err = EINVAL;
  if (plan_descriptors(&actions, mp3_fd, lines_fd) == 0 && plan_signals(&attributes) == 0)
    err = posix_spawn(&c->pid, converter_path(), &actions, &attributes,
                      const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (err != 0)
    c->pid = -1;
  errno = err;
  return err == 0 ? 0 : -1;
}

}  // namespace

// An empty TRACKFEED_CONVERTER counts as unset.
const char* converter_path() {
  const char* stand_in = getenv("TRACKFEED_CONVERTER");
  if (stand_in && *stand_in)
    return stand_in;
  // Beside trackfeed's own folder, wherever the two were installed; found once.
  static char path[PATH_MAX + sizeof TRACKFEED_CONVERTER_FROM_BIN + 1];
  // The static path is built on the first call only; later calls return it as it stands.
  if (!path[0]) {
    char self[PATH_MAX];
    // readlink adds no NUL, so one byte is kept free for it. When readlink fails, n is -1 and
    // `self` is empty, so no slash is found and the path falls back to "./".
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    self[n > 0 ? n : 0] = '\0';
    char* slash = strrchr(self, '/');
    if (slash)
      *slash = '\0';
    snprintf(path, sizeof path, "%s/%s", slash ? self : ".", TRACKFEED_CONVERTER_FROM_BIN);
  }
  return path;
}

// errno is saved before the closes can change it. Ends never created are still -1, so close_pair
// skips them.
int start_converter(converter* c, const char* path, int64_t start_ms) {
  int mp3[2] = {-1, -1};
  int lines[2] = {-1, -1};
  if (pipe2(mp3, O_CLOEXEC) < 0 || pipe2(lines, O_CLOEXEC) < 0 ||
      spawn(c, path, start_ms, mp3[1], lines[1]) < 0) {
    int err = errno;
    close_pair(mp3);
    close_pair(lines);
    errno = err;
    return -1;
  }
  // With trackfeed's write ends closed, the read ends see end of file once the converter closes
  // its copies or exits.
  close(mp3[1]);
  close(lines[1]);
  // Both read ends are nonblocking, so read_converter_lines stops at EAGAIN instead of waiting.
  fcntl(mp3[0], F_SETFL, O_NONBLOCK);
  fcntl(lines[0], F_SETFL, O_NONBLOCK);
  c->mp3_fd = mp3[0];
  c->side_fd = lines[0];
  c->lines_len = 0;
  c->lines_ended = false;
  return 0;
}

int read_converter_lines(converter* c) {
  // When the buffer is full, room is 0 and n is taken as 0, so lines_ended is set. More than
  // CONVERTER_LINES_MAX bytes ends the lines. The extra byte of `lines` holds the NUL at
  // lines_len.
  while (!c->lines_ended) {
    size_t room = CONVERTER_LINES_MAX - c->lines_len;
    ssize_t n = room ? read(c->side_fd, c->lines + c->lines_len, room) : 0;
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return errno == EAGAIN ? 0 : -1;
    c->lines_len += static_cast<size_t>(n);
    c->lines[c->lines_len] = '\0';
    c->lines_ended = n == 0;
  }
  return 0;
}

// WNOHANG first: a converter that already exited is reaped without being killed. Otherwise it is
// killed and waited for, retrying on EINTR. Both descriptors are set to -1, so a second call
// returns -1 and closes nothing.
int end_converter(converter* c) {
  int status = -1;
  if (c->pid > 0) {
    if (waitpid(c->pid, &status, WNOHANG) != c->pid) {
      kill(c->pid, SIGKILL);
      while (waitpid(c->pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
    c->pid = -1;
  }
  for (int* fd : {&c->mp3_fd, &c->side_fd}) {
    if (*fd >= 0)
      close(*fd);
    *fd = -1;
  }
  return status;
}
