// SPDX-License-Identifier: GPL-2.0-or-later

#include "stream/mp3_frame.h"

namespace {

// Bit rates in kbit/s by bitrate index 1 to 14: MPEG 1 Layers I, II and III, then MPEG 2 and
// 2.5 Layer I, and Layers II and III.
constexpr int BITRATES[5][14] = {
    {32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    {32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
    {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
};

// MPEG 1's sample rates by index; MPEG 2 halves them and MPEG 2.5 quarters them.
constexpr int SAMPLE_RATES[3] = {44100, 48000, 32000};

int bitrate_row(int version, int layer) {
  if (version == 1)
    return layer - 1;
  return layer == 1 ? 3 : 4;
}

int samples_per_frame(int version, int layer) {
  if (layer == 1)
    return 384;
  return layer == 3 && version != 1 ? 576 : 1152;
}

bool same_stream(const mp3_frame& a, const mp3_frame& b) {
  return a.version == b.version && a.layer == b.layer && a.sample_rate == b.sample_rate;
}

// Whether a frame of the same stream as `frame` starts at `offset`.
bool continues_at(const uint8_t* buf, size_t len, size_t offset, const mp3_frame& frame) {
  mp3_frame next;
  return offset + 4 <= len && parse_frame_header(buf + offset, &next) && same_stream(frame, next);
}

// Whether the frame at `offset` is confirmed by what follows it.
bool is_frame_start(const uint8_t* buf, size_t len, size_t offset, bool at_end, mp3_frame* frame) {
  if (offset + 4 > len || !parse_frame_header(buf + offset, frame))
    return false;
  size_t next = offset + static_cast<size_t>(frame->length);
  return (at_end && next == len) || continues_at(buf, len, next, *frame);
}

}  // namespace

bool parse_frame_header(const uint8_t* p, mp3_frame* frame) {
  if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0)
    return false;
  int version_bits = (p[1] >> 3) & 3;
  int layer_bits = (p[1] >> 1) & 3;
  int bitrate_index = p[2] >> 4;
  int rate_index = (p[2] >> 2) & 3;
  if (version_bits == 1 || layer_bits == 0 || bitrate_index == 0 || bitrate_index == 15 ||
      rate_index == 3)
    return false;
  int padding = (p[2] >> 1) & 1;
  mp3_frame f;
  f.version = version_bits == 3 ? 1 : version_bits == 2 ? 2 : 25;
  f.layer = 4 - layer_bits;
  f.bitrate_kbps = BITRATES[bitrate_row(f.version, f.layer)][bitrate_index - 1];
  f.sample_rate = SAMPLE_RATES[rate_index] / (f.version == 1 ? 1 : f.version == 2 ? 2 : 4);
  f.samples = samples_per_frame(f.version, f.layer);
  // Bytes per frame: samples / 8 bits of each kbit/s over the rate; Layer I counts 4-byte slots.
  int slot = f.layer == 1 ? 4 : 1;
  f.length = (f.samples / 8 / slot * f.bitrate_kbps * 1000 / f.sample_rate + padding) * slot;
  *frame = f;
  return true;
}

bool is_free_format_header(const uint8_t* p) {
  uint8_t b[4] = {p[0], p[1], static_cast<uint8_t>(p[2] | 0x10), p[3]};  // any bitrate stands in
  mp3_frame frame;
  return (p[2] >> 4) == 0 && parse_frame_header(b, &frame);
}

long find_frame_start(const uint8_t* buf, size_t len, size_t target, bool at_end) {
  size_t from = target < len ? target : len;
  mp3_frame frame;
  size_t start = from + 1;
  do {
    if (start-- == 0)
      return -1;
  } while (!is_frame_start(buf, len, start, at_end, &frame));
  // A frame that follows on at or before the target holds it, or is closer to it.
  for (;;) {
    size_t next = start + static_cast<size_t>(frame.length);
    if (next > target)
      return static_cast<long>(start);
    if (!continues_at(buf, len, next, frame))
      return static_cast<long>(target);
    parse_frame_header(buf + next, &frame);
    start = next;
  }
}

long find_confirmed_frame(const uint8_t* buf, size_t len, size_t from, bool at_end) {
  for (size_t at = from; at + 4 <= len; ++at) {
    mp3_frame first;
    if (!parse_frame_header(buf + at, &first))
      continue;
    // The chain of the frame and the two after it, or of fewer that end the stream.
    mp3_frame frame = first;
    size_t next = at;
    int confirmed = 0;
    while (confirmed < 2) {
      next += static_cast<size_t>(frame.length);
      if (at_end && next == len) {
        confirmed = 2;
        break;
      }
      mp3_frame following;
      if (next + 4 > len || !parse_frame_header(buf + next, &following) ||
          !same_stream(first, following))
        break;
      frame = following;
      ++confirmed;
    }
    if (confirmed == 2)
      return static_cast<long>(at);
  }
  return -1;
}
