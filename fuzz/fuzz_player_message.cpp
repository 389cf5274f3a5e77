// SPDX-License-Identifier: GPL-2.0-or-later
// Hands any message from the player, of any length, to the handler against any playback
// state, and the same bytes to the firmware reply parser.

#include <fuzzer/FuzzedDataProvider.h>

#include <cassert>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "common/playback.h"
#include "link/player_proto.h"
#include "stream/report.h"

namespace {

void check_volume_command(const volume_command& v) {
  assert(v.attenuation_left >= 0 && v.attenuation_left <= 100);
  assert(v.attenuation_right >= 0 && v.attenuation_right <= 100);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  playback_state state;
  state.volume_left = input.ConsumeIntegralInRange(0, 100);
  state.volume_right = input.ConsumeIntegralInRange(0, 100);
  state.battery_low = input.ConsumeBool() ? REPORT_BATTERY_LOW : 0;
  state.volume_shown_until = input.ConsumeIntegral<int64_t>();
  // A reading of the monotonic clock in ms: never negative, and centuries from overflowing.
  const int64_t now = input.ConsumeIntegralInRange<int64_t>(0, INT64_C(1) << 52);
  // The message in a buffer of its own size, so that a read past its end shows.
  std::vector<uint8_t> bytes = input.ConsumeRemainingBytes<uint8_t>();
  if (bytes.empty())
    return 0;
  const size_t len = bytes.size();
  std::unique_ptr<uint8_t[]> msg(new uint8_t[len]);
  std::memcpy(msg.get(), bytes.data(), len);

  const playback_state before = state;
  message_effect effect = handle_player_message(msg.get(), len, state, now);

  assert(state.volume_left >= 0 && state.volume_left <= 100);
  assert(state.volume_right >= 0 && state.volume_right <= 100);
  assert(state.battery_low == 0 || state.battery_low == REPORT_BATTERY_LOW);
  assert(effect.volume_count >= 0 && effect.volume_count <= 2);
  for (int i = 0; i < effect.volume_count; ++i)
    check_volume_command(effect.volume[i]);
  if (effect.volume_count > 0) {
    const volume_command& last = effect.volume[effect.volume_count - 1];
    assert(last.attenuation_left == 100 - state.volume_left);
    assert(last.attenuation_right == 100 - state.volume_right);
  }
  const bool report = msg[0] == MSG_REPORT;
  assert(effect.unknown == !report);
  if (!report)
    assert(effect.type == static_cast<int8_t>(msg[0]));
  if (!report || len < 2) {
    // Nothing but a whole report changes the state.
    assert(effect.volume_count == 0 && !effect.skip);
    assert(std::memcmp(&state, &before, sizeof state) == 0);
  } else {
    assert(effect.skip == ((msg[1] & REPORT_SKIP) != 0));
    assert(state.battery_low == (msg[1] & REPORT_BATTERY_LOW));
  }

  char id[FIRMWARE_REPLY_MAX];
  std::memset(id, 0xAA, sizeof id);
  bool parsed = parse_firmware_reply(msg.get(), len, id);
  assert(parsed == (msg[0] == MSG_FIRMWARE));
  assert(strnlen(id, sizeof id) < sizeof id);
  return 0;
}
