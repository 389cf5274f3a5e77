// SPDX-License-Identifier: GPL-2.0-or-later

#include "sim_terminal.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Filled by enter_key_mode() before any change, and written back by restore_terminal() only while
// mode_changed is set.
struct termios saved_mode;
// A volatile sig_atomic_t, because restore_and_die() reads and clears it from inside a signal
// handler.
volatile sig_atomic_t mode_changed = 0;

void restore_and_die(int sig) {
  restore_terminal();
  // Restores the default action and raises the signal again, so the process still ends by that
  // signal after the terminal is put back.
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

void restore_terminal() {
  // Async-signal-safe: also runs from the signal handler.
  if (mode_changed)
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_mode);
  mode_changed = 0;
}

int enter_key_mode() {
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_mode) < 0)
    return -1;
  struct termios keys = saved_mode;
  keys.c_lflag &= ~(ICANON | ECHO);
  keys.c_cc[VMIN] = 1;
  keys.c_cc[VTIME] = 0;
  const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  for (int sig : signals)
    signal(sig, restore_and_die);
  // The handlers go in before the switch; mode_changed is set only after tcsetattr succeeds, so a
  // failed switch is never undone.
  if (tcsetattr(STDIN_FILENO, TCSANOW, &keys) < 0)
    return -1;
  mode_changed = 1;
  return 0;
}
