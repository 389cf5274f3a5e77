// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// The time at a byte of an MP3 track, from its first frames: a constant bitrate's frame size,
// a VBR file's Xing/Info table of contents where it has one, else the average bitrate of the
// frames seen.

#include <cstddef>
#include <cstdint>

struct track_timing {
  int64_t first_frame = -1;  ///< the offset of the first frame; -1: no frames, not MP3
  int64_t audio_end = 0;     ///< the offset after the audio
  int64_t frames = 0;        ///< frames of audio, from a Xing/Info header; 0: unknown
  int64_t frame_us = 0;      ///< the playing time of one frame
  bool has_toc = false;      ///< `toc` holds a Xing table of contents
  uint8_t toc[100] = {};     ///< the byte at each percent of the time, in 256ths of the audio
  int64_t bytes_per_s = 0;   ///< the bitrate of the frames seen, in bytes a second
};

/// Reads the timing of a track from `head`, its `len` bytes from offset `head_offset` (where
/// its audio starts, after a tag), the audio ending at offset `audio_end`. Never fails: bytes
/// with no frame leave `first_frame` at -1.
track_timing read_track_timing(const uint8_t* head, size_t len, int64_t head_offset,
                               int64_t audio_end);

/// The playing time at the byte at `offset`, in ms; 0 before the first frame or when the
/// track has none.
int64_t timing_ms_at(const track_timing& timing, int64_t offset);
