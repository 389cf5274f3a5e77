// SPDX-License-Identifier: GPL-2.0-or-later

#include "stream/seek.h"

#include <unistd.h>

#include <cstdlib>

#include "stream/frame_clock.h"
#include "stream/mp3_frame.h"

namespace {

// The most bytes a second of MPEG audio takes (MPEG 1 Layer I at 448 kbit/s): how far the
// bytes of a stretch of time can reach.
constexpr int64_t MOST_BYTES_A_SECOND = 448000 / 8;
// Where the bytes hold no frames: 128 kbit/s.
constexpr int64_t PLAIN_BYTES_A_SECOND = 16000;

// The bytes of the file from `offset` on, at most `len`, in a buffer of their own (null when
// there is no memory); `*got` becomes how many were read.
uint8_t* read_span(int fd, int64_t offset, int64_t len, size_t* got) {
  *got = 0;
  uint8_t* buf = static_cast<uint8_t*>(malloc(len > 0 ? static_cast<size_t>(len) : 1));
  while (buf && static_cast<int64_t>(*got) < len) {
    ssize_t n =
        pread(fd, buf + *got, static_cast<size_t>(len) - *got, offset + static_cast<int64_t>(*got));
    if (n <= 0)
      break;
    *got += static_cast<size_t>(n);
  }
  return buf;
}

// The start of the frame that holds the byte at `from`; -1 when no frame does.
int64_t playing_frame(int fd, int64_t file_size, int64_t audio_start, int64_t from) {
  int64_t start = from - 2 * static_cast<int64_t>(MP3_MAX_FRAME);
  start = start > audio_start ? start : audio_start;
  from = from > start ? from : start;
  size_t got;
  uint8_t* buf = read_span(fd, start, from - start + static_cast<int64_t>(MP3_MAX_FRAME) + 4, &got);
  if (!buf)
    return -1;
  int64_t found = -1;
  size_t target = static_cast<size_t>(from - start);
  long at = from == audio_start ? find_next_frame(buf, got, 0)
                                : find_frame_start(buf, got, target,
                                                   start + static_cast<int64_t>(got) == file_size);
  mp3_frame frame;
  if (at >= 0 && static_cast<size_t>(at) + 4 <= got && parse_frame_header(buf + at, &frame))
    found = start + at;
  free(buf);
  return found;
}

int64_t seek_forward(int fd, int64_t file_size, int64_t frame, int64_t us) {
  size_t got;
  int64_t span = us / 1000000 * MOST_BYTES_A_SECOND + MOST_BYTES_A_SECOND + 4;
  uint8_t* buf = read_span(fd, frame, span, &got);
  if (!buf)
    return SEEK_PAST_END;
  frame_clock clock = frame_clock_at(frame);
  bool reached = frame_clock_walk(&clock, buf, got, frame, us);
  free(buf);
  // Short of the time, the audio ended: at the file's end, or at bytes after it (a tag).
  return reached && clock.next < file_size ? clock.next : SEEK_PAST_END;
}

int64_t seek_back(int fd, int64_t audio_start, int64_t frame, int64_t us) {
  int64_t start = frame - us / 1000000 * MOST_BYTES_A_SECOND - MOST_BYTES_A_SECOND;
  start = start > audio_start ? start : audio_start;
  size_t got;
  uint8_t* buf = read_span(fd, start, frame + 4 - start, &got);
  if (!buf)
    return 0;
  int64_t to = seek_back_in(buf, got, start, frame, us, start == audio_start);
  free(buf);
  return to >= 0 ? to : start;  // frames that don't reach: as far back as they go
}

}  // namespace

int64_t seek_back_in(const uint8_t* buf, size_t len, int64_t buf_offset, int64_t from, int64_t us,
                     bool from_start) {
  long first = find_next_frame(buf, len, 0);
  if (first < 0)
    return from_start ? 0 : -1;
  // Walked once, a frame at a time, for the time at the frame that holds `from`; then again
  // to the frame `us` before it.
  frame_clock clock = frame_clock_at(buf_offset + first);
  int64_t holding_us = 0;
  while (clock.next <= from) {
    holding_us = clock.us;
    if (!frame_clock_walk(&clock, buf, len, buf_offset, clock.us + 1))
      break;
  }
  if (holding_us < us)
    return from_start ? 0 : -1;
  frame_clock to = frame_clock_at(buf_offset + first);
  frame_clock_walk(&to, buf, len, buf_offset, holding_us - us);
  return to.next;
}

int64_t seek_in_file(int fd, int64_t file_size, int64_t audio_start, int64_t from,
                     int64_t delta_ms) {
  int64_t frame = playing_frame(fd, file_size, audio_start, from);
  if (frame < 0) {
    int64_t to = from + delta_ms * PLAIN_BYTES_A_SECOND / 1000;
    return to < 0 ? 0 : to >= file_size ? SEEK_PAST_END : to;
  }
  if (delta_ms >= 0)
    return seek_forward(fd, file_size, frame, delta_ms * 1000);
  return seek_back(fd, audio_start, frame, -delta_ms * 1000);
}
