// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// The terminal on standard input while the person's keys are read: non-canonical and without
// echo (the keyboard's signals still work), so typed keys never garble the status line, and
// with a read still waiting for a byte (VMIN 1), so that other readers of the terminal, and a
// shell after a SIGKILL, read it as ever. On every way out what the keys' mode changed is put
// back, while the terminal still has that mode: a program that changed it since restores its
// own. A run in the background never reads the terminal nor changes
// its settings, so the terminal never stops it with SIGTTIN or SIGTTOU.

#include <sys/types.h>

#include <cstddef>

/// Turns the keys on when `allowed` (no argument reads standard input) and standard input is
/// a terminal (not a pseudo-terminal's master), and sets its mode if the run is the terminal's
/// foreground job. The keys are read from a description of the terminal of the program's own
/// that never waits (reopen.h, or /dev/tty); where none can be had, from standard input, only
/// the bytes waiting. Restores the terminal at exit. Where the settings can't be read, the keys
/// stay off.
void start_keys(bool allowed);

/// Follows the run into or out of the terminal's foreground, after a stop or a continue: in
/// the foreground the keys' mode is set (the settings found are kept to restore), in the
/// background nothing is touched.
void follow_foreground();

/// Whether the keys are on: the run then follows the terminal's foreground (job_watch.h).
bool keys_follow_job();

/// The descriptor to watch for typed keys, or -1 while the keys are off or the run is in the
/// background.
int key_fd();

/// Reads what was typed, at most `cap` bytes, without waiting, after poll found key_fd() with
/// `revents`. Returns how many; 0 when nothing waits. A terminal that hung up or fails turns
/// the keys off for the run; one that refuses a read from the background turns them off until
/// the run is in the foreground again.
size_t read_keys(short revents, unsigned char* buf, size_t cap);

/// Turns the keys off for the rest of the run and restores the terminal: standard input is
/// to be read as a track.
void stop_keys();

/// Puts back what the keys' mode changed in the terminal's settings, if it was set and the
/// terminal still has it; only async-signal-safe calls.
void restore_terminal();
