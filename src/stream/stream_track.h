// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

#include <cstddef>
#include <cstdint>

#include "link/link.h"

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

/// Has the next track, when it is a file converted from another format, start `ms` into it,
/// as where a run stopped in it; told with the time there.
void start_next_track_at_time(int64_t ms);

/// Where the track playing, or else the last one, stopped: the start of the frame that holds
/// the first byte the player may not have received; 0 for a track that had not begun.
int64_t track_stop_position();

/// Where the track playing, or else the last one, stopped as a time in ms, when it was
/// converted from another format (its bytes are the converter's, not the file's): the time
/// at track_stop_position. -1 when it was not converted.
int64_t track_stop_ms();

/// At the run's end: gives the link, when `drain`, the time to deliver the end of the last track
/// (a loss meanwhile waited for and that end sent again, with waiting on), then forgets it.
/// Returns 0, or -1 when the link was lost (reported).
int finish_stream(int link, bool drain);

/// Told of the failure of a wait's first attempt: its result (LINK_AWAY, LINK_LOST) and error.
using wait_failure_fn = void (*)(int result, int err);

/// Waits in the streaming loop's one wait until `deadline_ms` (a now_ms() time) for the player
/// `target`, connecting onto `link`'s descriptor number (-1: a new descriptor): attempts about
/// a second apart, each with its connect and its handshake ended at the deadline, the keys,
/// the signals, the terminal and the console taken meanwhile; the first attempt's failure is
/// told to `first_failed` when given, a handshake lost later once. Returns the link,
/// LINK_AWAY when the time ran out (the last failure in errno), LINK_WAIT_ENDED when the
/// person quit, or -1 after printing why the player can't be reached.
int wait_for_player(int link, const player_target& target, int64_t deadline_ms,
                    wait_failure_fn first_failed);

/// The status line of a wait with `left_ms` to go, ending in '\r', into `line`; its length.
size_t format_wait_status(char (&line)[64], int64_t left_ms);

/// Before a stop the person asked for (q) is recorded: gives the link, boundedly, the time to
/// deliver what it holds; a second q, or a loss, ends it at once. Never fails.
void drain_before_stop(int link);

/// Treats standard input as closed: a later "-" track reports it can't be read.
void close_standard_input();

/// Shows the run as an MPRIS player on the session bus, when there is one (see bus/mpris.h);
/// a bus that can't be used is told in one line. Stopped until a track begins.
void start_bus_player();

/// Takes the run off the session bus.
void stop_bus_player();
