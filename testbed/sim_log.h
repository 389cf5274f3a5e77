// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// The event log of the simulated player: one line per message received or sent and per
// scripted step, flushed at once so that tests can read it while the simulator runs.

/// Opens (truncates) the log at `path`. Returns -1 with errno set on failure.
int open_event_log(const char* path);

/// Starts every later line with the monotonic clock in microseconds and a blank, for timing.
void stamp_event_log();

/// Appends one line, formatted like printf, when a log is open.
void log_event(const char* format, ...) __attribute__((format(printf, 1, 2)));

void close_event_log();
