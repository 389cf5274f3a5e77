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

// Whether `device` can be chosen at all: a valid address, on `adapter` unless that is empty.
bool counts(const known_device& device, const char* adapter) {
  if (bachk(device.address) < 0)
    return false;
  return *adapter == '\0' || strcmp(device.adapter, adapter) == 0;
}

// How well `device` matches `text`, the best first: a paired device's alias, then its name,
// then an unpaired one's alias, then its name. A paired player goes before any stranger that
// took its name.
enum match_rank { PAIRED_ALIAS, PAIRED_NAME, ALIAS, NAME, NO_MATCH };

match_rank rank_of(const known_device& device, const char* text) {
  int unpaired = device.paired ? 0 : ALIAS;
  if (same_ignoring_case(device.alias, text))
    return static_cast<match_rank>(PAIRED_ALIAS + unpaired);
  if (*device.name && same_ignoring_case(device.name, text))
    return static_cast<match_rank>(PAIRED_NAME + unpaired);
  return NO_MATCH;
}

// Keeps the first of each run of `devices` with the same address (sorted by address); returns
// how many are left.
size_t keep_one_per_address(known_device* devices, size_t count) {
  auto same_address = [](const known_device& a, const known_device& b) {
    return same_ignoring_case(a.address, b.address);
  };
  return static_cast<size_t>(std::unique(devices, devices + count, same_address) - devices);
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
  // One entry an address, the paired one when there is one: sorted by address, paired first.
  std::sort(devices, devices + count, [](const known_device& a, const known_device& b) {
    int by_address = strcasecmp(a.address, b.address);
    return by_address != 0 ? by_address < 0 : a.paired > b.paired;
  });
  count = keep_one_per_address(devices, count);
  std::sort(devices, devices + count, [](const known_device& a, const known_device& b) {
    if (a.paired != b.paired)
      return a.paired;
    int by_name = strcasecmp(listed_name(a), listed_name(b));
    if (by_name != 0)
      return by_name < 0;
    return strcasecmp(a.address, b.address) < 0;
  });
  return count;
}

player_choice choose_player(known_device* devices, size_t count, const char* text,
                            int interface_number, size_t* listed) {
  char adapter[32] = "";
  if (interface_number >= 0)
    snprintf(adapter, sizeof adapter, "/org/bluez/hci%d", interface_number);
  count = keep_first(devices, count, [&](const known_device& d) { return counts(d, adapter); });
  // Each address once, with the best match any of its adapters gives it, or paired if it is
  // on any.
  std::sort(devices, devices + count, [&](const known_device& a, const known_device& b) {
    int by_address = strcasecmp(a.address, b.address);
    if (by_address != 0)
      return by_address < 0;
    int rank_a = rank_of(a, text);
    int rank_b = rank_of(b, text);
    return rank_a != rank_b ? rank_a < rank_b : a.paired > b.paired;
  });
  count = keep_one_per_address(devices, count);
  size_t matches = keep_first(devices, count,
                              [&](const known_device& d) { return rank_of(d, text) != NO_MATCH; });
  if (matches == 0) {
    *listed = put_in_listing_order(devices, count);
    return player_choice::none;
  }
  // The best first; among the equally good, in listing order.
  std::sort(devices, devices + matches, [&](const known_device& a, const known_device& b) {
    int rank_a = rank_of(a, text);
    int rank_b = rank_of(b, text);
    if (rank_a != rank_b)
      return rank_a < rank_b;
    int by_name = strcasecmp(listed_name(a), listed_name(b));
    return by_name != 0 ? by_name < 0 : strcasecmp(a.address, b.address) < 0;
  });
  if (matches == 1 || rank_of(devices[1], text) != rank_of(devices[0], text)) {
    *listed = 0;
    return player_choice::found;
  }
  *listed = put_in_listing_order(devices, matches);
  return player_choice::several;
}
