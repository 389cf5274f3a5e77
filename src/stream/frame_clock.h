// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// The playing time of a stream of MPEG audio frames, walked from one frame's header to the
// next: seeking by time lands on a frame boundary a whole number of frames away, whatever the
// frames' bitrates. Where the chain of frames breaks (a damaged byte, junk, a tag between two
// files joined end to end), the walk looks ahead for the next frame that the two after it
// confirm and goes on from there; the bytes between count as no time.

#include <cstddef>
#include <cstdint>

/// The most bytes a break in the frames may take before the walk gives the rest up as no audio.
constexpr int64_t FRAME_BREAK_MOST = 4 << 20;

/// A clock rate that every MPEG audio sample rate divides (8 to 48 kHz): frames add up in it
/// exactly, where whole microseconds would lose some 60 ms an hour to rounding.
constexpr int64_t FRAME_TICKS_PER_S = 14112000;

struct frame_clock {
  int64_t next = 0;           ///< the offset of the next frame, or where the search for one goes on
  int64_t us = 0;             ///< the playing time of the frames walked, in microseconds
  int64_t ticks = 0;          ///< the same time exactly, in FRAME_TICKS_PER_S
  int64_t last_frame = -1;    ///< the offset of the last frame walked; -1 before the first
  int64_t last_frame_us = 0;  ///< the time at which that frame starts
  int64_t skipped = 0;        ///< bytes passed over that were no frames
  int64_t break_bytes = 0;    ///< of those, the ones of the break being searched
  bool searching = false;     ///< `next` is no frame: the walk looks for the next one confirmed
  bool ended = false;  ///< no frame follows: the stream ended, or a break took FRAME_BREAK_MOST
};

enum class frame_walk { reached, needs_bytes, ended };

/// Starts a clock at stream offset `first`, no time walked: the frame there, or else the next
/// one confirmed.
frame_clock frame_clock_at(int64_t first);

/// Starts a clock that looks for the first frame confirmed by the two after it, from stream
/// offset `from` on: bytes that may begin inside a frame.
frame_clock frame_clock_searching(int64_t from);

/// Walks the frames in the `len` bytes at `data`, the stream's from offset `offset` on
/// (`at_end`: they end it), which must hold `clock->next`, until a frame that starts at or
/// after `stop_at`, or at or after the time `stop_us`: reached, `next` that frame. needs_bytes
/// when the bytes ran out first: walk on with the bytes from `next` on, at least a header's
/// 4, and more than MP3_CONFIRM_BYTES while `searching`. ended when no frame follows (also
/// for bytes that don't hold `next`).
frame_walk frame_clock_walk(frame_clock* clock, const uint8_t* data, size_t len, int64_t offset,
                            bool at_end, int64_t stop_us, int64_t stop_at = INT64_MAX);

/// frame_clock_walk over the regular file `fd` of `file_size` bytes, read with pread from
/// `clock->next` on until the walk stops; never needs_bytes. Bytes that can't be read end it.
frame_walk frame_clock_walk_file(frame_clock* clock, int fd, int64_t file_size, int64_t stop_us,
                                 int64_t stop_at = INT64_MAX);

/// The offset of the first frame in `buf` (`len` bytes) at or after `from` whose length leads
/// to another frame header of the same stream; -1 when there is none.
long find_next_frame(const uint8_t* buf, size_t len, size_t from);
