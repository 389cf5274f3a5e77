// SPDX-License-Identifier: GPL-2.0-or-later

#include "console/signals.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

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
// from a fault of the program's own (the fault signals below have a handler), then Ctrl-Z's and
// the one that goes on; the real-time signals too (the range is the C library's to say).
constexpr int HANDLED[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGUSR1, SIGUSR2,
                           SIGALRM, SIGPOLL, SIGPROF, SIGVTALRM, SIGPWR,  SIGSTKFLT,
                           SIGXCPU, SIGXFSZ, SIGTSTP, SIGCONT};
// Blocked and never taken: a read or a write of the terminal from the background then fails or
// goes through instead of stopping the run. The run keeps off the terminal in the background
// (console_follow_job, follow_foreground); this covers the moment before it notices.
constexpr int TERMINAL_STOPS[] = {SIGTTIN, SIGTTOU};

// The signals of a fault. A fault's signal can't wait in the descriptor: the kernel delivers it
// to the thread that faulted whether it is blocked or not, and a blocked one with the default
// action. So a handler takes them: one sent by another process (kill: si_code <= 0) it hands
// on to the descriptor as fault_relay() carrying its number, to be a stop like the others; on
// a fault of the program's own it puts the terminal back and lets the action found take place
// (the default, or a sanitizer's report).
constexpr int FAULTS[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};
// The faults that come again when the handler returns to the instruction that made them, so
// that the action found sees the fault itself.
constexpr int REPEATING_FAULTS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
struct sigaction found_actions[std::size(FAULTS)];
bool relay_on = false;  // fault_relay() waits in the descriptor

// The handler's own stack, so that it runs after a stack overflow too.
alignas(16) char fault_stack[64 * 1024];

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

// The signal that hands a fault signal from another process to the descriptor, its number as
// the value: the first real-time signal that the C library leaves to programs.
int fault_relay() {
  return SIGRTMIN;
}

template <size_t N>
bool is_one_of(const int (&signals)[N], int sig) {
  return std::find(std::begin(signals), std::end(signals), sig) != std::end(signals);
}

// Whether `info` is a fault signal that another process sent: kill, sigqueue and tgkill give
// si_code <= 0 and the sender's process; abort() and raise() in this process count as its own.
bool sent_from_outside(const siginfo_t* info) {
  return info->si_code <= 0 && info->si_pid != getpid();
}

// The handler of the fault signals; only async-signal-safe calls.
void on_fault(int sig, siginfo_t* info, void* /*context*/) {
  int saved_errno = errno;
  if (relay_on && sent_from_outside(info)) {
    sigval value = {};
    value.sival_int = sig;
    if (sigqueue(getpid(), fault_relay(), value) == 0) {
      errno = saved_errno;
      return;
    }
  }
  restore_terminal();
  const int* at = std::find(std::begin(FAULTS), std::end(FAULTS), sig);
  sigaction(sig, &found_actions[at - std::begin(FAULTS)], nullptr);
  // Blocked until the handler returns, then delivered to the action found.
  if (info->si_code <= 0 || !is_one_of(REPEATING_FAULTS, sig))
    raise(sig);
  errno = saved_errno;
}

// Gives the fault signals their handler, on a stack of its own unless the C library's or a
// sanitizer's runtime has given the thread one already.
void catch_faults() {
  stack_t found;
  if (sigaltstack(nullptr, &found) == 0 && (found.ss_flags & SS_DISABLE)) {
    stack_t own = {};
    own.ss_sp = fault_stack;
    own.ss_size = sizeof fault_stack;
    sigaltstack(&own, nullptr);
  }
  struct sigaction action = {};
  action.sa_sigaction = on_fault;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < std::size(FAULTS); ++i) {
    if (!is_ignored(FAULTS[i]))
      sigaction(FAULTS[i], &action, &found_actions[i]);
  }
}

// The signal that `info` stands for: a relayed fault signal's own number.
int signal_of(const signalfd_siginfo& info) {
  int sig = static_cast<int>(info.ssi_signo);
  bool relayed = relay_on && sig == fault_relay() && info.ssi_code == SI_QUEUE &&
                 static_cast<pid_t>(info.ssi_pid) == getpid();
  return relayed ? info.ssi_int : sig;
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
  relay_on = descriptor >= 0 && sigismember(&blocked, fault_relay()) == 1;
  catch_faults();
}

void leave_fault_signals_out(sigset_t* set) {
  for (int sig : FAULTS)
    sigdelset(set, sig);
}

int signal_fd() {
  return descriptor;
}

void take_signals() {
  signalfd_siginfo info;
  while (descriptor >= 0 && read(descriptor, &info, sizeof info) == sizeof info) {
    int sig = signal_of(info);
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
