// SPDX-License-Identifier: GPL-2.0-or-later

#include "cli/player_wait.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/clock.h"
#include "common/playback.h"
#include "console/console.h"

namespace {

// The player as found at the first connect: what every later wait connects to.
player_target player = {};

int64_t window_end() {
  return now_ms() + int64_t{playback.wait_s} * 1000;
}

// The first attempt at the start failed: it is told as a connect or a handshake that fails
// is, then the wait.
void tell_first_failure(int result, int err) {
  if (result == LINK_LOST)
    report_link_lost(err);
  else
    fprintf(console.out, "Can't connect. %s(%d)\n", strerror(err), err);
  fprintf(console.out, "Waiting up to %d s for the player.\n", playback.wait_s);
}

}  // namespace

int open_first_link(const char* address_text, int interface_number) {
  // Found even when not waiting: a -w after the first file waits for this player.
  if (playback.wait_s <= 0)
    return open_link(address_text, interface_number, &player);
  int found = find_player(address_text, interface_number, &player);
  if (found < 0)
    return found;
  // The first attempt is the wait's first: the window bounds its connect and its handshake.
  int link = wait_for_player(-1, player, window_end(), tell_first_failure);
  if (link == LINK_AWAY) {
    int err = errno;
    fprintf(console.out, "Can't connect. %s(%d)\n", strerror(err), err);
    fprintf(console.out, "The player did not answer within %d s.\n", playback.wait_s);
    return -1;
  }
  return link;
}

relink_result wait_for_lost_player(int link, int err) {
  clear_status_for_message();
  fprintf(console.err, "Connection to the player lost: %s; waiting up to %d s for it\n",
          strerror(err), playback.wait_s);
  int result = wait_for_player(link, player, window_end(), nullptr);
  if (result == link)
    return relink_result::connected;
  if (result == LINK_WAIT_ENDED)
    return relink_result::quit;
  if (result == LINK_AWAY) {
    report_link_lost(err);
    fprintf(console.err, "The player did not come back within %d s.\n", playback.wait_s);
  }
  return relink_result::gave_up;
}
