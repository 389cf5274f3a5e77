// SPDX-License-Identifier: GPL-2.0-or-later

#include "cli/options.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "common/playback.h"

namespace {

// Reads one signed decimal number after optional white space, as scanf's %d does, but
// saturating instead of overflowing. Returns false, leaving `*text` alone, when none is there.
bool scan_number(const char** text, int* volume) {
  char* end;
  long long number = strtoll(*text, &end, 10);
  if (end == *text)
    return false;
  *text = end;
  *volume = clamp_volume(number);
  return true;
}

}  // namespace

void scan_volume(const char* value, int* left, int* right) {
  if (scan_number(&value, left) && *value == ',') {
    ++value;
    scan_number(&value, right);
  }
}

int scan_reset_mode(const char* value) {
  if (strncasecmp(value, "soft", 4) == 0)
    return 0;
  if (strncasecmp(value, "hard", 4) == 0)
    return 1;
  return -1;
}

int scan_interface(const char* value) {
  if (strncasecmp(value, "hci", 3) != 0 || !isdigit(static_cast<unsigned char>(value[3])))
    return -1;
  return value[3] - '0';
}

int scan_wait_seconds(const char* value) {
  if (!isdigit(static_cast<unsigned char>(*value)))
    return -1;
  char* end;
  errno = 0;
  long seconds = strtol(value, &end, 10);
  if (*end != '\0' || errno == ERANGE || seconds > MAX_WAIT_S)
    return -1;
  return static_cast<int>(seconds);
}
