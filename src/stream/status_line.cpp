// SPDX-License-Identifier: GPL-2.0-or-later

#include "stream/status_line.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "common/clock.h"
#include "console/console.h"
#include "console/console_output.h"

namespace {

constexpr int BAR_WIDTH = 40;
// On a narrow terminal the bar gives up room first, down to this.
constexpr int MIN_BAR_WIDTH = 10;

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

char* put_bar(char* p, int64_t percent, int width) {
  size_t filled = static_cast<size_t>(percent * width / 100);
  memset(p, '#', filled);
  memset(p + filled, '-', static_cast<size_t>(width) - filled);
  return p + width;
}

// The line is drawn once per data packet, so its pieces are put together by hand: printf's
// format parsing cost several times the rest of the packet's work.
template <size_t N>
char* put_text(char* p, const char (&text)[N]) {
  memcpy(p, text, N - 1);
  return p + N - 1;
}

char* put_decimal(char* p, int64_t value) {
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  if (value < 0)
    *p++ = '-';
  char digits[20];
  size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  while (n)
    *p++ = digits[--n];
  return p;
}

char* put_time_and_rate(char* p, int64_t elapsed_ms, int64_t rate_bytes, int64_t rate_ms) {
  // A monotonic difference is never negative; the clamp keeps a bad caller from printing a
  // time like "0:-5".
  int64_t ms = elapsed_ms > 0 ? elapsed_ms : 0;
  int64_t seconds = ms / 1000 % 60;
  p = put_text(p, "] ");
  p = put_decimal(p, ms / 60000);
  *p++ = ':';
  *p++ = static_cast<char>('0' + seconds / 10);
  *p++ = static_cast<char>('0' + seconds % 10);
  p = put_text(p, ", ");
  p = put_decimal(p, rate_kbit(rate_bytes, rate_ms));
  return put_text(p, " kbit/s");
}

// While paused the rate gives way to the word, padded to the rate's length (" 0 kbit/s" at
// the least): the line keeps its length either way, so neither leaves a trace on a terminal.
char* put_time_and_pause(char* p, int64_t elapsed_ms, int64_t rate_bytes, int64_t rate_ms) {
  char* end = put_time_and_rate(p, elapsed_ms, rate_bytes, rate_ms);
  char* rate = static_cast<char*>(memchr(p, ',', static_cast<size_t>(end - p))) + 1;
  constexpr char WORD[] = " paused";
  memcpy(rate, WORD, sizeof WORD - 1);
  memset(rate + sizeof WORD - 1, ' ', static_cast<size_t>(end - rate) - (sizeof WORD - 1));
  return end;
}

char* put_volume(char* p, const playback_state& state) {
  p = put_text(p, "] volume: ");
  p = put_decimal(p, state.volume_left);
  *p++ = '/';
  p = put_decimal(p, state.volume_right);
  return put_text(p, "     ");
}

// The line with a bar of `bar_width` characters; returns its length.
size_t compose_line(char* line, int64_t bytes_sent, int64_t file_size, int64_t elapsed_ms,
                    int64_t rate_bytes, int64_t rate_ms, const playback_state& state,
                    int bar_width) {
  char* p = put_text(line, "  [");
  p = put_bar(p, percent_sent(bytes_sent, file_size), bar_width);
  if (state.volume_shown_until != 0)
    p = put_volume(p, state);
  else if (state.paused)
    p = put_time_and_pause(p, elapsed_ms, rate_bytes, rate_ms);
  else
    p = put_time_and_rate(p, elapsed_ms, rate_bytes, rate_ms);
  p = state.battery_low ? put_text(p, " <BATT LOW>") : put_text(p, "           ");
  p = put_text(p, "    \r");
  *p = '\0';
  return static_cast<size_t>(p - line);
}

// When the status line was last drawn on a terminal, and whether a newer state waits.
struct status_pacing {
  bool drawn = false;
  int64_t last_draw_ms = 0;
  bool behind = false;
};
status_pacing pacing;

}  // namespace

size_t format_status_line(char (&line)[STATUS_LINE_MAX], int64_t bytes_sent, int64_t file_size,
                          int64_t elapsed_ms, int64_t rate_bytes, int64_t rate_ms,
                          const playback_state& state, int columns) {
  size_t len =
      compose_line(line, bytes_sent, file_size, elapsed_ms, rate_bytes, rate_ms, state, BAR_WIDTH);
  if (columns <= 0)
    return len;
  // The last column stays free: some terminals wrap as soon as it is written.
  size_t room = static_cast<size_t>(columns - 1);
  if (len - 1 <= room)
    return len;
  size_t shrink = len - 1 - room;
  if (shrink > BAR_WIDTH - MIN_BAR_WIDTH)
    shrink = BAR_WIDTH - MIN_BAR_WIDTH;
  len = compose_line(line, bytes_sent, file_size, elapsed_ms, rate_bytes, rate_ms, state,
                     BAR_WIDTH - static_cast<int>(shrink));
  if (len - 1 > room) {
    line[room] = '\r';
    line[room + 1] = '\0';
    len = room + 1;
  }
  return len;
}

int status_clear_width(int columns) {
  return columns > 0 && columns - 1 < STATUS_LINE_WIDTH ? columns - 1 : STATUS_LINE_WIDTH;
}

void expire_volume_display(playback_state& state, int64_t now) {
  if (now > state.volume_shown_until) {
    state.volume_shown_until = 0;
  }
}

bool status_redraw_allowed(int64_t now) {
  if (!console.out_is_terminal || !pacing.drawn || now - pacing.last_draw_ms >= STATUS_REDRAW_MS)
    return true;
  pacing.behind = true;
  return false;
}

bool status_redraw_waiting() {
  return pacing.behind;
}

int status_redraw_wait_ms(int64_t now) {
  if (!pacing.behind)
    return -1;
  int64_t wait = pacing.last_draw_ms + STATUS_REDRAW_MS - now;
  return wait > 0 ? static_cast<int>(wait) : 0;
}

void show_status(int64_t bytes_sent, int64_t file_size, int64_t elapsed_ms, int64_t rate_bytes,
                 int64_t rate_ms, int columns) {
  char line[STATUS_LINE_MAX];
  size_t len = format_status_line(line, bytes_sent, file_size, elapsed_ms, rate_bytes, rate_ms,
                                  playback, columns);
  if (console_status(line, len))
    console.status_width = static_cast<int>(len - 1);
  if (console.out_is_terminal)
    pacing = {true, now_ms(), false};
  // The redraw that first finds the deadline passed still shows the volumes, so they stay
  // up for at least VOLUME_SHOW_MS.
  if (playback.volume_shown_until != 0) {
    expire_volume_display(playback, now_ms());
  }
}

void clear_status_line(int width) {
  // In the background a terminal shows the shell's prompt and the person's typing instead.
  if (console.out_is_terminal && console.out_in_background) {
    console.status_width = 0;
    return;
  }
  std::putc('\r', console.out);
  for (int i = 0; i < width; ++i) {
    std::putc(' ', console.out);
  }
  std::putc('\r', console.out);
  // Out on its own: a datagram socket gets it as a message of its own.
  std::fflush(console.out);
  console.status_width = 0;
}
