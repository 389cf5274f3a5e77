// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// The time at a byte of an MP3 track: walked frame by frame in a file (walked_ms_at), exact;
// or estimated from its first frames: a constant bitrate's frame size, a VBR file's Xing/Info
// table of contents where it has one, else the average bitrate of the frames seen.

#include <cstddef>
#include <cstdint>

struct track_timing {
  int64_t first_frame = -1;  ///< the offset of the first frame; -1: no frames, not MP3
  int64_t audio_end = 0;     ///< the offset after the audio
  int64_t frames = 0;        ///< frames of audio, from a Xing/Info header; 0: unknown
  int64_t frame_ticks = 0;   ///< the playing time of one frame, in FRAME_TICKS_PER_S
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

/// The most bytes walked_ms_at reads: some 35 minutes at 128 kbit/s, a second or so from a
/// slow card.
constexpr int64_t TIMING_WALK_MOST = 32 << 20;

/// The playing time at the byte at `offset` of the regular file `fd` of `file_size` bytes, in
/// ms, walked frame by frame from its audio at `audio_start` (breaks in the frames count as no
/// time): exact in any MP3. -1 when that is more than TIMING_WALK_MOST bytes, or no frame comes
/// before `offset`.
int64_t walked_ms_at(int fd, int64_t file_size, int64_t audio_start, int64_t offset);
