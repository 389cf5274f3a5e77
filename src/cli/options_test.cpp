// SPDX-License-Identifier: GPL-2.0-or-later

#include "cli/options.h"

#include <gtest/gtest.h>

// Each case starts at 90,90, so a volume still at 90 was not read. strtoll saturates values too
// large for long long, and clamp_volume then brings every number into 0..100. "- 5" has no digit
// right after its sign, so nothing is read.
TEST(ScanVolume, ReadsLikeScanfAndClamps) {
  struct {
    const char* value;
    int left, right;
  } cases[] = {
      {"80,75", 80, 75},
      {"50", 50, 90},  // only the left number is there
      {"", 90, 90},
      {"abc", 90, 90},
      {"-5,200", 0, 100},
      {"50 ,60", 50, 90},  // the comma must follow the number at once
      {"50, 60", 50, 60},  // white space before a number is skipped
      {" +40,-0", 40, 0},
      {"60,x", 60, 90},
      {"- 5,5", 90, 90},
      {"99999999999,-99999999999", 100, 0},
      {"99999999999999999999999,1", 100, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    int left = 90, right = 90;
    scan_volume(c.value, &left, &right);
    EXPECT_EQ(c.left, left);
    EXPECT_EQ(c.right, right);
  }
}

// Only four characters are compared, so longer words that begin with "soft" or "hard" pass.
// Shorter prefixes such as "so" fail.
TEST(ScanResetMode, ComparesFourCharactersInAnyCase) {
  struct {
    const char* value;
    int mode;
  } cases[] = {
      {"soft", 0}, {"SOFT", 0}, {"softly", 0},  {"hard", 1}, {"Hardware", 1},
      {"so", -1},  {"", -1},    {"medium", -1}, {"har", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(c.mode, scan_reset_mode(c.value));
  }
}

// Only the one digit right after "hci" is read, so "hci12" gives 1 and a sign gives -1.
TEST(ScanInterface, TakesOneDigitAfterHci) {
  struct {
    const char* value;
    int number;
  } cases[] = {
      {"hci0", 0}, {"HCI1", 1},  {"hCi9", 9}, {"hci12", 1},  // one digit counts
      {"hci", -1}, {"hcix", -1}, {"x", -1},   {"", -1},     {"hc1", -1}, {"hci-1", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(c.number, scan_interface(c.value));
  }
}

// The first character must be a digit, so a sign or a leading space is refused. Trailing text,
// values above a day and values beyond long (ERANGE) also give -1.
TEST(ScanWaitSeconds, TakesWholeSecondsUpToADay) {
  struct {
    const char* value;
    int seconds;
  } cases[] = {
      {"0", 0},     {"1", 1},
      {"600", 600}, {"86400", 86400},
      {"007", 7},   {"86401", -1},
      {"", -1},     {"-5", -1},
      {"+5", -1},   {" 5", -1},
      {"5s", -1},   {"1.5", -1},
      {"abc", -1},  {"99999999999999999999", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(c.seconds, scan_wait_seconds(c.value));
  }
}
