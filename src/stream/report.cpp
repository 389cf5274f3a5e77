// SPDX-License-Identifier: GPL-2.0-or-later

#include "stream/report.h"

#include "link/player_proto.h"
#include "stream/status_line.h"

namespace {

// Each channel is clamped right after its own step, so the two stay independent.
void step_volume(message_effect& effect, playback_state& state, int step, int64_t now) {
  state.volume_right = clamp_volume(state.volume_right + step);
  state.volume_left = clamp_volume(state.volume_left + step);
  // The player takes attenuation, not volume, so a channel at 80 is sent as 20; each key pressed
  // adds one command.
  effect.volume[effect.volume_count++] = {100 - state.volume_left, 100 - state.volume_right};
  state.volume_shown_until = now + VOLUME_SHOW_MS;
}

}  // namespace

message_effect handle_player_message(const uint8_t* msg, size_t len, playback_state& state,
                                     int64_t now) {
  message_effect effect;
  if (msg[0] != MSG_REPORT) {
    effect.unknown = true;
    // NOLINTNEXTLINE(bugprone-signed-char-misuse,cert-str34-c): shown signed on purpose
    effect.type = static_cast<int8_t>(msg[0]);
    return effect;
  }
  if (len < 2)
    return effect;
  uint8_t flags = msg[1];
  // Down goes before up, so a report with both sends two commands and ends where it began unless a
  // limit clamped a step: left 100 and right 0 go to 90 and 0, then to 100 and 10.
  if (flags & REPORT_VOLUME_DOWN)
    step_volume(effect, state, -VOLUME_STEP, now);
  if (flags & REPORT_SKIP)
    effect.skip = true;
  if (flags & REPORT_VOLUME_UP)
    step_volume(effect, state, VOLUME_STEP, now);
  // Assigned on every report, so the flag clears whenever the bit is off.
  state.battery_low = flags & REPORT_BATTERY_LOW;
  return effect;
}
