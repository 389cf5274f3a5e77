// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// Scripted events of the simulated player: "--at TRIGGER=ACTION" values and the matching of
// triggers against what happens on the link.

#include <cstdint>
#include <string_view>
#include <vector>

enum class TriggerKind {
  START,     ///< the player is listening for the first time
  FIRMWARE,  ///< the count-th firmware request arrived (any first one when count is 0); the
             ///< reply is not sent yet
  REPLY,     ///< the firmware reply was sent
  DATA,      ///< the count-th data packet of a track arrived
  RESET,     ///< the count-th reset command arrived
};

struct Trigger {
  TriggerKind kind = TriggerKind::FIRMWARE;
  long long track = -1;  ///< DATA only: the track it applies to, -1 for any track
  long long count = 0;   ///< DATA, RESET and FIRMWARE: the packet, reset or request number
};

enum class ActionKind { REPORT, SEND, PAUSE, CLOSE, HANG, FLOOD, AWAY };

struct Action {
  ActionKind kind = ActionKind::CLOSE;
  std::vector<uint8_t> bytes;  ///< REPORT and SEND: the whole message
  long long amount = 0;        ///< PAUSE, AWAY: milliseconds; FLOOD: number of reports; SEND:
                               ///< how many times (burst), 0 for once
  uint32_t seed = 0;           ///< FLOOD: start of the flag generator
  uint8_t mask = 0xFF;         ///< FLOOD: the flag bits that may be set
};

struct ScriptEvent {
  Trigger trigger;
  Action action;
  bool fired = false;
};

/// Parses "TRIGGER=ACTION". Returns false when the text is not one.
bool parse_event(std::string_view text, ScriptEvent* event);

/// Marks as fired the events not yet fired that match, and returns their actions in the order
/// of the events. `track` and `count` describe DATA and RESET occasions and are ignored otherwise.
std::vector<Action> take_actions(std::vector<ScriptEvent>* events, TriggerKind kind,
                                 long long track = 0, long long count = 0);
