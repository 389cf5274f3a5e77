// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

#include <signal.h>

// The signals that stop or suspend a run (SIGINT, SIGTERM, SIGHUP; SIGTSTP and SIGCONT), taken
// as a descriptor that every wait of the program watches, so a signal is acted on wherever
// the run waits: connecting, in the handshake, streaming, on a stalled input or console. A
// fault signal (SIGSEGV, SIGABRT and the like) that another process sends is such a stop too;
// on a fault of the program's own, the terminal is put back before the signal's action.

/// Blocks the signals and opens the descriptor that reports them, and gives the fault signals
/// their handler. A signal that the caller left ignored (nohup) stays ignored. Where the
/// descriptor can't be opened the signals keep their default actions, and a fault signal from
/// another process is taken as a fault.
void start_signals();

/// Takes the fault signals out of `set`: a thread that blocks every other signal leaves them
/// to their handler, which takes a fault in that thread as in any other.
void leave_fault_signals_out(sigset_t* set);

/// The descriptor to watch for POLLIN: readable while a signal waits to be taken. -1 before
/// start_signals or where it failed (poll skips a negative descriptor).
int signal_fd();

/// Acts on every signal that waits: a stop signal stops the run and does not return; a
/// suspension suspends it and returns once it goes on.
void take_signals();

/// Has a stop on a signal call `hook` before the link closes, as a run's last word (the
/// program's record of where it stopped); null for none.
void at_stop(void (*hook)());

/// The link that a stop closes, -1 for none.
void close_link_at_stop(int link);

/// The time a console that takes nothing is waited for when the run stops on a signal.
constexpr int STOP_STALL_MS = 2000;
