// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// Standard output and standard error written without ever waiting for them: a terminal
// paused with Ctrl-S, a remote login that stalls or a pipe nobody reads must not hold up the
// player. What they can't take yet waits in an outbox (outbox.h) and goes out from the
// streaming loop's wait, or when the run ends.

#include <poll.h>

#include <cstddef>

/// Puts console.out and console.err in front of outboxes. A terminal or a pipe gets a file
/// description of its own that doesn't wait, on a descriptor of its own (the one shared with
/// the shell keeps its flags, and descriptors 1 and 2 stay as they were): through /proc where
/// that opens the same file (reopen.h: never for a pseudo-terminal's master), or for the
/// controlling terminal through /dev/tty; where neither can be had, a thread of its own writes
/// the shared one (writer_thread.h). No flag of a shared description is ever
/// changed. A socket is sent to without waiting, a datagram or seqpacket socket one message
/// per write; a file is written as ever. A terminal drops its oldest waiting lines rather
/// than keep the run waiting (outbox.h). Ignores SIGPIPE: a reader gone is a write error.
void start_console_output();

/// How often the run looks whether it is the terminal's foreground job: a shell's fg or bg of
/// a running job sends it no signal.
constexpr int JOB_CHECK_MS = 200;

/// Whether standard output or standard error is the controlling terminal, whose foreground
/// job console_follow_job follows.
bool console_follows_job();

/// Looks whether the run is the controlling terminal's foreground job: in the background the
/// status line is not drawn there, and with the terminal's tostop set nothing is written
/// there (the lines wait, as many as an outbox holds) until the run is in the foreground
/// again.
void console_follow_job();

/// Fills `fds` (room for 2) with the console's descriptors that have output waiting, to be
/// watched for POLLOUT; returns how many.
int console_waiting(pollfd* fds);

/// Writes what waits for the descriptors that `fds` (from console_waiting, after poll) found
/// ready.
void console_write_ready(const pollfd* fds, int count);

/// Whether standard output or standard error (a pipe, file or socket) has OUTBOX_BOUND bytes
/// or more waiting (outbox.h): the streaming loop then sends no data, and waits for the
/// console with the player's reports, the keys and the signals, until it takes more.
bool console_backlogged();

/// Draws the status line `line` of `len` bytes on console.out, after what console.out holds;
/// when it can't be shown yet, only the latest one waits. Returns false when it is not drawn
/// at all: on a terminal whose foreground job is another.
bool console_status(const char* line, size_t len);

/// Writes all that waits, waiting for the descriptors as long as it takes: the run doesn't
/// end before its output is out. Signals are taken meanwhile (signals.h).
void finish_console();

/// Writes all that waits as finish_console does, but gives up a console that takes nothing
/// for `stall_ms`: for a stop on a signal.
void finish_console_within(int stall_ms);

/// Whether a write to standard output or standard error failed (other than a stall); the
/// first failure of each is reported on standard error.
bool console_failed();

/// The descriptor that console.out is written to (not always 1: see start_console_output).
int console_out_fd();
