// SPDX-License-Identifier: GPL-2.0-or-later

#include "stream/report.h"

#include <gtest/gtest.h>

#include <vector>

#include "stream/status_line.h"

namespace {

// One report's flags applied to the volumes before it, with the attenuation commands expected in
// order, the volumes after, and the skip and battery values expected.
struct report_case {
  const char* what;
  int left, right;  // volumes before
  uint8_t flags;
  std::vector<volume_command> sent;
  int left_after, right_after;
  bool skip;
  int battery;
};

}  // namespace

TEST(Report, ActsOnEachFlag) {
  // As the cases show, 0x01 is up, 0x02 skip, 0x04 down and 0x08 battery; left 95 and right 30
  // going up clamp the left at 100 while the right reaches 40, sent as 0 and 60.
  const report_case cases[] = {
      {"nothing", 90, 90, 0x00, {}, 90, 90, false, 0},
      {"up", 90, 90, 0x01, {{0, 0}}, 100, 100, false, 0},
      {"up caps each channel", 95, 30, 0x01, {{0, 60}}, 100, 40, false, 0},
      {"down", 90, 90, 0x04, {{20, 20}}, 80, 80, false, 0},
      {"down floors each channel", 5, 50, 0x04, {{100, 60}}, 0, 40, false, 0},
      {"both keys: down, then up", 90, 90, 0x05, {{20, 20}, {10, 10}}, 90, 90, false, 0},
      {"both keys at the limits", 100, 0, 0x05, {{10, 100}, {0, 90}}, 100, 10, false, 0},
      {"skip", 90, 90, 0x02, {}, 90, 90, true, 0},
      {"down and skip", 90, 90, 0x06, {{20, 20}}, 80, 80, true, 0},
      {"battery", 90, 90, 0x08, {}, 90, 90, false, 8},
      {"high bits ignored", 90, 90, 0xF0, {}, 90, 90, false, 0},
      {"everything", 50, 50, 0xFF, {{60, 60}, {50, 50}}, 50, 50, true, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    playback_state state;
    state.volume_left = c.left;
    state.volume_right = c.right;
    state.battery_low = 8;  // every report rewrites it
    // Type 0x04 is taken as a status report; the byte after the flags is never read.
    const uint8_t msg[] = {0x04, c.flags, 0x55};
    message_effect effect = handle_player_message(msg, sizeof msg, state, 1000);
    ASSERT_EQ(c.sent.size(), static_cast<size_t>(effect.volume_count));
    for (size_t i = 0; i < c.sent.size(); ++i) {
      EXPECT_EQ(c.sent[i].attenuation_left, effect.volume[i].attenuation_left);
      EXPECT_EQ(c.sent[i].attenuation_right, effect.volume[i].attenuation_right);
    }
    EXPECT_EQ(c.left_after, state.volume_left);
    EXPECT_EQ(c.right_after, state.volume_right);
    EXPECT_EQ(c.skip, effect.skip);
    EXPECT_EQ(c.battery, state.battery_low);
    // The display deadline moves to now plus VOLUME_SHOW_MS only when a volume command was sent;
    // otherwise the fresh state keeps 0.
    EXPECT_EQ(c.sent.empty() ? 0 : 1000 + VOLUME_SHOW_MS, state.volume_shown_until);
    EXPECT_FALSE(effect.unknown);
  }
}

TEST(Report, OtherTypesAreUnknownAndChangeNothing) {
  // 0x80 and 0xFF come back as negative types, since effect.type holds the byte read as signed.
  for (int type : {0x00, 0x03, 0x05, 0x7F, 0x80, 0xFF}) {
    playback_state state;
    const uint8_t msg[] = {static_cast<uint8_t>(type), 0x07};
    message_effect effect = handle_player_message(msg, sizeof msg, state, 0);
    EXPECT_TRUE(effect.unknown);
    EXPECT_EQ(static_cast<int8_t>(type), effect.type);
    EXPECT_EQ(0, effect.volume_count);
    EXPECT_FALSE(effect.skip);
    EXPECT_EQ(90, state.volume_left);
  }
}

TEST(Report, WithoutFlagsByteIsIgnored) {
  playback_state state;
  state.battery_low = 8;
  const uint8_t msg[] = {0x04, 0x07};  // what a previous packet left behind in the buffer
  // len is 1, so the second byte is never read, although its flags would press down, skip and up
  // together.
  message_effect effect = handle_player_message(msg, 1, state, 0);
  EXPECT_FALSE(effect.unknown);
  EXPECT_FALSE(effect.skip);
  EXPECT_EQ(0, effect.volume_count);
  EXPECT_EQ(8, state.battery_low);
  EXPECT_EQ(90, state.volume_left);
}
