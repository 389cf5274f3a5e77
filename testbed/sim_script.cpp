// SPDX-License-Identifier: GPL-2.0-or-later

#include "sim_script.h"

#include "link/player_proto.h"
#include "sim_text.h"

namespace {

// Upper bound for counts, track numbers and milliseconds in scripts.
constexpr long long MAX_COUNT = 1000000000LL;

// Splits `text` at its first `sep`; false when there is none.
bool split(std::string_view text, char sep, std::string_view* head, std::string_view* tail) {
  // Only the first separator splits, so "track:2:data:5" gives head "track" and tail "2:data:5",
  // which is split again.
  size_t at = text.find(sep);
  if (at == std::string_view::npos)
    return false;
  *head = text.substr(0, at);
  *tail = text.substr(at + 1);
  return true;
}

// Counts start at 1, so "data:0" is rejected. A FIRMWARE count of 0 comes only from a bare
// "firmware".
bool parse_count(std::string_view text, long long* count) {
  return parse_number(text, 1, MAX_COUNT, count);
}

bool parse_trigger(std::string_view text, Trigger* trigger) {
  std::string_view head, tail;
  if (text == "firmware" || text == "reply" || text == "start") {
    trigger->kind = text == "firmware" ? TriggerKind::FIRMWARE
                    : text == "reply"  ? TriggerKind::REPLY
                                       : TriggerKind::START;
    return true;
  }
  if (!split(text, ':', &head, &tail))
    return false;
  if (head == "firmware") {
    trigger->kind = TriggerKind::FIRMWARE;
    return parse_count(tail, &trigger->count);
  }
  if (head == "reset") {
    trigger->kind = TriggerKind::RESET;
    return parse_count(tail, &trigger->count);
  }
  if (head == "data") {
    trigger->kind = TriggerKind::DATA;
    return parse_count(tail, &trigger->count);
  }
  if (head != "track")
    return false;
  std::string_view track, rest, word, count;
  // Accepts exactly "track:K:data:N". K may be 0, unlike N.
  if (!split(tail, ':', &track, &rest) || !split(rest, ':', &word, &count) || word != "data")
    return false;
  trigger->kind = TriggerKind::DATA;
  return parse_number(track, 0, MAX_COUNT, &trigger->track) && parse_count(count, &trigger->count);
}

// "N:SEED" or "N:SEED:MASK".
bool parse_flood(std::string_view text, Action* action) {
  std::string_view count, seed, mask;
  // Without a mask, every flag bit may be set.
  long long seed_value = 0, mask_value = 0xFF;
  if (!split(text, ':', &count, &seed))
    return false;
  // seed is cut at a second colon only when there is one, so "10:7:3" gives count 10, seed 7 and
  // mask 3, while "10:7" keeps mask 0xFF. A count of 0 is accepted here.
  if (split(seed, ':', &seed, &mask) && !parse_number(mask, 0, 255, &mask_value))
    return false;
  if (!parse_number(count, 0, MAX_COUNT, &action->amount) ||
      !parse_number(seed, 0, UINT32_MAX, &seed_value))
    return false;
  action->seed = static_cast<uint32_t>(seed_value);
  action->mask = static_cast<uint8_t>(mask_value);
  return true;
}

bool parse_action(std::string_view text, Action* action) {
  std::string_view head, tail;
  if (text == "close" || text == "hang") {
    action->kind = text == "close" ? ActionKind::CLOSE : ActionKind::HANG;
    return true;
  }
  if (!split(text, ':', &head, &tail))
    return false;
  if (head == "report") {
    long long flags = 0;
    action->kind = ActionKind::REPORT;
    if (!parse_number(tail, 0, 255, &flags))
      return false;
    // REPORT keeps the whole message, the report type and its flag byte, in bytes.
    action->bytes = {MSG_REPORT, static_cast<uint8_t>(flags)};
    return true;
  }
  if (head == "send") {
    action->kind = ActionKind::SEND;
    return parse_hex(tail, &action->bytes);
  }
  if (head == "burst") {
    std::string_view count, hex;
    // A burst is a SEND whose amount repeats it. A plain send leaves amount 0, meaning once.
    action->kind = ActionKind::SEND;
    return split(tail, ':', &count, &hex) && parse_number(count, 1, MAX_COUNT, &action->amount) &&
           parse_hex(hex, &action->bytes);
  }
  if (head == "pause" || head == "away") {
    action->kind = head == "pause" ? ActionKind::PAUSE : ActionKind::AWAY;
    // Both accept 0 milliseconds.
    return parse_number(tail, 0, MAX_COUNT, &action->amount);
  }
  if (head == "flood") {
    action->kind = ActionKind::FLOOD;
    return parse_flood(tail, action);
  }
  return false;
}

// DATA needs the exact packet number and a trigger track of -1 or the same track. RESET needs the
// exact reset number. FIRMWARE with count 0 matches any request number. START and REPLY always
// match.
bool matches(const Trigger& trigger, TriggerKind kind, long long track, long long count) {
  if (trigger.kind != kind)
    return false;
  if (kind == TriggerKind::DATA)
    return trigger.count == count && (trigger.track < 0 || trigger.track == track);
  if (kind == TriggerKind::RESET)
    return trigger.count == count;
  if (kind == TriggerKind::FIRMWARE)
    return trigger.count == 0 || trigger.count == count;
  return true;
}

}  // namespace

bool parse_event(std::string_view text, ScriptEvent* event) {
  std::string_view trigger, action;
  // Triggers hold no '=', so the first one separates the two halves.
  if (!split(text, '=', &trigger, &action))
    return false;
  *event = ScriptEvent{};
  return parse_trigger(trigger, &event->trigger) && parse_action(action, &event->action);
}

std::vector<Action> take_actions(std::vector<ScriptEvent>* events, TriggerKind kind,
                                 long long track, long long count) {
  std::vector<Action> actions;
  for (ScriptEvent& event : *events) {
    // Each event fires at most once. All unfired events that match the same occasion fire
    // together, e.g. two data:3 events both fire on the third packet.
    if (event.fired || !matches(event.trigger, kind, track, count))
      continue;
    event.fired = true;
    actions.push_back(event.action);
  }
  return actions;
}
