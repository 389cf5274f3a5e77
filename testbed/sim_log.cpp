// SPDX-License-Identifier: GPL-2.0-or-later

#include "sim_log.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "sim_clock.h"

namespace {

// Null while no log is open. log_event then writes nothing, so logging costs nothing without
// --log.
FILE* event_log = nullptr;
bool stamped = false;

}  // namespace

int open_event_log(const char* path) {
  // The e flag, a glibc extension, opens the file close-on-exec.
  event_log = fopen(path, "we");
  return event_log ? 0 : -1;
}

void log_event(const char* format, ...) {
  if (!event_log)
    return;
  if (stamped)
    fprintf(event_log, "%" PRId64 " ", monotonic_us());
  va_list args;
  va_start(args, format);
  vfprintf(event_log, format, args);
  va_end(args);
  fputc('\n', event_log);
  fflush(event_log);
}

void stamp_event_log() {
  stamped = true;
}

void close_event_log() {
  if (event_log)
    fclose(event_log);
  // Reset to null so that a later log_event or a second close does nothing.
  event_log = nullptr;
}
