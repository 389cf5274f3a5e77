// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// The MP3 bytes the simulated player received, one file per track: DIR/track-K.mp3, where K
// is the number of reset commands received before the bytes.

#include <cstddef>
#include <cstdint>

/// Where track files go; nothing is written while unset.
void set_track_dir(const char* dir);

/// Starts track `number` as a new, empty file. Returns -1 with errno set on failure.
int start_track(long long number);

/// Appends to the current track, starting `number` first when no track is open.
/// Returns -1 with errno set on failure.
int write_track(long long number, const uint8_t* bytes, size_t len);

/// Flushes and closes the current track. Returns -1 with errno set when that fails.
int finish_track();
