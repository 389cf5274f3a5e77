// SPDX-License-Identifier: GPL-2.0-or-later
// Scans any text as the value of -v, -r, -i and -w.

#include <fuzzer/FuzzedDataProvider.h>

#include <strings.h>

#include <cassert>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const int old_left = input.ConsumeIntegralInRange(0, 100);
  const int old_right = input.ConsumeIntegralInRange(0, 100);
  // Command line arguments end at their first zero byte, as this string does.
  std::string text = input.ConsumeRemainingBytesAsString();
  const char* value = text.c_str();

  int left = old_left;
  int right = old_right;
  scan_volume(value, &left, &right);
  assert(left >= 0 && left <= 100);
  assert(right >= 0 && right <= 100);
  // Without a number to read, nothing changes.
  size_t start = 0;
  while (isspace(static_cast<unsigned char>(value[start])))
    ++start;
  if (value[start] != '+' && value[start] != '-' &&
      !isdigit(static_cast<unsigned char>(value[start])))
    assert(left == old_left && right == old_right);
  if (std::strchr(value, ',') == nullptr)
    assert(right == old_right);

  int mode = scan_reset_mode(value);
  assert(mode >= -1 && mode <= 1);
  assert((mode == 0) == (strncasecmp(value, "soft", 4) == 0));
  assert((mode == 1) == (strncasecmp(value, "hard", 4) == 0));

  int interface_number = scan_interface(value);
  assert(interface_number >= -1 && interface_number <= 9);
  if (interface_number >= 0) {
    assert(strncasecmp(value, "hci", 3) == 0);
    assert(value[3] - '0' == interface_number);
  }

  // Seconds are decimal digits alone, and what they say.
  int seconds = scan_wait_seconds(value);
  assert(seconds >= -1 && seconds <= MAX_WAIT_S);
  if (seconds >= 0) {
    assert(value[0] != '\0' && std::strspn(value, "0123456789") == std::strlen(value));
    assert(std::strtol(value, nullptr, 10) == seconds);
  }
  return 0;
}
