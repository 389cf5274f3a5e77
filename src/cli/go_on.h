// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// -c: going on where the last run stopped. While it is in force, each named file or playlist
// looks up where a run stopped in it unfinished, a stop (q, a stop signal, a lost player)
// records where the player was, and one played to its end loses its record. The record is
// read once, at the first use, and written at each change.

#include <cstdint>

/// Turns going on on or off for the files and playlists that follow.
void go_on_set(bool on);

/// A file or playlist named on the command line begins ("-" or a name that can't be
/// resolved has no record). Returns the playlist entry to go on from, 0 for the first.
long go_on_argument(const char* name, bool playlist);

/// The track `path`, the file itself or its playlist's entry `entry`, joins the run's
/// history: `*number` becomes the number of its place for go_on_playing, one of the last
/// HISTORY_MAX.
/// Returns the byte to start it at: 0, or where the last run stopped in it if the file is as
/// it was then.
int64_t go_on_track(const char* path, long entry, int* number);

/// The track whose place is `number` plays: a stop records its argument, entry and position.
void go_on_playing(int number);

/// The file or playlist was played to its end, or skipped: its record goes.
void go_on_argument_done();

/// The run stops unfinished: records where in the file or playlist it stopped, the track
/// playing and the frame in it that the player may not have had. A record that can't be
/// written is told in one warning line. Only the first call acts.
void go_on_stop();

/// Frees what going on holds, at the run's end.
void go_on_end();
