// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// Where a seek by time lands in a regular file: the frames are walked from the playing one,
// so the landing frame is the given time away, give or take one frame, in any MP3 (constant
// or variable bitrate, with a table of contents or without), across any breaks in its frames.

#include <cstddef>
#include <cstdint>

/// What seek_in_file returns when the seek goes past the track's end.
constexpr int64_t SEEK_PAST_END = -2;
/// What seek_in_file returns for free-format audio, whose frames have no length in their
/// headers: a time can't be found in its bytes.
constexpr int64_t SEEK_UNSEEKABLE = -3;

/// The offset that a seek of `delta_ms` (back when negative) from the byte at `from` lands at
/// in the regular file `fd` of `file_size` bytes whose audio starts at `audio_start` (after a
/// tag): a frame boundary; 0, the track's start, when the seek goes back past the first
/// frame; SEEK_PAST_END past the last; SEEK_UNSEEKABLE in free format. Bytes between frames count
/// as no time. In bytes that hold no frames it moves by 16000 bytes a second, 128 kbit/s. Bytes
/// that can't be read count as none.
int64_t seek_in_file(int fd, int64_t file_size, int64_t audio_start, int64_t from,
                     int64_t delta_ms);

/// In the `len` bytes at `buf`, a track's from offset `buf_offset` on, the start of the frame
/// `us` microseconds before the frame that holds the byte at `from` (a frame boundary). When
/// the bytes don't reach back that far: 0, the track's start, where they begin at its audio
/// (`from_start`); -1 otherwise, as when they hold no frame.
int64_t seek_back_in(const uint8_t* buf, size_t len, int64_t buf_offset, int64_t from, int64_t us,
                     bool from_start);
