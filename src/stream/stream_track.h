// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

/// Plays one track, the file `name` or standard input for "-", over `link` in data packets of
/// at most `mtu` bytes (2 to 65535), acting on the player's reports meanwhile. An input that
/// can't be opened or read is reported and ends the track. Returns 0, or -1 when the link
/// was lost (already reported). Ends the process with status 1 when waiting on the link
/// fails or the file's tag can't be read.
int stream_track(int link, const char* name, int mtu);

/// Waits until the playlist `fd`, which can keep a reader waiting (a FIFO, a device), is
/// readable, as a track's loop waits: the player's reports, the keys, the signals, the console
/// and a lost link are taken meanwhile. Returns 1 when it is readable, 0 when the player or the
/// person skipped or quit (or memory ran out), -1 when the link was lost (reported).
int wait_for_playlist(int link, int fd, int mtu);

/// Treats standard input as closed: a later "-" track reports it can't be read.
void close_standard_input();
