// SPDX-License-Identifier: GPL-2.0-or-later

#include "convert/mp3_encoder.h"

#include <cerrno>
#include <cstdlib>

#include "convert/side_channel.h"

namespace {

// LAME's own bound on what a call may write: 1.25 times the samples, and 7200 bytes.
size_t out_bound(int count) {
  return static_cast<size_t>(count) * 5 / 4 + 7200;
}

int write_out(mp3_encoder* e, int n) {
  if (n < 0) {
    errno = EINVAL;
    return -1;
  }
  return write_all(e->fd, e->out, static_cast<size_t>(n));
}

}  // namespace

int open_encoder(mp3_encoder* e, int rate, int channels, int fd) {
  e->lame = lame_init();
  if (!e->lame)
    return -1;
  e->channels = channels;
  e->fd = fd;
  lame_set_num_channels(e->lame, channels);
  lame_set_in_samplerate(e->lame, rate);
  lame_set_out_samplerate(e->lame, rate);
  lame_set_mode(e->lame, channels == 1 ? MONO : JOINT_STEREO);
  lame_set_VBR(e->lame, vbr_off);
  lame_set_brate(e->lame, CONVERTED_KBPS);
  // A stream has no place to go back to for a Xing frame: every frame is audio.
  lame_set_bWriteVbrTag(e->lame, 0);
  lame_set_quality(e->lame, 5);
  if (lame_init_params(e->lame) < 0)
    return -1;
  e->out_room = out_bound(8192);
  e->out = static_cast<unsigned char*>(malloc(e->out_room));
  return e->out ? 0 : -1;
}

int encode_pcm(mp3_encoder* e, const int16_t* pcm, int count) {
  // In pieces the buffer holds, whatever the decoder's frames are.
  while (count > 0) {
    int piece = count < 8192 ? count : 8192;
    int n =
        e->channels == 1
            ? lame_encode_buffer(e->lame, pcm, pcm, piece, e->out, static_cast<int>(e->out_room))
            : lame_encode_buffer_interleaved(e->lame, const_cast<int16_t*>(pcm), piece, e->out,
                                             static_cast<int>(e->out_room));
    if (write_out(e, n) < 0)
      return -1;
    pcm += static_cast<ptrdiff_t>(piece) * e->channels;
    count -= piece;
  }
  return 0;
}

int finish_encoder(mp3_encoder* e) {
  return write_out(e, lame_encode_flush(e->lame, e->out, static_cast<int>(e->out_room)));
}

void close_encoder(mp3_encoder* e) {
  if (e->lame)
    lame_close(e->lame);
  free(e->out);
  *e = {};
}
