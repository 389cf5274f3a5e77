// SPDX-License-Identifier: GPL-2.0-or-later

#include "stream/sent_ring.h"

#include <cstdlib>
#include <cstring>

bool sent_ring_open(sent_ring* ring, size_t capacity) {
  *ring = {};
  ring->bytes = static_cast<uint8_t*>(malloc(capacity));
  if (!ring->bytes)
    return false;
  ring->capacity = capacity;
  return true;
}

void sent_ring_close(sent_ring* ring) {
  free(ring->bytes);
  *ring = {};
}

void sent_ring_put(sent_ring* ring, const uint8_t* data, size_t len) {
  if (ring->capacity == 0)
    return;
  // `end` counts every byte of `len`, even those dropped below, so offsets stay the stream's.
  ring->end += static_cast<int64_t>(len);
  // Only the last `capacity` bytes can stay.
  if (len > ring->capacity) {
    data += len - ring->capacity;
    len = ring->capacity;
  }
  // A byte's slot is its offset modulo capacity, measured from the new `end`. For example, with
  // capacity 10, `end` 18 and 5 bytes put, `end` becomes 23, `at` is 8, two bytes fill slots 8 and
  // 9, and three wrap to slots 0 to 2.
  size_t at = static_cast<size_t>((ring->end - static_cast<int64_t>(len)) %
                                  static_cast<int64_t>(ring->capacity));
  size_t first = len < ring->capacity - at ? len : ring->capacity - at;
  memcpy(ring->bytes + at, data, first);
  memcpy(ring->bytes, data + first, len - first);
}

void sent_ring_restart(sent_ring* ring, int64_t offset) {
  ring->end = offset;
  // Raising `first` hides the bytes still stored, so the ring reads as empty from `offset` on.
  ring->first = offset;
}

int64_t sent_ring_start(const sent_ring& ring) {
  int64_t held = static_cast<int64_t>(ring.capacity);
  int64_t start = ring.end > held ? ring.end - held : 0;
  // The oldest offset still readable: the capacity back from `end`, but never before 0 or `first`.
  return start > ring.first ? start : ring.first;
}

size_t sent_ring_get(const sent_ring& ring, int64_t from, uint8_t* out, size_t len) {
  if (from < sent_ring_start(ring) || from >= ring.end)
    return 0;
  size_t left = static_cast<size_t>(ring.end - from);
  len = len < left ? len : left;
  // This is the same offset-to-slot rule that put uses, so a byte is read from where it was
  // written.
  size_t at = static_cast<size_t>(from % static_cast<int64_t>(ring.capacity));
  size_t first = len < ring.capacity - at ? len : ring.capacity - at;
  memcpy(out, ring.bytes + at, first);
  memcpy(out + first, ring.bytes, len - first);
  return len;
}

bool sent_ring_grow(sent_ring* ring, size_t capacity) {
  if (capacity <= ring->capacity)
    return true;
  sent_ring grown;
  if (!sent_ring_open(&grown, capacity))
    return false;
  // The bytes held go over in order, each to its offset's place in the larger room.
  int64_t start = sent_ring_start(*ring);
  // Starting `end` at `start` makes each put place bytes at their offsets modulo the new capacity.
  grown.end = start;
  grown.first = start;
  uint8_t chunk[4096];
  for (int64_t at = start; at < ring->end;) {
    size_t n = sent_ring_get(*ring, at, chunk, sizeof chunk);
    sent_ring_put(&grown, chunk, n);
    at += static_cast<int64_t>(n);
  }
  // The old room is freed only once every byte is copied; if open fails, the ring is left as it
  // was.
  sent_ring_close(ring);
  *ring = grown;
  return true;
}
