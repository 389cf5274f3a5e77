// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// The devices that the shell's completion offers for the player (completion/trackfeed.bash):
// trackfeed lists them itself, from every adapter, within a time limit it keeps, so that a Tab
// never waits on a bus or a bluetoothd that doesn't answer.

#include <cstddef>
#include <cstdio>

#include "link/player_match.h"

/// The only argument that makes trackfeed list the devices for the completion, and do nothing
/// else. A run always has a file to play after the player, so no run can mean it.
constexpr char COMPLETION_ARGUMENT[] = "--complete-players";

/// Whether the device name `name` may be offered to the shell: not empty, well-formed UTF-8,
/// and nothing that would act on a terminal or hide on it (controls, a line end, a tab, bidi
/// and other invisible format characters). A name that may not is left out, never cut up.
bool offered_in_completion(const char* name);

/// Writes to `out` one "ADDRESS<tab>NAME" line for each name of the `count` `devices` (an
/// address known to several adapters once): its alias, and its name when that differs. A
/// device with no name to offer gets "ADDRESS<tab>ADDRESS". Reorders `devices`. Returns how
/// many lines were written, or -1 with errno set when `out` fails.
int write_completion_list(FILE* out, known_device* devices, size_t count);

/// Asks bluetoothd for its devices, waiting at most BLUEZ_COMPLETION_LIMIT_S seconds, and
/// writes them all to standard output as write_completion_list does, however long the reader
/// takes. Returns the program's exit
/// status: 0, or 1 when bluetoothd could not be asked (nothing is written then; the reason
/// goes to standard error, which the completion discards).
int list_devices_for_completion();
