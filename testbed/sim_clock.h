// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// The simulator's clock: monotonic, so deadlines survive changes of the wall clock.

#include <time.h>

#include <cstdint>

inline int64_t monotonic_us() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

/// Milliseconds for poll() until `until_us`, rounded up so that the wait never ends early.
inline int poll_wait_ms(int64_t now_us, int64_t until_us) {
  if (until_us <= now_us)
    return 0;
  int64_t ms = (until_us - now_us + 999) / 1000;
  return ms > 1000000 ? 1000000 : static_cast<int>(ms);
}
