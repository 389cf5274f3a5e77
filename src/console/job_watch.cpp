// SPDX-License-Identifier: GPL-2.0-or-later

#include "console/job_watch.h"

#include "console/console_output.h"
#include "console/terminal_mode.h"

namespace {

// 0 while no look is scheduled: check_job then looks at once, and job_check_wait_ms schedules the
// first look JOB_CHECK_MS ahead.
int64_t next_look_ms = 0;

}  // namespace

bool job_watched() {
  return keys_follow_job() || console_follows_job();
}

void follow_job() {
  follow_foreground();
  console_follow_job();
}

int job_check_wait_ms(int64_t now) {
  if (!job_watched())
    return -1;
  if (next_look_ms == 0)
    next_look_ms = now + JOB_CHECK_MS;
  // At now 1000 the first call sets 1200 and returns 200; at 1250 it returns 0, and check_job
  // moves the next look to 1450.
  return now >= next_look_ms ? 0 : static_cast<int>(next_look_ms - now);
}

void check_job(int64_t now) {
  if (!job_watched() || now < next_look_ms)
    return;
  next_look_ms = now + JOB_CHECK_MS;
  follow_job();
}
