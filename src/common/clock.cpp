// SPDX-License-Identifier: GPL-2.0-or-later

#include "common/clock.h"

#include <time.h>

int64_t now_ms() {
  // Monotonic, so that setting the wall clock during a track cannot make the elapsed time
  // negative or keep the volume on the status line for hours. The call cannot fail for this
  // clock on Linux; the zeroed struct keeps the reading defined anyway.
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
