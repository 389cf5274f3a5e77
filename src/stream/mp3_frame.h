// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// MPEG audio frames: their headers, and the boundaries between them in a stream of bytes, so
// that playback can start again at a frame rather than in the middle of one.

#include <cstddef>
#include <cstdint>

/// What a frame header says of its frame.
struct mp3_frame {
  int version;       ///< 1 for MPEG 1, 2 for MPEG 2, 25 for MPEG 2.5
  int layer;         ///< 1, 2 or 3
  int bitrate_kbps;  ///< never free format: such frames have no length of their own
  int sample_rate;   ///< Hz
  int samples;       ///< samples per channel in the frame
  int length;        ///< bytes, the header and the padding included
};

/// The longest frame there is: MPEG 2.5 Layer II at 160 kbit/s and 8 kHz, padded.
constexpr size_t MP3_MAX_FRAME = 2881;

/// Reads the frame header in the 4 bytes at `p` into `*frame`. Returns false, leaving `*frame`
/// as it was, when they are not one: no sync, a reserved version or layer, a free or bad
/// bitrate, or a reserved sample rate.
bool parse_frame_header(const uint8_t* p, mp3_frame* frame);

/// Whether the 4 bytes at `p` are the header of a free-format frame: one whose bitrate, and so
/// its length, is in no header but the encoder's own choice.
bool is_free_format_header(const uint8_t* p);

/// The offset in `buf` (`len` bytes of a stream) of the frame that holds byte `target`, found
/// backwards from it: the nearest header whose length leads to a second header of the same
/// version, layer and sample rate (or, when `at_end` says the bytes end the stream, to their
/// end), followed on to the last frame that starts at or before `target`. `target` itself
/// when that frame ends before it (a tag or other bytes after the audio); -1 when no frame
/// starts at or before `target`.
long find_frame_start(const uint8_t* buf, size_t len, size_t target, bool at_end);

/// How many bytes after a frame header's first byte find_confirmed_frame may read to confirm
/// it: two frames and a header.
constexpr size_t MP3_CONFIRM_BYTES = 2 * MP3_MAX_FRAME + 4;

/// The offset of the first frame in `buf` (`len` bytes of a stream) at or after `from` that
/// the next two confirm: each one's length leads to a header of the same version, layer and
/// sample rate (or, when `at_end` says the bytes end the stream, to their end). -1 when none
/// is; every offset up to `len` - MP3_CONFIRM_BYTES was then tried in full.
long find_confirmed_frame(const uint8_t* buf, size_t len, size_t from, bool at_end);
