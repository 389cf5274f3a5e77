// SPDX-License-Identifier: GPL-2.0-or-later
// Looks for the frame that holds any byte of any stream, and for the next confirmed one, reads
// every 4 bytes as a header, and walks the frames across breaks, in one piece and in many.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <memory>
#include <vector>

#include "stream/frame_clock.h"
#include "stream/mp3_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const bool at_end = input.ConsumeBool();
  const size_t target = input.ConsumeIntegralInRange<size_t>(0, 1 << 16);
  // The stream in a buffer of its own size, so that a read past its end shows.
  std::vector<uint8_t> bytes = input.ConsumeRemainingBytes<uint8_t>();
  const size_t len = bytes.size();
  std::unique_ptr<uint8_t[]> stream(new uint8_t[len]);
  std::copy(bytes.begin(), bytes.end(), stream.get());

  for (size_t i = 0; i + 4 <= len; ++i) {
    mp3_frame f;
    if (parse_frame_header(stream.get() + i, &f))
      assert(f.length > 0 && static_cast<size_t>(f.length) <= MP3_MAX_FRAME);
  }
  long start = find_frame_start(stream.get(), len, target, at_end);
  assert(start >= -1 && start <= static_cast<long>(target));
  if (start >= 0 && static_cast<size_t>(start) != target) {
    // A frame found holds the target.
    mp3_frame f;
    assert(static_cast<size_t>(start) + 4 <= len && parse_frame_header(stream.get() + start, &f));
    assert(static_cast<size_t>(start) + static_cast<size_t>(f.length) > target);
  }
  long confirmed = find_confirmed_frame(stream.get(), len, target, at_end);
  assert(confirmed == -1 ||
         (confirmed >= static_cast<long>(target) && static_cast<size_t>(confirmed) + 4 <= len));

  // The walk lands on a frame, the same however the bytes come.
  frame_clock whole = frame_clock_searching(0);
  frame_walk walked = frame_clock_walk(&whole, stream.get(), len, 0, true, INT64_MAX);
  assert(walked == frame_walk::ended && whole.next >= 0);
  assert(whole.last_frame < 0 || whole.skipped <= whole.next);
  frame_clock pieces = frame_clock_searching(0);
  const size_t piece = MP3_CONFIRM_BYTES + 1 + target % 4096;
  do {
    size_t at = static_cast<size_t>(pieces.next);
    size_t n = at < len ? std::min(piece, len - at) : 0;
    walked = frame_clock_walk(&pieces, stream.get() + at, n, pieces.next, at + n >= len, INT64_MAX);
  } while (walked == frame_walk::needs_bytes);
  assert(pieces.us == whole.us && pieces.next == whole.next);
  return 0;
}
