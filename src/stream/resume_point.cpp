// SPDX-License-Identifier: GPL-2.0-or-later

#include "stream/resume_point.h"

#include <unistd.h>

#include "stream/mp3_frame.h"

namespace {

constexpr size_t ID3V2_HEADER = 10;
constexpr uint8_t ID3V2_FOOTER_FLAG = 0x10;

// The frame that holds a byte begins at most a frame's length before it, and the two headers
// after that frame, which prove it, end at most two frames' length and a header after the byte.
constexpr int64_t LOOK_BEHIND = MP3_MAX_FRAME;
constexpr int64_t LOOK_AHEAD = 2 * MP3_MAX_FRAME + 4;
constexpr size_t WINDOW = LOOK_BEHIND + LOOK_AHEAD;
constexpr size_t HEADER = 4;

bool same_stream(const mp3_frame& a, const mp3_frame& b) {
  return a.version == b.version && a.layer == b.layer && a.sample_rate == b.sample_rate;
}

// The header of the frame after the one at `at` (its header read into `*frame`), when it is
// one of the same stream; false when it is not, or the bytes end first.
bool next_frame(const uint8_t* buf, size_t len, size_t* at, mp3_frame* frame) {
  mp3_frame next;
  size_t after = *at + static_cast<size_t>(frame->length);
  if (after + HEADER > len || !parse_frame_header(buf + after, &next) || !same_stream(*frame, next))
    return false;
  *at = after;
  *frame = next;
  return true;
}

// Whether a frame starts at `at` in `buf`: its header, and the next two of the same stream
// after it, unless the bytes end the stream (`at_end`) within those frames.
bool confirmed_at(const uint8_t* buf, size_t len, size_t at, bool at_end) {
  mp3_frame frame;
  if (at + HEADER > len || !parse_frame_header(buf + at, &frame))
    return false;
  for (int i = 0; i < 2; ++i) {
    if (at_end && at + static_cast<size_t>(frame.length) + HEADER > len)
      return true;
    if (!next_frame(buf, len, &at, &frame))
      return false;
  }
  return true;
}

// The frame that holds `target`, walked frame by frame from a frame confirmed at `from`: each
// step lands on a header of the same stream, and the frame reached is confirmed itself. -1
// when the walk breaks first. A false sync inside a frame is stepped over, as the walk goes by
// the lengths of the frames before it.
long walk_to(const uint8_t* buf, size_t len, size_t from, size_t target, bool at_end) {
  mp3_frame frame;
  size_t at = from;
  if (!parse_frame_header(buf + at, &frame))
    return -1;
  while (at + static_cast<size_t>(frame.length) <= target) {
    if (!next_frame(buf, len, &at, &frame))
      return -1;
  }
  return confirmed_at(buf, len, at, at_end) ? static_cast<long>(at) : -1;
}

// The start of the frame that holds `target`: walked from the earliest header before it that
// the next two confirm, or the next earliest where a walk breaks. -1 when none is found.
long confirmed_frame_start(const uint8_t* buf, size_t len, size_t target, bool at_end) {
  size_t first = target > static_cast<size_t>(LOOK_BEHIND) ? target - LOOK_BEHIND : 0;
  for (size_t at = first; at <= target && at + HEADER <= len; ++at) {
    if (buf[at] != 0xFF || !confirmed_at(buf, len, at, at_end))
      continue;
    long found = walk_to(buf, len, at, target, at_end);
    if (found >= 0)
      return found;
  }
  return -1;
}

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
  size_t in_window = static_cast<size_t>(target - window_start);
  long at = confirmed_frame_start(window, len, in_window, at_end);
  if (at < 0)
    at = find_frame_start(window, len, in_window, at_end);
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
