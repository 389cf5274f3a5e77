// SPDX-License-Identifier: GPL-2.0-or-later

#include "sim_log.h"

#include <cstdarg>
#include <cstdio>

namespace {

FILE* event_log = nullptr;

}  // namespace

int open_event_log(const char* path) {
  event_log = fopen(path, "we");
  return event_log ? 0 : -1;
}

void log_event(const char* format, ...) {
  if (!event_log)
    return;
  va_list args;
  va_start(args, format);
  vfprintf(event_log, format, args);
  va_end(args);
  fputc('\n', event_log);
  fflush(event_log);
}

void close_event_log() {
  if (event_log)
    fclose(event_log);
  event_log = nullptr;
}
