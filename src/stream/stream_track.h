// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

#include <cstdint>

/// Plays one track, the file `name` or standard input for "-", over `link` in data packets of
/// at most `mtu` bytes (2 to 65535), acting on the player's reports meanwhile. An input that
/// can't be opened or read is reported and ends the track. Returns 0, or -1 when the link
/// was lost (already reported) and not connected again (see set_relink). Ends the process with
/// status 1 when waiting on the link fails or the file's tag can't be read.
int stream_track(int link, const char* name, int mtu);

/// What came of a wait for the player after the link was lost.
enum class relink_result {
  connected,  ///< the same descriptor holds a new link, handshake done
  quit,       ///< the person ended the run while waiting
  gave_up,    ///< the player did not come back; reported
};

/// Called with the lost link and the loss's error when the link goes during a track while
/// playback.wait_s is set; the loss is not reported yet.
using relink_fn = relink_result (*)(int link, int err);

/// Has a track lost while waiting is on wait with `relink` and then go on where the player
/// lost it (see resume_at); without one, or with waiting off, a loss ends the track.
void set_relink(relink_fn relink);

/// Waits until the playlist `fd`, which can keep a reader waiting (a FIFO, a device), is
/// readable, as a track's loop waits: the player's reports, the keys, the signals, the console
/// and a lost link are taken meanwhile. Returns 1 when it is readable, 0 when the player or the
/// person skipped or quit (or memory ran out), -1 when the link was lost (reported).
int wait_for_playlist(int link, int fd, int mtu);

/// Has the next track, when it is a regular file, start at byte `offset` (0: its start), as
/// where a run stopped in it; told with the time there.
void start_next_track_at(int64_t offset);

/// Where the track playing, or else the last one, stopped: the start of the frame that holds
/// the first byte the player may not have received; 0 for a track that had not begun.
int64_t track_stop_position();

/// Treats standard input as closed: a later "-" track reports it can't be read.
void close_standard_input();

/// Shows the run as an MPRIS player on the session bus, when there is one (see bus/mpris.h);
/// a bus that can't be used is told in one line. Stopped until a track begins.
void start_bus_player();

/// Takes the run off the session bus.
void stop_bus_player();
