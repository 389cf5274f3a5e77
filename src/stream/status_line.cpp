#include "stream/status_line.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "stream/clock.h"

namespace {

constexpr int BAR_WIDTH = 40;

// Clamped to 0..100: a file that grew while it streamed still shows a full bar.
int64_t percent_sent(int64_t bytes_sent, int64_t file_size) {
  if (bytes_sent <= 0 || file_size <= 0) {
    return 0;
  }
  if (bytes_sent >= file_size) {
    return 100;
  }
  return bytes_sent * 100 / file_size;
}

// Bits per millisecond are kilobits per second.
int64_t rate_kbit(int64_t bytes_sent, int64_t elapsed_ms) {
  if (elapsed_ms <= 0 || bytes_sent <= 0) {
    return 0;
  }
  return bytes_sent * 8 / elapsed_ms;
}

char* put_bar(char* p, int64_t percent) {
  int64_t filled = percent * BAR_WIDTH / 100;
  for (int i = 0; i < BAR_WIDTH; ++i) {
    *p++ = i < filled ? '#' : '-';
  }
  return p;
}

}  // namespace

size_t format_status_line(char (&line)[STATUS_LINE_MAX], int64_t bytes_sent, int64_t file_size,
                          int64_t elapsed_ms, const playback_state& state) {
  std::memcpy(line, "  [", 3);
  char* bar_end = put_bar(line + 3, percent_sent(bytes_sent, file_size));
  size_t head = static_cast<size_t>(bar_end - line);
  size_t room = sizeof line - head;
  const char* battery = state.battery_low ? " <BATT LOW>" : "           ";
  int tail;
  if (state.volume_shown_until != 0) {
    tail = std::snprintf(bar_end, room, "] volume: %d/%d     %s    \r", state.volume_left,
                         state.volume_right, battery);
  } else {
    // A monotonic difference is never negative; the clamp keeps a bad caller from
    // printing a time like "0:-5".
    int64_t ms = elapsed_ms > 0 ? elapsed_ms : 0;
    tail = std::snprintf(bar_end, room, "] %" PRId64 ":%02" PRId64 ", %" PRId64 " kbit/s%s    \r",
                         ms / 60000, ms / 1000 % 60, rate_kbit(bytes_sent, ms), battery);
  }
  // STATUS_LINE_MAX fits the longest numbers, so snprintf never truncates here.
  return head + static_cast<size_t>(tail);
}

void expire_volume_display(playback_state& state, int64_t now) {
  if (now > state.volume_shown_until) {
    state.volume_shown_until = 0;
  }
}

void show_status(int64_t bytes_sent, int64_t file_size, int64_t elapsed_ms) {
  char line[STATUS_LINE_MAX];
  size_t len = format_status_line(line, bytes_sent, file_size, elapsed_ms, playback);
  std::fwrite(line, 1, len, stdout);
  std::fflush(stdout);
  // The redraw that first finds the deadline passed still shows the volumes, so they stay
  // up for at least VOLUME_SHOW_MS.
  if (playback.volume_shown_until != 0) {
    expire_volume_display(playback, now_ms());
  }
}

void clear_status_line(int width) {
  std::putchar('\r');
  for (int i = 0; i < width; ++i) {
    std::putchar(' ');
  }
  std::putchar('\r');
}
