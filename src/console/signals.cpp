// SPDX-License-Identifier: GPL-2.0-or-later

#include "console/signals.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "console/console.h"
#include "console/console_output.h"
#include "console/job_watch.h"
#include "console/terminal_mode.h"
#include "stream/status_line.h"

// The signals come through a signalfd rather than a handler and a self-pipe: no code runs at
// an arbitrary point of the program, so a stop always begins at a wait, never in the middle of
// a stdio call, an outbox write or a send, and it may then write out the console, close the
// link and restore the terminal with ordinary calls. A handler could do none of that safely.
// The price is that every wait must watch signal_fd(), which the program's waits do (a signal
// that comes while the program computes waits in the descriptor until the next one).

namespace {

// Every signal whose default action ends the process and that comes from outside rather than
// from a fault of the program's own (SIGSEGV and the like stay as they are), then Ctrl-Z's and
// the one that goes on; the real-time signals too (the range is the C library's to say).
constexpr int HANDLED[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGUSR1, SIGUSR2,
                           SIGALRM, SIGPOLL, SIGPROF, SIGVTALRM, SIGPWR,  SIGSTKFLT,
                           SIGXCPU, SIGXFSZ, SIGTSTP, SIGCONT};
// Blocked and never taken: a read or a write of the terminal from the background then fails or
// goes through instead of stopping the run. The run keeps off the terminal in the background
// (console_follow_job, follow_foreground); this covers the moment before it notices.
constexpr int TERMINAL_STOPS[] = {SIGTTIN, SIGTTOU};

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
  follow_job();
}

// The status line blanked as at a track's end: on a terminal the row it takes, elsewhere the
// same blanks a track's end writes.
void blank_status_line() {
  if (console.out_is_terminal)
    clear_status_for_message();
  else if (console.status_width > 0)
    clear_status_line(STATUS_LINE_WIDTH);
}

// A stop on SIGINT, SIGTERM, SIGHUP and the like: the status line is blanked, the console's output
// is written out (a console that takes nothing for STOP_STALL_MS is given up), the link closed and
// the terminal restored, then the process dies by the signal. A second signal meanwhile is
// taken at the console's wait and ends the run at once.
[[noreturn]] void stop_run(int sig) {
  stopping_on = sig;
  blank_status_line();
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
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) {
    if (!is_ignored(sig))
      sigaddset(&blocked, sig);
  }
  sigset_t terminal_stops;
  sigemptyset(&terminal_stops);
  for (int sig : TERMINAL_STOPS)
    sigaddset(&terminal_stops, sig);
  sigprocmask(SIG_BLOCK, &terminal_stops, nullptr);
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
      follow_job();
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
