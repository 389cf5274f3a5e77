// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// The tracks played in this run, in order, so that a key can go back to the one before,
// across the boundaries of playlists and arguments; the newest HISTORY_MAX are kept.

constexpr int HISTORY_MAX = 64;

struct track_history {
  char* names[HISTORY_MAX] = {};  ///< malloc'd; the oldest first
  bool listed[HISTORY_MAX] = {};  ///< the track is a playlist's entry
  int places[HISTORY_MAX] = {};   ///< where it came from, by the caller's number
  int count = 0;
  int at = -1;              ///< the one playing
  bool back_asked = false;  ///< the track playing ended for the one before it
};

/// The one history of the process.
extern track_history history;

/// Adds `name`, from `place`, after the others and makes it the one playing. When memory runs
/// out the history starts again from it alone, or is empty. Never fails otherwise.
void history_add(track_history& h, const char* name, bool listed, int place);

/// Forgets every track, freeing their names.
void history_clear(track_history& h);

/// The track before the one playing, or null when it is the first kept.
const char* history_previous(const track_history& h);
