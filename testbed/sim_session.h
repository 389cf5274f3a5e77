// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// The simulated player's side of one connection: receiving and recording the host's
// messages, answering the firmware request, and playing the script and the keys.

#include <cstdint>

#include "sim_options.h"

/// Exit status when the time limit ends the run.
constexpr int EXIT_TIME_LIMIT = 3;

/// Serves the connected, non-blocking `link` until the host closes it, a script step or a key
/// closes it, or `deadline_us` (monotonic) passes; then closes it. Reads keys from standard
/// input when `keys` is set. Marks the script events of `options` that fired. Returns the exit
/// status: 0, 1 after a failure reported on stderr, or EXIT_TIME_LIMIT (not reported).
int serve_link(int link, SimOptions* options, int64_t deadline_us, bool keys);
