// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// The MP3 the converter writes, through LAME: MPEG-1 Layer III at a constant 192 kbit/s, so
// that an old hardware decoder takes it and every second is 24000 bytes.

#include <cstddef>
#include <cstdint>

#include <lame/lame.h>

/// The bitrate of every converted track.
constexpr int CONVERTED_KBPS = 192;

struct mp3_encoder {
  lame_global_flags* lame = nullptr;
  int channels = 0;
  int fd = -1;  ///< where the MP3 goes
  unsigned char* out = nullptr;
  size_t out_room = 0;
};

/// Sets up an encoder of 16-bit PCM at `rate` (44100 or 48000) and `channels` (1 or 2) that
/// writes to `fd`. Returns -1 when LAME refuses or memory runs out.
int open_encoder(mp3_encoder* e, int rate, int channels, int fd);

/// Encodes `count` interleaved samples per channel and writes the frames they complete.
/// Returns -1 with errno set when the write fails (EPIPE: the reader went).
int encode_pcm(mp3_encoder* e, const int16_t* pcm, int count);

/// Encodes what LAME still holds and writes it. Returns -1 as encode_pcm does.
int finish_encoder(mp3_encoder* e);

/// Frees the encoder.
void close_encoder(mp3_encoder* e);
