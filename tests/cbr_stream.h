// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// An MPEG-1 Layer III stream at 128 kbit/s and 44.1 kHz made in the test: frames of 417
// bytes and, every other one, 418 with the padding bit, 26.122 ms each, their bodies noise.

#include <algorithm>
#include <string>
#include <vector>

#include "harness.h"

struct cbr_stream {
  std::string bytes;
  std::vector<size_t> frame_starts;

  bool is_frame_start(size_t at) const {
    return std::count(frame_starts.begin(), frame_starts.end(), at) > 0;
  }
};

/// `count` frames after `tag`, their bodies noise from `seed`.
inline cbr_stream cbr_frames(size_t count, unsigned seed, const std::string& tag = "") {
  cbr_stream s;
  s.bytes = tag;
  std::string body = noise(count * 418, seed);
  for (size_t i = 0; i < count; ++i) {
    bool padded = i % 2 == 1;
    s.frame_starts.push_back(s.bytes.size());
    s.bytes += std::string{'\xFF', '\xFB', padded ? '\x92' : '\x90', '\x00'};
    s.bytes += body.substr(i * 418, padded ? 414 : 413);
  }
  return s;
}

/// The playing time of one frame of a cbr_stream, in microseconds.
constexpr long long CBR_FRAME_US = 1152LL * 1000000 / 44100;
