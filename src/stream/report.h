// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// What a message from the player does to the playback state, apart from the I/O that
// carries it out.

#include <cstddef>
#include <cstdint>

#include "common/playback.h"

constexpr int VOLUME_STEP = 10;

struct volume_command {
  int attenuation_left;
  int attenuation_right;
};

/// The outcome of one message from the player.
struct message_effect {
  volume_command volume[2];  ///< the volume commands to send, in order
  int volume_count = 0;
  bool skip = false;     ///< the player asks to end the track
  bool unknown = false;  ///< not a status report: print "Unknown command"
  int type = 0;          ///< the message type as a signed byte
};

/// Applies the message of `len` bytes (at least 1) to `state` at time `now` (ms): a status
/// report moves the volumes, sets the volume display deadline and the battery flag. A report
/// without its flags byte changes nothing.
message_effect handle_player_message(const uint8_t* msg, size_t len, playback_state& state,
                                     int64_t now);
