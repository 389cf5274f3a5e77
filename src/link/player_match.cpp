// SPDX-License-Identifier: GPL-2.0-or-later

#include "link/player_match.h"

#include <bluetooth/bluetooth.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

// The program's locale stays "C", so this compares ASCII letters alone without case.
bool same_ignoring_case(const char* a, const char* b) {
  return strcasecmp(a, b) == 0;
}

bool is_hex_and_colons(const char* text) {
  for (const char* c = text; *c; ++c)
    if (*c != ':' && !isxdigit(static_cast<unsigned char>(*c)))
      return false;
  return true;
}

// Whether `device` can be chosen at all: a valid address, on the adapter asked for.
bool counts(const known_device& device, int interface_number) {
  if (bachk(device.address) < 0)
    return false;
  if (interface_number < 0)
    return true;
  char adapter[32];
  snprintf(adapter, sizeof adapter, "/org/bluez/hci%d", interface_number);
  return strcmp(device.adapter, adapter) == 0;
}

// Moves the devices for which `keep` holds to the front; returns how many there are.
template <typename Keep>
size_t keep_first(known_device* devices, size_t count, Keep keep) {
  return static_cast<size_t>(std::partition(devices, devices + count, keep) - devices);
}

}  // namespace

player_text classify_player_text(const char* text) {
  if (bachk(text) == 0)
    return player_text::address;
  if (*text == '\0' || (strchr(text, ':') && is_hex_and_colons(text)))
    return player_text::invalid;
  return player_text::name;
}

const char* listed_name(const known_device& device) {
  if (*device.alias)
    return device.alias;
  return *device.name ? device.name : device.address;
}

const char* own_name(const known_device& device) {
  if (*device.name)
    return device.name;
  return *device.alias ? device.alias : device.address;
}

size_t put_in_listing_order(known_device* devices, size_t count) {
  std::sort(devices, devices + count, [](const known_device& a, const known_device& b) {
    if (a.paired != b.paired)
      return a.paired;
    int by_name = strcasecmp(listed_name(a), listed_name(b));
    if (by_name != 0)
      return by_name < 0;
    return strcasecmp(a.address, b.address) < 0;
  });
  // A device known to several adapters is listed once, as paired if it is on any.
  size_t kept = 0;
  for (size_t i = 0; i < count; ++i) {
    auto same_address = [&](const known_device& d) {
      return same_ignoring_case(d.address, devices[i].address);
    };
    if (std::none_of(devices, devices + kept, same_address))
      devices[kept++] = devices[i];
  }
  return kept;
}

player_choice choose_player(known_device* devices, size_t count, const char* text,
                            int interface_number, size_t* listed) {
  count = keep_first(devices, count,
                     [&](const known_device& d) { return counts(d, interface_number); });
  size_t matches = keep_first(
      devices, count, [&](const known_device& d) { return same_ignoring_case(d.alias, text); });
  if (matches == 0) {
    matches = keep_first(devices, count, [&](const known_device& d) {
      return *d.name && same_ignoring_case(d.name, text);
    });
  }
  if (matches == 0) {
    *listed = put_in_listing_order(devices, count);
    return player_choice::none;
  }
  matches = put_in_listing_order(devices, matches);
  // In listing order the paired come first: the first is chosen unless as paired as the next.
  if (matches == 1 || devices[1].paired != devices[0].paired) {
    *listed = 0;
    return player_choice::found;
  }
  *listed = matches;
  return player_choice::several;
}
