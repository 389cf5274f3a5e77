// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// The playing time of a stream of MPEG audio frames, walked from one frame's header to the
// next as the bytes come, in pieces of any size: seeking by time lands on a frame boundary a
// whole number of frames away, whatever the frames' bitrates.

#include <cstddef>
#include <cstdint>

struct frame_clock {
  int64_t next = 0;   ///< the stream offset of the next frame's header
  int64_t us = 0;     ///< the playing time of the frames walked, in microseconds
  bool lost = false;  ///< where a frame should have begun, none did: not MP3, or its end
  uint8_t head[4] = {};
  int have = 0;  ///< bytes of the next header gathered from earlier pieces
};

/// Starts a clock at the frame that begins at stream offset `first`, no time walked.
frame_clock frame_clock_at(int64_t first);

/// Walks the frames in the `len` bytes at `data`, which are the stream's from offset `offset`
/// on, until the clock reaches `stop_us`: `next` is then the first frame that starts at or
/// after that time, and the result true. False when the bytes ran out first (feed the next
/// ones) or the walk is `lost` (bytes that are no frame header, or bytes fed out of order).
bool frame_clock_walk(frame_clock* clock, const uint8_t* data, size_t len, int64_t offset,
                      int64_t stop_us);

/// The offset of the first frame in `buf` (`len` bytes) at or after `from` whose length leads
/// to another frame header of the same stream; -1 when there is none.
long find_next_frame(const uint8_t* buf, size_t len, size_t from);
