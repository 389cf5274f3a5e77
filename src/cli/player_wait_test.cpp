// SPDX-License-Identifier: GPL-2.0-or-later

#include "cli/player_wait.h"

#include <gtest/gtest.h>

#include <string>

// 599001 ms shows 600 s because the seconds are rounded up; 1 ms still shows 1 s, and only 0 shows
// 0 s.
TEST(FormatWaitStatus, ShowsTheWholeSecondsLeftRoundedUp) {
  struct {
    int64_t left_ms;
    const char* line;
  } cases[] = {
      {600000, "  [waiting for the player: 600 s left]\r"},
      {599001, "  [waiting for the player: 600 s left]\r"},
      {1, "  [waiting for the player: 1 s left]\r"},
      {0, "  [waiting for the player: 0 s left]\r"},
      {86400000, "  [waiting for the player: 86400 s left]\r"},
  };
  for (const auto& c : cases) {
    char line[64];
    // The line is compared by the returned length, so no terminating NUL is needed.
    size_t len = format_wait_status(line, c.left_ms);
    EXPECT_EQ(std::string(c.line), std::string(line, len));
  }
}
