// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// A named file of another format (FLAC, Ogg, Opus, AAC, WAV, a video's sound) played as an MP3
// track: the converter (converter.h) makes the MP3, the loop reads it from a pipe as it reads
// a FIFO, and the track's bytes are the converter's, 24 a millisecond, from the time it was
// started at. Internal to src/stream, as track.h is.

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "stream/converter.h"
#include "stream/converter_lines.h"
#include "stream/track.h"

/// How long a converter may give nothing while the loop waits for its bytes before it is
/// taken as hung.
constexpr int64_t CONVERTER_SILENCE_MS = 10000;

struct conversion {
  converter process;
  FILE* file = nullptr;  ///< the file itself; the track's input is the converter's MP3
  converted_file info;   ///< what the converter told of the file, in its lines
  int64_t duration_ms = 0;
  // The converter's output, checked frame by frame as it comes: where the next frame's
  // header begins, and its bytes gathered so far.
  int64_t next_frame = 0;
  uint8_t head[4] = {};
  int have = 0;
  int64_t read_end = 0;  ///< the track's offset of the next byte the converter gives
  bool nonsense = false;
};

/// Plays the regular file that `t.input` holds through a converter started `start_ms` into
/// it, where it is no MP3 and the converter finds sound in it: its tags shown, the track's
/// input the converter's MP3. Returns input_ready then; go_on when the file is to stream as
/// it is; finished (told) or link_lost when the track ended meanwhile.
step convert_track(track& t, conversion& c, int64_t start_ms);

/// Checks the `n` bytes just read from the converter; returns how many of them are MP3
/// frames: all, unless its output turned to nonsense, which ends the input.
size_t take_converted(track& t, const uint8_t* bytes, size_t n);

/// Tells, in one line, why a converted track's input ended early, if it did.
void report_converted_end(const track& t);

/// Starts the converter again `ms` into the file, as the track's start there. link_lost
/// when the link failed on the start commands; a converter that can't start ends the input.
step convert_again_at(track& t, int64_t ms);

/// Ends the converter, and has `t.input` be the file again, the track no longer converted.
void end_conversion(track& t);

/// The time at the byte `offset` of a converted track.
inline int64_t converted_ms_at(int64_t offset) {
  return offset / CONVERTED_BYTES_PER_MS;
}
