// SPDX-License-Identifier: GPL-2.0-or-later

#include "stream/track_timing.h"

#include <cstring>

#include "stream/frame_clock.h"
#include "stream/mp3_frame.h"

namespace {

constexpr uint32_t XING_FRAMES = 1;
constexpr uint32_t XING_BYTES = 2;
constexpr uint32_t XING_TOC = 4;

uint32_t big_endian32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// Where a Xing or Info header sits in its frame: after the frame header and the side
// information, whose size depends on the version and on whether the frame is mono.
size_t xing_offset(const uint8_t* header, const mp3_frame& frame) {
  bool mono = (header[3] >> 6) == 3;
  if (frame.version == 1)
    return 4 + (mono ? 17 : 32);
  return 4 + (mono ? 9 : 17);
}

// Reads a Xing/Info header in the frame at `p` (`room` bytes of it) into `t`.
void read_xing(const uint8_t* p, size_t room, const mp3_frame& frame, int64_t frame_offset,
               track_timing& t) {
  size_t at = xing_offset(p, frame);
  if (frame.layer != 3 || at + 8 > room ||
      (memcmp(p + at, "Xing", 4) != 0 && memcmp(p + at, "Info", 4) != 0))
    return;
  uint32_t flags = big_endian32(p + at + 4);
  at += 8;
  if (flags & XING_FRAMES) {
    if (at + 4 > room)
      return;
    t.frames = big_endian32(p + at);
    at += 4;
  }
  if (flags & XING_BYTES) {
    if (at + 4 > room)
      return;
    uint32_t bytes = big_endian32(p + at);
    if (bytes > 0 && frame_offset + bytes <= t.audio_end)
      t.audio_end = frame_offset + bytes;
    at += 4;
  }
  if ((flags & XING_TOC) && at + 100 <= room && t.frames > 0) {
    memcpy(t.toc, p + at, 100);
    t.has_toc = true;
  }
}

// The bitrate of the frames in the head, from the first one on; a frame cut off by the head's
// end counts whole, with its time.
int64_t bytes_per_second(const uint8_t* head, size_t len, size_t first) {
  frame_clock clock = frame_clock_at(static_cast<int64_t>(first));
  frame_clock_walk(&clock, head, len, 0, false, INT64_MAX);
  if (clock.us == 0)
    return 0;
  return (clock.next - clock.skipped - static_cast<int64_t>(first)) * 1000000 / clock.us;
}

}  // namespace

track_timing read_track_timing(const uint8_t* head, size_t len, int64_t head_offset,
                               int64_t audio_end) {
  track_timing t;
  t.audio_end = audio_end;
  long first = find_next_frame(head, len, 0);
  mp3_frame frame;
  if (first < 0 || !parse_frame_header(head + first, &frame))
    return t;
  t.first_frame = head_offset + first;
  t.frame_ticks = int64_t{frame.samples} * (FRAME_TICKS_PER_S / frame.sample_rate);
  read_xing(head + first, len - static_cast<size_t>(first), frame, t.first_frame, t);
  t.bytes_per_s = bytes_per_second(head, len, static_cast<size_t>(first));
  return t;
}

int64_t timing_ms_at(const track_timing& t, int64_t offset) {
  if (t.first_frame < 0 || offset <= t.first_frame)
    return 0;
  int64_t audio = t.audio_end - t.first_frame;
  int64_t into = (offset < t.audio_end ? offset : t.audio_end) - t.first_frame;
  if (t.frames > 0 && audio > 0) {
    int64_t total_ms = t.frames * t.frame_ticks / (FRAME_TICKS_PER_S / 1000);
    if (!t.has_toc)
      return total_ms * into / audio;
    // The table maps percents of the time to 256ths of the bytes: find the percent whose
    // span holds the byte, and interpolate within it.
    int64_t scaled = into * 256;
    int percent = 0;
    while (percent < 99 && int64_t{t.toc[percent + 1]} * audio <= scaled)
      ++percent;
    int64_t low = int64_t{t.toc[percent]} * audio;
    int64_t high = (percent < 99 ? int64_t{t.toc[percent + 1]} : 256) * audio;
    int64_t within = high > low ? (scaled - low) * 1000 / (high - low) : 0;
    if (within < 0)
      within = 0;
    return total_ms * (int64_t{percent} * 1000 + within) / 100000;
  }
  return t.bytes_per_s > 0 ? into * 1000 / t.bytes_per_s : 0;
}

int64_t walked_ms_at(int fd, int64_t file_size, int64_t audio_start, int64_t offset) {
  if (offset - audio_start > TIMING_WALK_MOST)
    return -1;
  frame_clock clock = frame_clock_searching(audio_start);
  frame_clock_walk_file(&clock, fd, file_size, INT64_MAX, offset);
  return clock.last_frame < 0 ? -1 : clock.us / 1000;
}
