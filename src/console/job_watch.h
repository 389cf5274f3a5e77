// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// Whether the run is the terminal's foreground job. A shell's fg or bg of a job that runs
// sends it no signal, so the loop looks every JOB_CHECK_MS while a terminal is involved (one
// or two system calls each time, never per packet), and at once after SIGCONT.

#include <cstdint>

/// Whether a terminal is involved: the keys are on, or standard output or standard error is
/// the controlling terminal.
bool job_watched();

/// Follows the run into or out of the terminal's foreground at once: the keys' mode
/// (terminal_mode.h) and the console's output (console_output.h).
void follow_job();

/// How long until the next look is due (0: now), or -1 when no terminal is involved.
int job_check_wait_ms(int64_t now);

/// Follows the foreground as follow_job does once the next look is due at `now`.
void check_job(int64_t now);
