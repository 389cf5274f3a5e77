// SPDX-License-Identifier: GPL-2.0-or-later
// Looks for the frame that holds any byte of any stream, and reads every 4 bytes as a header.

#include <fuzzer/FuzzedDataProvider.h>

#include <cassert>
#include <cstdint>
#include <memory>
#include <vector>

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
  return 0;
}
