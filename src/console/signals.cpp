// SPDX-License-Identifier: GPL-2.0-or-later

#include "console/signals.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "console/console.h"
#include "console/console_output.h"
#include "console/terminal_mode.h"

// The signals come through a signalfd rather than a handler and a self-pipe: no code runs at
// an arbitrary point of the program, so a stop always begins at a wait, never in the middle of
// a stdio call, an outbox write or a send, and it may then write out the console, close the
// link and restore the terminal with ordinary calls. A handler could do none of that safely.
// The price is that every wait must watch signal_fd(), which the program's waits do (a signal
// that comes while the program computes waits in the descriptor until the next one).

namespace {

constexpr int HANDLED[] = {SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT};

int descriptor = -1;
sigset_t blocked;
int stopping_on = 0;  // the signal the run is stopping on, 0 while it is not
int stop_link = -1;
void (*stop_hook)() = nullptr;

bool is_ignored(int sig) {
  struct sigaction action = {};
  return sigaction(sig, nullptr, &action) == 0 && action.sa_handler == SIG_IGN;
}

void unblock(int sig) {
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  sigprocmask(SIG_UNBLOCK, &one, nullptr);
}

// Ends the process by `sig` with its default action, so the parent sees how it ended ($? is
// 128 + sig in a shell, and a loop around the run stops).
[[noreturn]] void die_by(int sig) {
  restore_terminal();
  signal(sig, SIG_DFL);
  raise(sig);        // pending while blocked...
  unblock(sig);      // ...and delivered here
  _exit(128 + sig);  // not reached
}

// Ctrl-Z: the terminal gets its settings back before the job stops; on going on, the keys'
// mode comes back if the run is in the foreground again (bg leaves the terminal alone).
void suspend() {
  restore_terminal();
  raise(SIGTSTP);
  unblock(SIGTSTP);  // stops here until SIGCONT
  sigprocmask(SIG_BLOCK, &blocked, nullptr);
  follow_foreground();
}

// A stop on SIGINT, SIGTERM or SIGHUP: the status line is blanked, the console's output is
// written out (a console that takes nothing for STOP_STALL_MS is given up), the link closed and
// the terminal restored, then the process dies by the signal. A second signal meanwhile is
// taken at the console's wait and ends the run at once.
[[noreturn]] void stop_run(int sig) {
  stopping_on = sig;
  clear_status_for_message();
  if (stop_hook)
    stop_hook();
  finish_console_within(STOP_STALL_MS);
  if (stop_link >= 0)
    close(stop_link);
  die_by(sig);
}

}  // namespace

void start_signals() {
  sigemptyset(&blocked);
  for (int sig : HANDLED) {
    if (!is_ignored(sig))
      sigaddset(&blocked, sig);
  }
  if (sigprocmask(SIG_BLOCK, &blocked, nullptr) < 0)
    return;
  descriptor = signalfd(-1, &blocked, SFD_NONBLOCK | SFD_CLOEXEC);
  if (descriptor < 0)
    sigprocmask(SIG_UNBLOCK, &blocked, nullptr);
}

int signal_fd() {
  return descriptor;
}

void take_signals() {
  signalfd_siginfo info;
  while (descriptor >= 0 && read(descriptor, &info, sizeof info) == sizeof info) {
    int sig = static_cast<int>(info.ssi_signo);
    if (stopping_on)
      die_by(stopping_on);
    if (sig == SIGTSTP)
      suspend();
    else if (sig == SIGCONT)
      follow_foreground();
    else
      stop_run(sig);
  }
}

void at_stop(void (*hook)()) {
  stop_hook = hook;
}

void close_link_at_stop(int link) {
  stop_link = link;
}
