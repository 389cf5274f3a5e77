// SPDX-License-Identifier: GPL-2.0-or-later

#include "cli/player_wait.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "common/clock.h"
#include "common/playback.h"
#include "console/console.h"
#include "console/console_output.h"
#include "console/keys.h"
#include "console/terminal_mode.h"
#include "link/player_proto.h"
#include "stream/report.h"
#include "stream/status_line.h"

namespace {

// The player as found at the first connect: what every later wait connects to.
player_target player = {};
key_decoder keys;

// Takes a key typed while waiting: q ends the run, a volume key sets the volume that the
// resume sends, the space bar pauses or plays on from the resume, h and ? print the keys. A skip
// has no track to skip while nothing plays.
bool take_wait_key(key k) {
  uint8_t flags = 0;
  switch (k) {
    case key::quit:
      playback.quit = true;
      return true;
    case key::volume_up:
      flags = REPORT_VOLUME_UP;
      break;
    case key::volume_down:
      flags = REPORT_VOLUME_DOWN;
      break;
    case key::help:
      clear_status_for_message();
      fputs(key_help_line(), console.out);
      return false;
    case key::pause:
      playback.paused = !playback.paused;
      clear_status_for_message();
      fputs(playback.paused ? "Paused: the track stays paused once the player is back.\n"
                            : "Playing on once the player is back.\n",
            console.out);
      return false;
    case key::next:
    case key::back:
    case key::forward:
    case key::previous:
    case key::none:
      return false;
  }
  const uint8_t report[] = {MSG_REPORT, flags};
  handle_player_message(report, sizeof report, playback, now_ms());
  clear_status_for_message();
  fprintf(console.out, "Using volume %d/%d\n", playback.volume_left, playback.volume_right);
  return false;
}

bool take_wait_keys(short revents) {
  unsigned char typed[64];
  size_t n = read_keys(revents, typed, sizeof typed);
  for (size_t i = 0; i < n; ++i) {
    if (take_wait_key(decode_key(keys, typed[i])))
      return true;
  }
  return false;
}

// On a terminal the status line says how long the wait may still last.
void show_wait(int64_t left_ms) {
  if (terminal_columns() <= 0)
    return;
  char line[64];
  size_t len = format_wait_status(line, left_ms);
  console_status(line, len);
  console.status_width = static_cast<int>(len - 1);
}

void clear_wait() {
  if (terminal_columns() > 0)
    clear_status_line(status_clear_width(terminal_columns()));
}

// Waits up to playback.wait_s for the player, onto `link` (-1: a new descriptor).
int wait_for_player(int link) {
  const wait_watch watch = {key_fd, take_wait_keys, show_wait};
  keys = {};
  int result = reconnect_player(link, player, now_ms() + int64_t{playback.wait_s} * 1000, watch);
  clear_wait();
  return result;
}

}  // namespace

size_t format_wait_status(char (&line)[64], int64_t left_ms) {
  int64_t seconds = (left_ms + 999) / 1000;
  int len =
      snprintf(line, sizeof line, "  [waiting for the player: %" PRId64 " s left]\r", seconds);
  return static_cast<size_t>(len);
}

int open_first_link(const char* address_text, int interface_number) {
  // Found even when not waiting: a -w after the first file waits for this player.
  if (playback.wait_s <= 0)
    return open_link(address_text, interface_number, &player);
  int found = find_player(address_text, interface_number, &player);
  if (found < 0)
    return found;
  int link = connect_player(player, 0, false);
  if (link != LINK_AWAY)
    return link;
  fprintf(console.out, "Waiting up to %d s for the player.\n", playback.wait_s);
  for (;;) {
    link = wait_for_player(-1);
    if (link != LINK_LOST)
      break;
    // The handshake lost it: the player is about, and gets the whole time again.
    fprintf(console.out, "Waiting up to %d s for the player.\n", playback.wait_s);
  }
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
  for (;;) {
    int result = wait_for_player(link);
    if (result == link)
      return relink_result::connected;
    if (result == LINK_WAIT_ENDED)
      return relink_result::quit;
    if (result == LINK_LOST) {
      // Lost again in the handshake (reported): the player is about, and gets the time anew.
      err = errno;
      fprintf(console.err, "Waiting up to %d s for the player.\n", playback.wait_s);
      continue;
    }
    if (result == LINK_AWAY) {
      report_link_lost(err);
      fprintf(console.err, "The player did not come back within %d s.\n", playback.wait_s);
    }
    return relink_result::gave_up;
  }
}
