// SPDX-License-Identifier: GPL-2.0-or-later

#include "console/terminal_mode.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

struct keyboard {
  bool on = false;        // standard input is a terminal that the keys come from
  bool mode_set = false;  // the terminal is in the keys' mode; `saved` holds its settings
  termios saved = {};
};
keyboard keys;

bool in_foreground() {
  pid_t group = tcgetpgrp(STDIN_FILENO);
  return group >= 0 && group == getpgrp();
}

// Non-canonical, so each key comes as typed, and without echo. VMIN and VTIME at 0 make a read
// return at once when nothing waits: the description shared with the shell never needs
// O_NONBLOCK, which the shell would then find set.
void set_key_mode() {
  termios mode;
  if (tcgetattr(STDIN_FILENO, &mode) < 0)
    return;
  termios found = mode;
  mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  mode.c_cc[VMIN] = 0;
  mode.c_cc[VTIME] = 0;
  keys.saved = found;
  keys.mode_set = tcsetattr(STDIN_FILENO, TCSANOW, &mode) == 0;
}

}  // namespace

void start_keys(bool allowed) {
  termios mode;
  if (!allowed || tcgetattr(STDIN_FILENO, &mode) < 0)
    return;
  keys.on = true;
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
  return keys.on && keys.mode_set ? STDIN_FILENO : -1;
}

size_t read_keys(short revents, unsigned char* buf, size_t cap) {
  // A terminal that hung up stays ready with nothing to read: watching it would spin.
  if (revents & (POLLHUP | POLLERR | POLLNVAL)) {
    stop_keys();
    return 0;
  }
  ssize_t n = read(STDIN_FILENO, buf, cap);
  if (n > 0)
    return static_cast<size_t>(n);
  // With SIGTTIN blocked, a read from the background fails with EIO: the run has just gone
  // there, and its keys wait for the foreground.
  if (n < 0 && errno == EIO && !in_foreground())
    follow_foreground();
  else if (n < 0 && errno != EAGAIN && errno != EINTR)
    stop_keys();
  return 0;  // with VMIN at 0, nothing typed reads as 0 bytes
}

void stop_keys() {
  restore_terminal();
  keys.on = false;
}

void restore_terminal() {
  if (!keys.mode_set)
    return;
  int saved_errno = errno;
  tcsetattr(STDIN_FILENO, TCSANOW, &keys.saved);
  keys.mode_set = false;
  errno = saved_errno;
}
