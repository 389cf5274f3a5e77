// SPDX-License-Identifier: GPL-2.0-or-later

#include "stream/frame_clock.h"

#include <unistd.h>

#include "stream/mp3_frame.h"

static_assert(FRAME_TICKS_PER_S % (44100 / 4) == 0 && FRAME_TICKS_PER_S % (48000 / 4) == 0 &&
              FRAME_TICKS_PER_S % (32000 / 4) == 0);

namespace {

// What the file walk reads at a time: far more than a search must see whole.
constexpr size_t WALK_WINDOW = 64 << 10;
static_assert(WALK_WINDOW > MP3_CONFIRM_BYTES);

// Looks for the next confirmed frame from `clock->next`, the bytes at `at` in `data`, and
// moves the clock to it. Returns whether it was found; else the clock is `ended`, or moved as
// far as the bytes were searched in full, to go on with the next ones.
bool search(frame_clock* c, const uint8_t* data, size_t len, int64_t offset, size_t at,
            bool at_end) {
  long found = find_confirmed_frame(data, len, at, at_end);
  // Near the end of bytes that don't end the stream, a frame may have been refused for want
  // of the bytes that confirm it: those are tried again with the next bytes.
  if (!at_end && found >= 0 && static_cast<size_t>(found) + MP3_CONFIRM_BYTES > len)
    found = -1;
  int64_t to = found >= 0                ? offset + found
               : at_end                  ? offset + static_cast<int64_t>(len)
               : len > MP3_CONFIRM_BYTES ? offset + static_cast<int64_t>(len - MP3_CONFIRM_BYTES)
                                         : c->next;
  if (to > c->next) {
    c->skipped += to - c->next;
    c->break_bytes += to - c->next;
    c->next = to;
  }
  c->searching = found < 0;
  if (found >= 0)
    c->break_bytes = 0;
  else
    c->ended = at_end || c->break_bytes > FRAME_BREAK_MOST;
  return found >= 0;
}

// What the walk comes to where the bytes from `offset` to `end` don't hold `next`: the end of
// the stream (or bytes fed out of order), or the want of the next bytes; reached where they do.
frame_walk where_next_is(frame_clock* c, int64_t offset, int64_t end, bool at_end) {
  if (c->ended || c->next < offset || (c->next >= end && at_end)) {
    c->ended = true;
    return frame_walk::ended;
  }
  return c->next >= end ? frame_walk::needs_bytes : frame_walk::reached;
}

}  // namespace

frame_clock frame_clock_at(int64_t first) {
  frame_clock clock;
  clock.next = first;
  return clock;
}

frame_clock frame_clock_searching(int64_t from) {
  frame_clock clock = frame_clock_at(from);
  clock.searching = true;
  return clock;
}

frame_walk frame_clock_walk(frame_clock* c, const uint8_t* data, size_t len, int64_t offset,
                            bool at_end, int64_t stop_us, int64_t stop_at) {
  int64_t end = offset + static_cast<int64_t>(len);
  for (;;) {
    frame_walk stands = where_next_is(c, offset, end, at_end);
    if (stands != frame_walk::reached)
      return stands;
    size_t at = static_cast<size_t>(c->next - offset);
    mp3_frame frame;
    if (c->searching || (at + 4 <= len && !parse_frame_header(data + at, &frame))) {
      if (!search(c, data, len, offset, at, at_end))
        return c->ended ? frame_walk::ended : frame_walk::needs_bytes;
      continue;
    }
    if (at + 4 > len) {
      c->ended = at_end;  // a header cut short by the end
      return at_end ? frame_walk::ended : frame_walk::needs_bytes;
    }
    if (c->us >= stop_us || c->next >= stop_at)
      return frame_walk::reached;
    c->last_frame = c->next;
    c->last_frame_us = c->us;
    c->ticks += int64_t{frame.samples} * (FRAME_TICKS_PER_S / frame.sample_rate);
    c->us = c->ticks * 1000 / (FRAME_TICKS_PER_S / 1000);
    c->next += frame.length;
  }
}

frame_walk frame_clock_walk_file(frame_clock* c, int fd, int64_t file_size, int64_t stop_us,
                                 int64_t stop_at) {
  uint8_t window[WALK_WINDOW];
  for (;;) {
    int64_t left = file_size - c->next;
    size_t want =
        left < static_cast<int64_t>(WALK_WINDOW) ? static_cast<size_t>(left) : WALK_WINDOW;
    ssize_t n = left > 0 ? pread(fd, window, want, c->next) : 0;
    if (n <= 0) {
      c->ended = true;
      return frame_walk::ended;
    }
    // A regular file reads short only at its end (or where it shrank meanwhile).
    bool at_end = static_cast<size_t>(n) < want || c->next + n >= file_size;
    frame_walk walked =
        frame_clock_walk(c, window, static_cast<size_t>(n), c->next, at_end, stop_us, stop_at);
    if (walked != frame_walk::needs_bytes)
      return walked;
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
