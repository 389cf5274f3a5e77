// SPDX-License-Identifier: GPL-2.0-or-later

#include "stream/frame_clock.h"

#include "stream/mp3_frame.h"

frame_clock frame_clock_at(int64_t first) {
  frame_clock clock;
  clock.next = first;
  return clock;
}

bool frame_clock_walk(frame_clock* c, const uint8_t* data, size_t len, int64_t offset,
                      int64_t stop_us) {
  int64_t end = offset + static_cast<int64_t>(len);
  for (;;) {
    if (c->lost)
      return false;
    if (c->have == 0 && c->us >= stop_us)
      return true;
    while (c->have < 4) {
      int64_t at = c->next + c->have;
      if (at >= end)
        return false;
      if (at < offset) {
        c->lost = true;  // the header's bytes were never fed
        return false;
      }
      c->head[c->have++] = data[at - offset];
    }
    mp3_frame frame;
    if (!parse_frame_header(c->head, &frame)) {
      c->lost = true;
      return false;
    }
    c->have = 0;
    c->us += int64_t{frame.samples} * 1000000 / frame.sample_rate;
    c->next += frame.length;
  }
}

long find_next_frame(const uint8_t* buf, size_t len, size_t from) {
  for (size_t at = from; at + 4 <= len; ++at) {
    mp3_frame frame;
    mp3_frame next;
    if (!parse_frame_header(buf + at, &frame))
      continue;
    size_t following = at + static_cast<size_t>(frame.length);
    if (following + 4 <= len && parse_frame_header(buf + following, &next) &&
        next.version == frame.version && next.layer == frame.layer &&
        next.sample_rate == frame.sample_rate)
      return static_cast<long>(at);
  }
  return -1;
}
