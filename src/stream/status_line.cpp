#include "stream/status_line.h"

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
  size_t filled = static_cast<size_t>(percent * BAR_WIDTH / 100);
  memset(p, '#', filled);
  memset(p + filled, '-', BAR_WIDTH - filled);
  return p + BAR_WIDTH;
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

char* put_time_and_rate(char* p, int64_t bytes_sent, int64_t elapsed_ms) {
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
  p = put_decimal(p, rate_kbit(bytes_sent, ms));
  return put_text(p, " kbit/s");
}

char* put_volume(char* p, const playback_state& state) {
  p = put_text(p, "] volume: ");
  p = put_decimal(p, state.volume_left);
  *p++ = '/';
  p = put_decimal(p, state.volume_right);
  return put_text(p, "     ");
}

}  // namespace

size_t format_status_line(char (&line)[STATUS_LINE_MAX], int64_t bytes_sent, int64_t file_size,
                          int64_t elapsed_ms, const playback_state& state) {
  char* p = put_text(line, "  [");
  p = put_bar(p, percent_sent(bytes_sent, file_size));
  if (state.volume_shown_until != 0)
    p = put_volume(p, state);
  else
    p = put_time_and_rate(p, bytes_sent, elapsed_ms);
  p = state.battery_low ? put_text(p, " <BATT LOW>") : put_text(p, "           ");
  p = put_text(p, "    \r");
  *p = '\0';
  return static_cast<size_t>(p - line);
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
