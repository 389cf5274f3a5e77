// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// Where a track goes on after the link was lost: at the start of the MPEG audio frame that
// holds the first byte the player may not have received, so that the player's decoder picks
// up at a frame; never inside the ID3v2 tag at the start.

#include <cstddef>
#include <cstdint>

#include "stream/sent_ring.h"

/// The length of the ID3v2 tag that `head`, the first `len` bytes of a track, begins with:
/// its header, body and footer. 0 when they begin with none, or are too few to tell.
int64_t id3v2_length(const uint8_t* head, size_t len);

/// The first byte the player may not have received when the link went after `sent` bytes of
/// the track: what the link could still hold (`bound` bytes) before it, never before
/// `audio_start`.
int64_t first_unsure_byte(int64_t sent, int64_t bound, int64_t audio_start);

/// The offset to resume at for `target`, from the `len` bytes at `window` that are the
/// track's bytes from offset `window_start` on (`at_end`: the track ends there): the start of
/// the frame that holds `target`, or `target` itself when none is found.
int64_t resume_point_in_window(const uint8_t* window, size_t len, int64_t window_start,
                               int64_t target, bool at_end);

/// resume_point_in_window for the file `fd` of `file_size` bytes, read with pread around
/// `target`, from `audio_start` on. `target` when the bytes can't be read.
int64_t resume_point_in_file(int fd, int64_t file_size, int64_t audio_start, int64_t target);

/// resume_point_in_window for the bytes `ring` holds around `target`, from `audio_start` on
/// (`at_end`: the ring's end is the track's).
int64_t resume_point_in_ring(const sent_ring& ring, int64_t audio_start, int64_t target,
                             bool at_end);
