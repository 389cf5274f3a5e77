// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// The file being converted, read through FFmpeg's libraries: its audio stream decoded and
// resampled to the 16-bit PCM of an MP3 that an old hardware decoder takes (44.1 or 48 kHz,
// mono or stereo).

#include <cstddef>
#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

struct source {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  SwrContext* resampler = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int stream = -1;
  int out_rate = 0;      ///< 44100 or 48000
  int out_channels = 0;  ///< 1 or 2
  int64_t start_ms = 0;  ///< where the PCM begins, after a seek
  int64_t skip = -1;     ///< output samples still to drop before start_ms; -1: not known yet
  int16_t* pcm = nullptr;
  int pcm_room = 0;  ///< samples per channel that `pcm` holds
};

/// Opens the file at `path` and its best audio stream's decoder. Returns 0, or -1 with `*why`
/// saying why there is nothing to convert: the file can't be read as media, it holds no audio
/// stream that can be decoded, or it is MPEG audio already.
int open_source(const char* path, source* s, const char** why);

/// The playing time of the source in ms; 0 when it is not known.
int64_t source_duration_ms(const source& s);

/// The tag `key` (title, artist, album, date, comment, genre) of the file or of its audio
/// stream; null when it has none.
const char* source_tag(const source& s, const char* key);

/// Has the PCM begin `ms` into the source, to the sample. Returns -1 when it can't seek.
int seek_source(source* s, int64_t ms);

/// Calls `take` with the PCM of the whole source (from a seek's time on), interleaved, in
/// pieces of `count` samples per channel, then with what the resampler holds at the end.
/// A packet that fails to decode is passed over, as a player does. Returns 0 at the
/// source's end, or the first value other than 0 that `take` returns.
int decode_source(source* s, int (*take)(const int16_t* pcm, int count, void* context),
                  void* context);

/// Frees what open_source allocated.
void close_source(source* s);
