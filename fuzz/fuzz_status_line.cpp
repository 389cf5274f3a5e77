// SPDX-License-Identifier: GPL-2.0-or-later
// Formats the status line from any progress, time and playback state.

#include <fuzzer/FuzzedDataProvider.h>

#include <cassert>
#include <cstdint>
#include <cstring>

#include "common/playback.h"
#include "stream/status_line.h"

namespace {

// The bar's cells start after the three characters of "  [", so with 40 cells the closing ']' must
// stand at index 43.
constexpr size_t BAR_START = 3;
constexpr size_t BAR_WIDTH = 40;

// Mostly the edges of the range, where the arithmetic is at risk.
int64_t extreme(FuzzedDataProvider& input, int64_t low, int64_t high) {
  // Cases 0 and 1 take the range's ends, case 2 stays near zero where signs change, and case 3
  // takes any value in the range.
  switch (input.ConsumeIntegralInRange(0, 3)) {
    case 0:
      return low;
    case 1:
      return high;
    case 2:
      return input.ConsumeIntegralInRange<int64_t>(-1000, 1000);
    default:
      return input.ConsumeIntegralInRange(low, high);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  // The formatter's contract keeps bytes_sent below 2^56.
  const int64_t bytes_sent = extreme(input, INT64_MIN, (INT64_C(1) << 56) - 1);
  const int64_t file_size = extreme(input, INT64_MIN, INT64_MAX);
  const int64_t elapsed_ms = extreme(input, INT64_MIN, INT64_MAX);
  playback_state state;
  state.volume_left = input.ConsumeIntegral<int>();
  state.volume_right = input.ConsumeIntegral<int>();
  state.battery_low = input.ConsumeIntegral<int>();
  state.volume_shown_until = input.ConsumeIntegral<int64_t>();
  state.paused = input.ConsumeBool();

  char line[STATUS_LINE_MAX];
  // Any byte the formatter leaves unwritten keeps 0xAA, so a missing terminator shows as strlen
  // differing from len.
  std::memset(line, 0xAA, sizeof line);
  size_t len =
      format_status_line(line, bytes_sent, file_size, elapsed_ms, bytes_sent, elapsed_ms, state);

  assert(len < STATUS_LINE_MAX);
  assert(line[len] == '\0' && std::strlen(line) == len);
  // Every line ends in '\r', so len is at least 1 and len - 1 is safe to index.
  assert(line[len - 1] == '\r');
  assert(std::memcmp(line, "  [", BAR_START) == 0);
  assert(line[BAR_START + BAR_WIDTH] == ']');
  // The bar must be a run of '#' followed only by '-': filled counts the '#' cells, and the loop
  // below checks the rest.
  size_t filled = 0;
  while (filled < BAR_WIDTH && line[BAR_START + filled] == '#')
    ++filled;
  for (size_t i = filled; i < BAR_WIDTH; ++i)
    assert(line[BAR_START + i] == '-');
  // Example: bytes_sent 10 of file_size 100 gives a partly filled bar of fewer than 40 cells,
  // while zero or negative sizes give an empty one.
  if (bytes_sent <= 0 || file_size <= 0)
    assert(filled == 0);
  else if (bytes_sent >= file_size)
    assert(filled == BAR_WIDTH);
  else
    assert(filled < BAR_WIDTH);

  const bool showing = state.volume_shown_until != 0;
  // While the volume is shown, its text comes right after the bar's ']'.
  assert((std::strstr(line, "] volume: ") == line + BAR_START + BAR_WIDTH) == showing);
  assert((std::strstr(line, "<BATT LOW>") != nullptr) == (state.battery_low != 0));
  // Paused, the word takes the rate's place, and the line keeps the length it has playing.
  if (!showing) {
    // This check runs only without the volume text: flipping paused must give a line of the same
    // length.
    playback_state other = state;
    other.paused = !state.paused;
    char twin[STATUS_LINE_MAX];
    assert(format_status_line(twin, bytes_sent, file_size, elapsed_ms, bytes_sent, elapsed_ms,
                              other) == len);
    assert((std::strstr(line, ", paused  ") != nullptr) == state.paused);
  }

  // Fitted to a terminal: the same line with a shorter bar, or cut, never reaching the last
  // column.
  const int columns = input.ConsumeIntegralInRange(1, 200);
  char fitted[STATUS_LINE_MAX];
  size_t fitted_len = format_status_line(fitted, bytes_sent, file_size, elapsed_ms, bytes_sent,
                                         elapsed_ms, state, columns);
  assert(std::strlen(fitted) == fitted_len && fitted[fitted_len - 1] == '\r');
  // The text before '\r' takes at most columns - 1 characters; for example, with columns 1 the
  // line is "\r" alone.
  assert(fitted_len - 1 <= static_cast<size_t>(columns - 1));
  if (len - 1 <= static_cast<size_t>(columns - 1))
    assert(std::strcmp(fitted, line) == 0);
  else if (fitted_len > 1)
    assert(std::memcmp(fitted, "  [", fitted_len - 1 < 3 ? fitted_len - 1 : 3) == 0);

  const int64_t now = input.ConsumeIntegral<int64_t>();
  const int64_t deadline = state.volume_shown_until;
  expire_volume_display(state, now);
  // The deadline is cleared only once now passes it; at now equal to the deadline it stays.
  assert(state.volume_shown_until == (now > deadline ? 0 : deadline));
  return 0;
}
