// SPDX-License-Identifier: GPL-2.0-or-later

#include "cli/play_track.h"

#include "cli/go_on.h"
#include "common/playback.h"
#include "console/console.h"
#include "stream/stream_track.h"
#include "stream/track_history.h"

int play_track(int link, const char* name, bool listed, long entry) {
  int place;
  // go_on_track gives the byte offset to start from and fills `place`, which history_add keeps
  // beside the name and whether it came from a playlist.
  int64_t offset = go_on_track(name, entry, &place);
  history_add(history, name, listed, place);
  // The newest index bounds the replay: after going back, tracks play forward again only up to
  // this one, then the call returns 0.
  int newest = history.at;
  start_next_track_at(offset);
  for (;;) {
    go_on_playing(history.places[history.at]);
    // Cleared before each track, so only a key pressed while this track streams can move the
    // history back.
    history.back_asked = false;
    int result = stream_track(link, history.names[history.at], playback.link_mtu);
    if (result < 0 || playback.quit) {
      if (result == 0)
        drain_before_stop(link);  // what the link holds is not the player's yet
      go_on_stop();
      return result;
    }
    // A back request at index 0 falls through to the other branches: it moves forward when later
    // tracks exist, else ends the call.
    if (history.back_asked && history.at > 0)
      --history.at;
    else if (history.at < newest)
      ++history.at;
    else
      return 0;
    // Playlist entries are indented under their playlist's heading, so a replayed entry is
    // announced as it was the first time.
    print_around(console.out, history.listed[history.at] ? "  Playing " : "Playing ",
                 history.names[history.at], " ...\n");
  }
}

void pass_entry(const char* name, long entry) {
  int place;
  // The offset is not used: the entry is only recorded in the history as listed, at the place
  // go_on_track gives.
  go_on_track(name, entry, &place);
  history_add(history, name, true, place);
}
