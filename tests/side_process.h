// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// Programs that a test runs beside trackfeed for as long as it needs them (a D-Bus daemon,
// bluetoothd's mock), each in a process group of its own with a hard time limit.

#include <sys/types.h>

#include <string>
#include <vector>

struct side_process {
  pid_t pid = -1;
  int out = -1;       ///< its standard output, read until it showed it was ready
  std::string shown;  ///< what it printed by then
};

/// Starts `argv` with the extra `env` settings under `timeout -s KILL limit_s`, its standard
/// error appended to the file `log_path`, and waits (10 s at most) until its standard output
/// shows the line `ready`; with an empty `ready`, until the first line. Returns false when it
/// ended or stayed silent; it is stopped then.
bool start_side_process(side_process* p, const std::vector<std::string>& argv,
                        const std::vector<std::string>& env, const std::string& ready, int limit_s,
                        const std::string& log_path);

/// Starts a session bus of the test's own, a D-Bus daemon listening at `address`, with the
/// hard time limit `limit_s` and its errors in `log_path`. Returns false when it didn't start.
bool start_session_bus(side_process* bus, const std::string& address, int limit_s,
                       const std::string& log_path);

/// Waits (10 s at most) until the process's standard output shows the line `line` (with an
/// empty `line`, any line), keeping what it printed in `shown`. Returns false when it ended
/// or stayed silent.
bool wait_for_side_output(side_process* p, const std::string& line);

/// Waits (`limit_s` at most) until the process has ended and closed its standard output, and
/// reaps it. Returns its status as the harness gives it (128 + signal when a signal ended it),
/// or -1 after killing it when it was still running.
int wait_for_side_exit(side_process* p, int limit_s);

/// Kills the process and all it started, and reaps it. Nothing happens when it isn't running.
void stop_side_process(side_process* p);
