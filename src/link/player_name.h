// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// The player named on the command line: an address, or the name of a device that bluetoothd
// knows, looked up over the system bus.

#include <bluetooth/bluetooth.h>

/// resolve_player's result when no device could be chosen for a name; the reason is reported.
constexpr int PLAYER_UNKNOWN = -2;

/// Turns the first argument `text` into the player's address in `out`. An address is used as
/// it stands, without the bus. A name is looked up among the devices bluetoothd knows (of
/// adapter hci`interface_number` only, when not negative; see choose_player), and the choice is
/// printed as "Player NAME is ADDRESS". Returns 0; -1 with errno EINVAL, printing nothing, when
/// the text is an invalid address; or PLAYER_UNKNOWN after reporting that no device has the
/// name, several have it, or bluetoothd can't be asked.
int resolve_player(const char* text, int interface_number, bdaddr_t* out);
