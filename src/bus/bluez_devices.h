// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// The devices that bluetoothd knows, read over the system bus: its object manager's
// GetManagedObjects at org.bluez, the org.bluez.Device1 objects.

#include <cstddef>

#include "link/player_match.h"

struct sd_bus_message;

/// How long bluetoothd (and the bus) may take to answer before the lookup gives up.
constexpr int BLUEZ_ANSWER_LIMIT_S = 5;

/// The same for the list of devices that the shell's completion asks for as it is typed.
constexpr int BLUEZ_COMPLETION_LIMIT_S = 2;

/// The devices read; their texts live in the reply they were read from.
struct bluez_devices {
  known_device* devices = nullptr;
  size_t count = 0;
  size_t capacity = 0;
  sd_bus_message* reply = nullptr;
};

/// Asks bluetoothd for the devices it knows and puts them in `found`; waits at most `limit_s`
/// seconds, and acts on a signal (signals.h) at once while it waits or reads. Returns 0, or -1
/// with `reason` set to what failed, in words of its own for each: the bus's address invalid
/// or not reachable, the bus not letting the program in, bluetoothd absent, silent, refusing
/// or answering something unreadable; the text may hold the bus's address and bluetoothd's
/// words. `found` is to be freed with free_bluez_devices either way.
int read_bluez_devices(bluez_devices* found, int limit_s, char* reason, size_t reason_size);

/// Frees what read_bluez_devices kept.
void free_bluez_devices(bluez_devices* found);
