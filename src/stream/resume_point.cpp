// SPDX-License-Identifier: GPL-2.0-or-later

#include "stream/resume_point.h"

#include <unistd.h>

#include "stream/mp3_frame.h"

namespace {

constexpr size_t ID3V2_HEADER = 10;
constexpr uint8_t ID3V2_FOOTER_FLAG = 0x10;

// The frame that holds a byte begins at most a frame's length before it, and the header after
// that frame, which proves it, ends at most a frame's length and a header after the byte.
constexpr int64_t LOOK_BEHIND = MP3_MAX_FRAME;
constexpr int64_t LOOK_AHEAD = MP3_MAX_FRAME + 4;
constexpr size_t WINDOW = LOOK_BEHIND + LOOK_AHEAD;

int64_t max64(int64_t a, int64_t b) {
  return a > b ? a : b;
}

int64_t min64(int64_t a, int64_t b) {
  return a < b ? a : b;
}

}  // namespace

int64_t id3v2_length(const uint8_t* head, size_t len) {
  if (len < ID3V2_HEADER || head[0] != 'I' || head[1] != 'D' || head[2] != '3' || head[3] == 0xFF ||
      head[4] == 0xFF)
    return 0;
  int64_t size = 0;
  for (size_t i = 6; i < ID3V2_HEADER; ++i) {
    if (head[i] & 0x80)
      return 0;  // not a synchsafe size: no tag
    size = size << 7 | head[i];
  }
  bool footer = head[3] >= 4 && (head[5] & ID3V2_FOOTER_FLAG);
  return static_cast<int64_t>(ID3V2_HEADER) * (footer ? 2 : 1) + size;
}

int64_t first_unsure_byte(int64_t sent, int64_t bound, int64_t audio_start) {
  return max64(audio_start, sent - bound);
}

int64_t resume_point_in_window(const uint8_t* window, size_t len, int64_t window_start,
                               int64_t target, bool at_end) {
  if (target < window_start || target >= window_start + static_cast<int64_t>(len))
    return target;
  long at = find_frame_start(window, len, static_cast<size_t>(target - window_start), at_end);
  return at < 0 ? target : window_start + at;
}

int64_t resume_point_in_file(int fd, int64_t file_size, int64_t audio_start, int64_t target) {
  uint8_t window[WINDOW];
  int64_t from = max64(audio_start, target - LOOK_BEHIND);
  int64_t to = min64(file_size, target + LOOK_AHEAD);
  if (to <= from)
    return target;
  ssize_t n = pread(fd, window, static_cast<size_t>(to - from), from);
  if (n <= 0)
    return target;
  bool at_end = from + n >= file_size;
  return resume_point_in_window(window, static_cast<size_t>(n), from, target, at_end);
}

int64_t resume_point_in_ring(const sent_ring& ring, int64_t audio_start, int64_t target,
                             bool at_end) {
  uint8_t window[WINDOW];
  int64_t from = max64(max64(audio_start, sent_ring_start(ring)), target - LOOK_BEHIND);
  int64_t to = min64(ring.end, target + LOOK_AHEAD);
  if (to <= from)
    return target;
  size_t n = sent_ring_get(ring, from, window, static_cast<size_t>(to - from));
  return resume_point_in_window(window, n, from, target, at_end && to == ring.end);
}
