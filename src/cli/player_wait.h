// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// Waiting for a player that is off or went away (-w): the messages around the streaming
// loop's wait for the player (wait_for_player).

#include "link/link.h"
#include "stream/stream_track.h"

/// Connects the run's first link to the player `address_text` on adapter
/// hci`interface_number`: with waiting on (playback.wait_s), a connect that time may mend is
/// tried again until the time is up. Remembers the player for later waits. Returns the link,
/// or what open_link returns when it fails (reported; LINK_WAIT_ENDED when the person quit).
int open_first_link(const char* address_text, int interface_number);

/// After the loss of `link` with `err` during a track: reports it and waits up to
/// playback.wait_s for the player, connecting again onto the same descriptor. Returns
/// relink_result::connected, ::quit when the person ended the run, or ::gave_up when the time
/// ran out or the player can't be reached (reported).
relink_result wait_for_lost_player(int link, int err);
