// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

#include <cstdint>

/// The settings and player feedback that carry over from one track to the next.
/// Written by the command line options and by the player's status reports.
struct playback_state {
  int volume_left = 90;  ///< percent, 0..100
  int volume_right = 90;
  int reset_mode = 0;              ///< 0 soft, 1 hard
  int link_mtu = 0;                ///< outgoing MTU of the open link
  int packet_size = 0;             ///< longest data packet the link's queue takes, <= link_mtu
  int64_t resend_bound = 0;        ///< the most MP3 bytes the link may hold unreceived when it
                                   ///< goes: its send buffer and the controller's ACL buffers
  int64_t controller_held = 0;     ///< of those, the controller's ACL buffers
  int wait_s = 0;                  ///< how long a lost player is waited for; 0: not at all
  int64_t volume_shown_until = 0;  ///< ms deadline of the volume display; 0 when not showing
  int battery_low = 0;             ///< the low-battery bit of the last status report
  bool quit = false;               ///< the person asked to end the run: no more tracks
  bool paused = false;             ///< no data packet goes until the person plays on
};

/// The one playback state of the process; nothing resets it between tracks.
extern playback_state playback;

/// Returns `volume` limited to the range 0..100.
inline int clamp_volume(long long volume) {
  return volume < 0 ? 0 : volume > 100 ? 100 : static_cast<int>(volume);
}
