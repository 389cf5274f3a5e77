// SPDX-License-Identifier: GPL-2.0-or-later

#include "link/completion_list.h"

#include <bluetooth/bluetooth.h>
#include <unistd.h>

#include <cstring>

#include "bus/bluez_devices.h"
#include "common/utf8.h"
#include "console/printable.h"

namespace {

// Whether `text` is well-formed UTF-8: each character read back as the bytes it was read from.
bool is_well_formed_utf8(const char* text) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  size_t len = strlen(text);
  while (len > 0) {
    char32_t c;
    size_t taken = utf8_decode(s, len, &c);
    char again[UTF8_MAX];
    if (utf8_encode(c, again) != taken || memcmp(again, s, taken) != 0)
      return false;
    s += taken;
    len -= taken;
  }
  return true;
}

// Writes one candidate line; returns -1 when `out` fails.
int write_candidate(FILE* out, const char* address, const char* name) {
  return fprintf(out, "%s\t%s\n", address, offered_in_completion(name) ? name : address) < 0 ? -1
                                                                                             : 0;
}

}  // namespace

bool offered_in_completion(const char* name) {
  return *name != '\0' && measure_printable(name, charset::utf8).hidden == 0 &&
         is_well_formed_utf8(name);
}

int write_completion_list(FILE* out, known_device* devices, size_t count) {
  count = put_in_listing_order(devices, count);
  int lines = 0;
  for (size_t i = 0; i < count; ++i) {
    const known_device& device = devices[i];
    if (write_candidate(out, device.address, listed_name(device)) < 0)
      return -1;
    ++lines;
    if (*device.name && strcmp(device.name, listed_name(device)) != 0 &&
        offered_in_completion(device.name)) {
      if (write_candidate(out, device.address, device.name) < 0)
        return -1;
      ++lines;
    }
  }
  return fflush(out) == 0 ? lines : -1;
}

int list_devices_for_completion() {
  // The wait has its limit; this one ends the program whatever else would keep it (a signal's
  // default action: nothing here takes SIGALRM). It covers the asking only: what was asked is
  // then written whole, however slowly the shell reads it.
  alarm(BLUEZ_COMPLETION_LIMIT_S + 1);
  bluez_devices found;
  char reason[512];
  int status = 0;
  int asked = read_bluez_devices(&found, BLUEZ_COMPLETION_LIMIT_S, reason, sizeof reason);
  alarm(0);
  if (asked < 0) {
    fprintf(stderr, "trackfeed: %s\n", reason);
    status = 1;
  } else {
    // Only devices with a valid address are offered.
    size_t valid = 0;
    for (size_t i = 0; i < found.count; ++i) {
      if (bachk(found.devices[i].address) == 0)
        found.devices[valid++] = found.devices[i];
    }
    if (write_completion_list(stdout, found.devices, valid) < 0)
      status = 1;
  }
  free_bluez_devices(&found);
  return status;
}
