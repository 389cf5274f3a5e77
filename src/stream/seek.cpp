// SPDX-License-Identifier: GPL-2.0-or-later

#include "stream/seek.h"

#include <unistd.h>

#include "stream/frame_clock.h"
#include "stream/mp3_frame.h"

namespace {

// The most bytes a second of MPEG audio takes (MPEG 1 Layer I at 448 kbit/s): how far back
// the frames of a stretch of time begin at the farthest, breaks aside.
constexpr int64_t MOST_BYTES_A_SECOND = 448000 / 8;
// Where the bytes hold no frames: 128 kbit/s.
constexpr int64_t PLAIN_BYTES_A_SECOND = 16000;

// The stream being walked: bytes in memory from `offset` on, or else the regular file `fd`.
struct frame_source {
  const uint8_t* data;
  size_t len;
  int64_t offset;
  int fd;
  int64_t file_size;
};

frame_walk walk(frame_clock* clock, const frame_source& s, int64_t stop_us, int64_t stop_at) {
  if (!s.data)
    return frame_clock_walk_file(clock, s.fd, s.file_size, stop_us, stop_at);
  frame_walk walked = frame_clock_walk(clock, s.data, s.len, s.offset, false, stop_us, stop_at);
  return walked == frame_walk::needs_bytes ? frame_walk::ended : walked;
}

// The start of the frame that holds the byte at `from`; -1 when no frame near it does.
int64_t playing_frame(int fd, int64_t file_size, int64_t audio_start, int64_t from) {
  uint8_t buf[3 * MP3_MAX_FRAME + 4];
  int64_t start = from - 2 * static_cast<int64_t>(MP3_MAX_FRAME);
  start = start > audio_start ? start : audio_start;
  from = from > start ? from : start;
  ssize_t n = pread(fd, buf, sizeof buf, start);
  size_t got = n > 0 ? static_cast<size_t>(n) : 0;
  size_t target = static_cast<size_t>(from - start);
  long at = from == audio_start ? find_next_frame(buf, got, 0)
                                : find_frame_start(buf, got, target,
                                                   start + static_cast<int64_t>(got) == file_size);
  mp3_frame frame;
  if (at >= 0 && static_cast<size_t>(at) + 4 <= got && parse_frame_header(buf + at, &frame))
    return start + at;
  return -1;
}

// The start of the frame `us` before the one that holds the byte at `from`, walked from the
// first frame confirmed at or after `lowest` on. The farther back the walk begins the more
// breaks in the frames it crosses, so it begins nearer `from` first. When the frames don't
// reach back that far: 0 where `lowest` is the track's first audio (`from_start`), else -1;
// -2 when no frame comes before `from` at all.
int64_t seek_back_over(const frame_source& s, int64_t lowest, int64_t from, int64_t us,
                       bool from_start) {
  for (int64_t reach = (us / 1000000 + 1) * MOST_BYTES_A_SECOND;; reach *= 2) {
    int64_t start = from - reach > lowest ? from - reach : lowest;
    frame_clock holding = frame_clock_searching(start);
    walk(&holding, s, INT64_MAX, from + 1);
    if (holding.last_frame < 0 && start == lowest)
      return -2;
    if (holding.last_frame >= 0 && holding.last_frame_us >= us) {
      frame_clock to = frame_clock_searching(start);
      walk(&to, s, holding.last_frame_us - us, INT64_MAX);
      return to.next;
    }
    if (start == lowest)
      return from_start ? 0 : -1;
  }
}

int64_t plain_move(int64_t from, int64_t delta_ms, int64_t file_size) {
  int64_t to = from + delta_ms * PLAIN_BYTES_A_SECOND / 1000;
  return to < 0 ? 0 : to >= file_size ? SEEK_PAST_END : to;
}

// Whether the audio at `audio_start` is free format: two frame headers of that kind, alike
// but for the padding, in its first bytes.
bool free_format(int fd, int64_t audio_start) {
  uint8_t head[16384];
  ssize_t n = pread(fd, head, sizeof head, audio_start);
  long first = -1;
  for (long at = 0; at + 4 <= n; ++at) {
    const uint8_t* p = head + at;
    if (!is_free_format_header(p))
      continue;
    if (first < 0)
      first = at;
    else if (p[1] == head[first + 1] && (p[2] & 0xFD) == (head[first + 2] & 0xFD))
      return true;
  }
  return false;
}

// Where bytes with no frames move to, unless they are free-format frames.
int64_t move_without_frames(int fd, int64_t file_size, int64_t audio_start, int64_t from,
                            int64_t delta_ms) {
  if (free_format(fd, audio_start))
    return SEEK_UNSEEKABLE;
  return plain_move(from, delta_ms, file_size);
}

}  // namespace

int64_t seek_back_in(const uint8_t* buf, size_t len, int64_t buf_offset, int64_t from, int64_t us,
                     bool from_start) {
  frame_source s = {buf, len, buf_offset, -1, 0};
  int64_t to = seek_back_over(s, buf_offset, from, us, from_start);
  return to == -2 ? (from_start ? 0 : -1) : to;
}

int64_t seek_in_file(int fd, int64_t file_size, int64_t audio_start, int64_t from,
                     int64_t delta_ms) {
  int64_t frame = playing_frame(fd, file_size, audio_start, from);
  if (delta_ms >= 0) {
    // From the playing frame; from a break, the first frame after it.
    frame_clock clock = frame_clock_at(frame >= 0 ? frame : from);
    frame_walk walked = frame_clock_walk_file(&clock, fd, file_size, delta_ms * 1000);
    if (walked == frame_walk::reached && clock.next < file_size)
      return clock.next;
    if (frame < 0 && clock.last_frame < 0)
      return move_without_frames(fd, file_size, audio_start, from, delta_ms);
    return SEEK_PAST_END;
  }
  frame_source s = {nullptr, 0, 0, fd, file_size};
  int64_t to = seek_back_over(s, audio_start, frame >= 0 ? frame : from, -delta_ms * 1000, true);
  return to == -2 ? move_without_frames(fd, file_size, audio_start, from, delta_ms) : to;
}
