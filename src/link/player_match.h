// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// Deciding which player the first argument names: an address as it stands, or the name of a
// device that bluetoothd knows, chosen among its devices. Only decisions here; the devices come
// from the bus (bluez_devices.h) and the messages are printed by player_name.cpp.

#include <cstddef>

/// A device as bluetoothd knows it (its org.bluez.Device1 properties). The texts belong to
/// whoever filled it in; a property bluetoothd did not give is the empty text.
struct known_device {
  const char* address = "";  ///< as bluetoothd gives it, "00:1A:7D:DA:71:13"
  const char* name = "";     ///< what the device calls itself
  const char* alias = "";    ///< the user's name for it; bluetoothd gives the name when unset
  const char* adapter = "";  ///< object path of the adapter that knows it, "/org/bluez/hci0"
  bool paired = false;
};

enum class player_text {
  address,  ///< an address, used as it stands
  invalid,  ///< meant as an address but not one (or empty): the connect reports it invalid
  name,     ///< the name of a device, to be looked up
};

/// What the first argument `text` is: an address as bachk() accepts it; the empty text or
/// hexadecimal digits and colons with at least one colon that make no address: invalid; any
/// other text a name.
player_text classify_player_text(const char* text);

enum class player_choice {
  found,    ///< the device is the first
  none,     ///< no device has that name; the devices that count are listed
  several,  ///< more than one has it, none preferred; the matches are listed
};

/// Chooses the device named `text` among the `count` `devices`: those whose alias or name
/// equals it, ignoring ASCII case, the best first: a paired device before any unpaired one,
/// then its alias before its name; two equally good are `several`. Only devices of adapter
/// hci`interface_number` count (all when negative), and only those with a valid address; one
/// address known to several adapters is one device, as good as its best. Reorders `devices`:
/// the chosen one first when found, otherwise the `*listed` devices to list (all those that
/// count when none matches, the matches when several do), in listing order. Never fails; sorts,
/// so O(n log n).
player_choice choose_player(known_device* devices, size_t count, const char* text,
                            int interface_number, size_t* listed);

/// Puts the `count` `devices` in the order they are listed in: paired first, then by the name
/// listed, ignoring ASCII case, then by address; an address seen before is dropped. Returns
/// how many are left.
size_t put_in_listing_order(known_device* devices, size_t count);

/// The name a device is listed by: its alias, else its name, else its address.
const char* listed_name(const known_device& device);

/// The name a device calls itself: its name, else its alias, else its address.
const char* own_name(const known_device& device);
