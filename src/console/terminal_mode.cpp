// SPDX-License-Identifier: GPL-2.0-or-later

#include "console/terminal_mode.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "console/reopen.h"

namespace {

// What the keys' mode changes, and nothing else: every other setting stays as it was found.
constexpr tcflag_t KEY_MODE_FLAGS = ICANON | ECHO;

struct keyboard {
  bool on = false;        // standard input is a terminal that the keys come from
  bool mode_set = false;  // the terminal was put in the keys' mode: `set`, from `found`
  termios found = {};
  termios set = {};
  int fd = -1;          // where the keys are read: a description of the program's own
  bool own_fd = false;  // that doesn't wait; else standard input itself
};
keyboard keys;

bool in_foreground() {
  pid_t group = tcgetpgrp(STDIN_FILENO);
  return group >= 0 && group == getpgrp();
}

bool same_settings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Non-canonical, so each key comes as typed, and without echo. VMIN stays 1, as every reader
// of a terminal expects (with 0, a program reading it beside the run, or a shell after a
// SIGKILL, would read nothing and take it for the end): the keys are read from a description
// of the program's own that doesn't wait, and the shell's never has O_NONBLOCK set.
void set_key_mode() {
  termios mode;
  if (tcgetattr(STDIN_FILENO, &mode) < 0)
    return;
  keys.found = mode;
  mode.c_lflag &= ~KEY_MODE_FLAGS;
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &mode) < 0)
    return;
  // As the terminal keeps them: that is what tells, on the way out, whether they are still ours.
  keys.mode_set = tcgetattr(STDIN_FILENO, &keys.set) == 0;
}

// A description of the terminal of the program's own, that doesn't wait: another program
// reading the terminal meanwhile may take the bytes that poll saw. Standard input itself where
// none can be had; only the bytes waiting are read from it then.
void open_key_fd() {
  keys.fd = reopen_privately(STDIN_FILENO, O_RDONLY | O_NONBLOCK);
  if (keys.fd < 0 && is_controlling_terminal(STDIN_FILENO))
    keys.fd = open("/dev/tty", O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  keys.own_fd = keys.fd >= 0;
  if (!keys.own_fd)
    keys.fd = STDIN_FILENO;
}

// Reads at most `cap` typed bytes without waiting; what read(2) returns.
ssize_t read_typed(unsigned char* buf, size_t cap) {
  if (keys.own_fd)
    return read(keys.fd, buf, cap);
  int waiting = 0;
  if (ioctl(keys.fd, FIONREAD, &waiting) < 0)
    return -1;
  if (waiting <= 0) {
    errno = EAGAIN;
    return -1;
  }
  return read(keys.fd, buf,
              static_cast<size_t>(waiting) < cap ? static_cast<size_t>(waiting) : cap);
}

}  // namespace

void start_keys(bool allowed) {
  termios mode;
  // A master's settings are those of a terminal of another program's.
  if (!allowed || tcgetattr(STDIN_FILENO, &mode) < 0 || is_pty_master(STDIN_FILENO))
    return;
  keys.on = true;
  open_key_fd();
  atexit(restore_terminal);
  follow_foreground();
}

void follow_foreground() {
  if (!keys.on)
    return;
  if (!in_foreground()) {
    keys.mode_set = false;  // what was set is the shell's business now: it restored its own
    return;
  }
  if (!keys.mode_set)
    set_key_mode();
}

bool keys_follow_job() {
  return keys.on;
}

int key_fd() {
  return keys.on && keys.mode_set ? keys.fd : -1;
}

size_t read_keys(short revents, unsigned char* buf, size_t cap) {
  // A terminal that hung up stays ready with nothing to read: watching it would spin.
  if (revents & (POLLHUP | POLLERR | POLLNVAL)) {
    stop_keys();
    return 0;
  }
  ssize_t n = read_typed(buf, cap);
  if (n > 0)
    return static_cast<size_t>(n);
  // With SIGTTIN blocked, a read from the background fails with EIO: the run has just gone
  // there, and its keys wait for the foreground.
  if (n < 0 && errno == EIO && !in_foreground())
    follow_foreground();
  else if (n < 0 && errno != EAGAIN && errno != EINTR)
    stop_keys();
  return 0;  // another reader took what poll saw, or the terminal reads as empty
}

void stop_keys() {
  restore_terminal();
  if (keys.own_fd)
    close(keys.fd);
  keys.fd = -1;
  keys.own_fd = false;
  keys.on = false;
}

// Only what the keys' mode changed is put back, and only while the terminal still has the
// settings it set: a program that changed them since (a pager beside the run) restores its
// own, and the settings it found were perhaps the keys' mode.
void restore_terminal() {
  if (!keys.mode_set)
    return;
  int saved_errno = errno;
  termios now;
  if (tcgetattr(STDIN_FILENO, &now) == 0 && same_settings(now, keys.set)) {
    now.c_lflag = (now.c_lflag & ~KEY_MODE_FLAGS) | (keys.found.c_lflag & KEY_MODE_FLAGS);
    now.c_cc[VMIN] = keys.found.c_cc[VMIN];
    now.c_cc[VTIME] = keys.found.c_cc[VTIME];
    tcsetattr(STDIN_FILENO, TCSANOW, &now);
  }
  keys.mode_set = false;
  errno = saved_errno;
}
