// SPDX-License-Identifier: GPL-2.0-or-later

#include "link/player_name.h"

#include <cerrno>
#include <cstdio>

#include "bus/bluez_devices.h"
#include "console/console.h"
#include "link/player_match.h"

namespace {

// The most lines a list of devices takes, the line saying how many more there are included:
// what a terminal of 24 rows shows with the lines around it.
constexpr size_t LISTED_AT_MOST = 20;

// Lists the first `count` `devices` on standard error, one "  ADDRESS  NAME" a line, at most
// a screenful of them, then how many more there are.
void list_devices(const known_device* devices, size_t count) {
  size_t shown = count <= LISTED_AT_MOST ? count : LISTED_AT_MOST - 1;
  for (size_t i = 0; i < shown; ++i) {
    // The address has been checked: only hexadecimal digits and colons.
    fprintf(console.err, "  %s  ", devices[i].address);
    print_around(console.err, "", listed_name(devices[i]), "\n");
  }
  if (shown < count)
    fprintf(console.err, "  and %zu more: \"bluetoothctl devices\" lists them all.\n",
            count - shown);
}

// Looks `text` up among bluetoothd's devices, as resolve_player does.
int look_up(const char* text, int interface_number, bluez_devices* found, bdaddr_t* out) {
  char reason[512];
  if (read_bluez_devices(found, BLUEZ_ANSWER_LIMIT_S, reason, sizeof reason) < 0) {
    print_around(console.err, "Can't look up \"", text, "\": ");
    print_around(console.err, "", reason, "; give the player's address, which always works.\n");
    return PLAYER_UNKNOWN;
  }
  size_t listed;
  switch (choose_player(found->devices, found->count, text, interface_number, &listed)) {
    case player_choice::found:
      break;
    case player_choice::none:
      print_around(console.err, "No Bluetooth device called \"", text,
                   "\" is known: pair it with bluetoothctl, or give its address.\n");
      list_devices(found->devices, listed);
      return PLAYER_UNKNOWN;
    case player_choice::several:
      print_around(console.err, "\"", text, "\" names several devices: give the address.\n");
      list_devices(found->devices, listed);
      return PLAYER_UNKNOWN;
  }
  const known_device& chosen = found->devices[0];
  str2ba(chosen.address, out);
  char address[18];
  ba2str(out, address);
  print_around(console.out, "Player ", own_name(chosen), " is ");
  fprintf(console.out, "%s\n", address);
  return 0;
}

}  // namespace

int resolve_player(const char* text, int interface_number, bdaddr_t* out) {
  switch (classify_player_text(text)) {
    case player_text::address:
      str2ba(text, out);
      return 0;
    case player_text::invalid:
      errno = EINVAL;
      return -1;
    case player_text::name:
      break;
  }
  bluez_devices found;
  int result = look_up(text, interface_number, &found, out);
  free_bluez_devices(&found);
  return result;
}
