// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// The simulated player's log with --stamps 1: each line begins with the time in
// microseconds, which shows a pause as a gap in the data.

#include <algorithm>
#include <string>
#include <vector>

struct stamped_event {
  long long us;
  std::string what;
};

inline std::vector<stamped_event> stamped_events(const std::vector<std::string>& lines) {
  std::vector<stamped_event> events;
  for (const auto& line : lines) {
    size_t blank = line.find(' ');
    if (blank != std::string::npos)
      events.push_back({std::stoll(line.substr(0, blank)), line.substr(blank + 1)});
  }
  return events;
}

/// The times between one data packet and the next, in ms, longest first.
inline std::vector<long long> data_gaps_ms(const std::vector<stamped_event>& events) {
  std::vector<long long> gaps;
  long long last = -1;
  for (const stamped_event& e : events) {
    if (e.what.rfind("data ", 0) != 0)
      continue;
    if (last >= 0)
      gaps.push_back((e.us - last) / 1000);
    last = e.us;
  }
  std::sort(gaps.rbegin(), gaps.rend());
  return gaps;
}
