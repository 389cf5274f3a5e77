// SPDX-License-Identifier: GPL-2.0-or-later

#include "stream/status_line.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/clock.h"
#include "console/test_console.h"

namespace {

// Eleven blanks, as long as " <BATT LOW>", so a line with the battery fine is as long as one with
// the mark.
const std::string BATTERY_FINE(11, ' ');
// compose_line ends every line with these four blanks and a carriage return.
const std::string CLOSING = "    \r";

// Passes the track's own bytes and time as the rate's, so the rate covers the whole track, and
// leaves `columns` at 0 so nothing is fitted; the returned length must also be where the NUL is.
std::string format(int64_t bytes_sent, int64_t file_size, int64_t elapsed_ms,
                   const playback_state& state) {
  char line[STATUS_LINE_MAX];
  size_t len =
      format_status_line(line, bytes_sent, file_size, elapsed_ms, bytes_sent, elapsed_ms, state);
  EXPECT_EQ(std::strlen(line), len);
  return std::string(line, len);
}

// The 40-character bar; `hashes` is percent * 40 / 100, truncated: 3 percent gives 1, 97 gives 38,
// 99 gives 39.
std::string bar(int hashes) {
  return std::string(hashes, '#') + std::string(40 - hashes, '-');
}

// `before_cr` checks the line's length without its carriage return; `piece` sits between the bar
// and the battery field.
struct LineCase {
  const char* name;
  int64_t bytes_sent;
  int64_t file_size;
  int64_t elapsed_ms;
  int hashes;
  std::string piece;     // time and rate, or the volumes
  size_t before_cr = 0;  // checked when not 0
  int64_t volume_shown_until = 0;
  int volume_left = 90;
  int volume_right = 90;
  int battery_low = 0;
  bool paused = false;
};

const int64_t GiB = int64_t{1} << 30;

// Quarter sent: 1000000 * 8 / 62500 is 128 kbit/s, 62500 ms is 1:02, and 3 + 40 + 18 + 11 + 4 is
// 76 characters. For 1.8 of 3 GiB the bar is 60 percent, 24 hashes, and 1932735284 * 8 / 120000 is
// 128849. Paused swaps " 128 kbit/s" for " paused" and four blanks.
const std::vector<LineCase> LINE_CASES = {
    {"quarter sent", 1000000, 4000000, 62500, 10, "] 1:02, 128 kbit/s", 76},
    {"nothing sent, no time yet", 0, 1000, 0, 0, "] 0:00, 0 kbit/s"},
    {"2 percent", 20, 1000, 1000, 0, "] 0:01, 0 kbit/s"},
    {"3 percent", 30, 1000, 1000, 1, "] 0:01, 0 kbit/s"},
    {"50 percent", 500, 1000, 1000, 20, "] 0:01, 4 kbit/s"},
    {"97 percent", 970, 1000, 1000, 38, "] 0:01, 7 kbit/s"},
    {"98 percent", 980, 1000, 1000, 39, "] 0:01, 7 kbit/s"},
    {"99 percent", 999, 1000, 1000, 39, "] 0:01, 7 kbit/s"},
    {"100 percent", 1000, 1000, 1000, 40, "] 0:01, 8 kbit/s"},
    {"more sent than the size", 1500, 1000, 1000, 40, "] 0:01, 12 kbit/s"},
    {"negative size", 500, -1000, 1000, 0, "] 0:01, 4 kbit/s"},
    {"size 0", 500, 0, 1000, 0, "] 0:01, 4 kbit/s"},
    {"60 of 100 million", 60000000, 100000000, 60000, 24, "] 1:00, 8000 kbit/s"},
    // 1.8 GiB rounded up to a whole byte; truncating to 32 bits would break both numbers.
    {"1.8 of 3 GiB", 1932735284, 3 * GiB, 120000, 24, "] 2:00, 128849 kbit/s"},
    {"minutes not reduced", 1000000, 4000000, 4503000, 10, "] 75:03, 1 kbit/s"},
    {"rate truncated", 1000000, 4000000, 70000, 10, "] 1:10, 114 kbit/s"},
    {"rate beyond 32 bits", 3 * GiB, 3 * GiB, 1, 40, "] 0:00, 25769803776 kbit/s"},
    {"minutes beyond 32 bits", 1, 1000, 200000000000000, 0, "] 3333333333:20, 0 kbit/s"},
    {"negative elapsed time", 1000, 1000, -5000, 40, "] 0:00, 0 kbit/s"},
    {"volume 90/90", 250, 1000, 62500, 10, "] volume: 90/90     ", 78, 5000},
    {"volume 100/100", 250, 1000, 62500, 10, "] volume: 100/100     ", 80, 5000, 100, 100},
    {"volume 0/100", 250, 1000, 62500, 10, "] volume: 0/100     ", 78, 5000, 0, 100},
    {"battery low", 1000000, 4000000, 62500, 10, "] 1:02, 128 kbit/s", 76, 0, 90, 90, 8},
    {"battery low with volume", 250, 1000, 0, 10, "] volume: 90/90     ", 78, 5000, 90, 90, 1},
    // Paused: the word in the rate's place, the line as long as it would be playing.
    {"paused", 1000000, 4000000, 62500, 10, "] 1:02, paused    ", 76, 0, 90, 90, 0, true},
    {"paused, nothing sent", 0, 1000, 0, 0, "] 0:00, paused  ", 0, 0, 90, 90, 0, true},
    {"paused, long rate", 3 * GiB, 3 * GiB, 1, 40, "] 0:00, paused            ", 0, 0, 90, 90, 0,
     true},
    {"paused, battery low", 1000000, 4000000, 62500, 10, "] 1:02, paused    ", 76, 0, 90, 90, 8,
     true},
    {"paused, volume shown", 250, 1000, 62500, 10, "] volume: 90/90     ", 78, 5000, 90, 90, 0,
     true},
};

// Each expected line is built from its parts: the opening, the bar, the piece, the battery mark or
// blanks, and the closing. Any nonzero battery_low, such as 8, shows the mark.
TEST(StatusLineTest, Lines) {
  for (const LineCase& c : LINE_CASES) {
    SCOPED_TRACE(c.name);
    playback_state state;
    state.volume_shown_until = c.volume_shown_until;
    state.volume_left = c.volume_left;
    state.volume_right = c.volume_right;
    state.battery_low = c.battery_low;
    state.paused = c.paused;
    std::string line = format(c.bytes_sent, c.file_size, c.elapsed_ms, state);
    std::string battery = c.battery_low ? " <BATT LOW>" : BATTERY_FINE;
    EXPECT_EQ("  [" + bar(c.hashes) + c.piece + battery + CLOSING, line);
    if (c.before_cr != 0) {
      EXPECT_EQ(c.before_cr, line.size() - 1);
    }
  }
}

// The rate counts what was sent since the track or its seek began, apart from the bar's bytes
// and the time shown.
TEST(StatusLineTest, RateOfTheBytesSinceASeek) {
  // Bar and rate come from different counts. 2000000 of 4000000 bytes is 20 hashes, while 16000 *
  // 8 / 1000 is 128 kbit/s. A rate time of 0 gives 0.
  playback_state state;
  char line[STATUS_LINE_MAX];
  format_status_line(line, 2000000, 4000000, 62500, 16000, 1000, state);
  EXPECT_NE(nullptr, strstr(line, "] 1:02, 128 kbit/s")) << line;
  EXPECT_NE(nullptr, strstr(line, bar(20).c_str())) << line;
  format_status_line(line, 2000000, 4000000, 62500, 0, 0, state);
  EXPECT_NE(nullptr, strstr(line, "] 1:02, 0 kbit/s")) << line;
}

// The widest fields: a percent product just below INT64_MAX, INT64_MAX milliseconds of minutes,
// and both volumes at INT32_MIN with their minus signs.
TEST(StatusLineTest, LongestLineFits) {
  playback_state state;
  state.battery_low = 1;
  std::string line = format(INT64_MAX / 100, INT64_MAX, 1, state);
  EXPECT_LT(line.size(), STATUS_LINE_MAX);
  line = format(INT64_MAX / 100, INT64_MAX, INT64_MAX, state);
  EXPECT_LT(line.size(), STATUS_LINE_MAX);
  state.volume_shown_until = 1;
  state.volume_left = state.volume_right = INT32_MIN;
  line = format(0, 1, 0, state);
  EXPECT_LT(line.size(), STATUS_LINE_MAX);
}

// On a terminal narrower than the line, the line keeps its last column free: the bar gives up
// room first, down to 10 characters, then the line is cut.
TEST(StatusLineTest, FitsANarrowTerminal) {
  // The wide line is 76 characters before its carriage return. At 76 columns the room is 75, so
  // the bar shrinks by 1 to 39 and 25 percent gives 9 hashes. At 47 the shrink of 30 reaches the
  // 10-character floor: 2 hashes, 46 characters. At 40 that is still over 39, so the line is cut
  // at 39. At 1 only the carriage return is left.
  const std::string wide = "  [" + bar(10) + "] 1:02, 128 kbit/s" + BATTERY_FINE + CLOSING;
  struct {
    int columns;
    std::string line;
  } cases[] = {
      {0, wide},
      {200, wide},
      {77, wide},  // 76 characters: fits as it is
      {76, "  [" + std::string(9, '#') + std::string(30, '-') + "] 1:02, 128 kbit/s" +
               BATTERY_FINE + CLOSING},
      {47, "  [" + std::string(2, '#') + std::string(8, '-') + "] 1:02, 128 kbit/s" + BATTERY_FINE +
               CLOSING},
      {40, ("  [" + std::string(2, '#') + std::string(8, '-') + "] 1:02, 128 kbit/s" + BATTERY_FINE)
                   .substr(0, 39) +
               "\r"},
      {1, "\r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.columns);
    playback_state state;
    char line[STATUS_LINE_MAX];
    size_t len =
        format_status_line(line, 1000000, 4000000, 62500, 1000000, 62500, state, c.columns);
    EXPECT_EQ(c.line, std::string(line, len));
    EXPECT_EQ(std::strlen(line), len);
  }
}

// Not a terminal (0), or one 79 or more columns wide, gets the full 78. Narrower ones get columns
// - 1, so 1 column gets none.
TEST(StatusLineTest, ClearWidthFitsTheTerminal) {
  EXPECT_EQ(78, status_clear_width(0));
  EXPECT_EQ(78, status_clear_width(80));
  EXPECT_EQ(78, status_clear_width(79));
  EXPECT_EQ(59, status_clear_width(60));
  EXPECT_EQ(0, status_clear_width(1));
}

struct DeadlineCase {
  const char* name;
  int64_t until;
  int64_t now;
  int64_t expected;
};

// The display ends only when now is strictly later than the deadline; a deadline equal to now
// stays.
TEST(StatusLineTest, VolumeDisplayExpiresOnlyAfterItsDeadline) {
  const DeadlineCase cases[] = {
      {"deadline later than now", 5000, 4999, 5000},
      {"deadline equal to now", 5000, 5000, 5000},
      {"deadline earlier than now", 5000, 5001, 0},
      {"not showing", 0, 5001, 0},
  };
  for (const DeadlineCase& c : cases) {
    SCOPED_TRACE(c.name);
    playback_state state;
    state.volume_shown_until = c.until;
    expire_volume_display(state, c.now);
    EXPECT_EQ(c.expected, state.volume_shown_until);
  }
}

// The captured output builds up: the second call's carriage return, blanks and carriage return
// follow the first call's two.
TEST(StatusLineTest, ClearWritesCarriageReturnsAroundBlanks) {
  captured_console console;
  clear_status_line(0);
  EXPECT_EQ("\r\r", console.out());
  clear_status_line(STATUS_LINE_WIDTH);
  EXPECT_EQ("\r\r\r" + std::string(78, ' ') + "\r", console.out());
}

TEST(ClockTest, NeverGoesBack) {
  int64_t first = now_ms();
  EXPECT_GE(now_ms(), first);
}

// show_status works on the global playback state; each test puts it back.
class ShowStatusTest : public testing::Test {
 protected:
  // Puts the global playback back as the constructor found it, through saved_.
  void TearDown() override { playback = saved_; }

  // Captures standard output around one show_status call, with the rate over the whole track and
  // no column limit.
  std::string show(int64_t bytes_sent, int64_t file_size, int64_t elapsed_ms) {
    testing::internal::CaptureStdout();
    show_status(bytes_sent, file_size, elapsed_ms, bytes_sent, elapsed_ms);
    return testing::internal::GetCapturedStdout();
  }

 private:
  playback_state saved_ = playback;
};

// show_status writes exactly what format_status_line makes for the same state, battery mark
// included.
TEST_F(ShowStatusTest, DrawsTheFormattedLine) {
  playback.volume_shown_until = 0;
  playback.battery_low = 8;
  EXPECT_EQ(format(1000000, 4000000, 62500, playback), show(1000000, 4000000, 62500));
}

// A deadline of 1 is long past, yet the first draw still shows 70/80 before it expires it. The
// next draw shows time and rate: 250 * 8 / 62500 rounds down to 0.
TEST_F(ShowStatusTest, PassedDeadlineShowsVolumeOnceMore) {
  playback.volume_left = 70;
  playback.volume_right = 80;
  playback.volume_shown_until = 1;  // long past on the monotonic clock
  EXPECT_NE(std::string::npos, show(250, 1000, 62500).find("] volume: 70/80     "));
  EXPECT_EQ(0, playback.volume_shown_until);
  EXPECT_NE(std::string::npos, show(250, 1000, 62500).find("] 1:02, 0 kbit/s"));
}

// A deadline an hour ahead shows the volumes and is left as it was.
TEST_F(ShowStatusTest, PendingDeadlineStays) {
  int64_t until = now_ms() + 3600 * 1000;
  playback.volume_shown_until = until;
  EXPECT_NE(std::string::npos, show(250, 1000, 62500).find("] volume: "));
  EXPECT_EQ(until, playback.volume_shown_until);
}

}  // namespace
