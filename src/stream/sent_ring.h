// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// The last bytes of a track that can't be read again (standard input, a FIFO, a device),
// kept by their offset in the track so that a track resumed after the loss of the link can
// send again what the player may not have received. One allocation, made when the track
// starts; taking and giving back bytes never allocates.

#include <cstddef>
#include <cstdint>

struct sent_ring {
  uint8_t* bytes = nullptr;
  size_t capacity = 0;
  int64_t end = 0;    ///< the offset after the last byte kept
  int64_t first = 0;  ///< no byte before this offset is held (a ring grown after it wrapped,
                      ///< or one restarted at an offset)
};

/// Allocates room for the last `capacity` bytes (at least 1), the ring empty at offset 0.
/// Returns false (errno set) when there is no memory; the ring then keeps nothing.
bool sent_ring_open(sent_ring* ring, size_t capacity);

/// Makes room for the last `capacity` bytes when the ring has less, keeping the bytes it
/// holds. Returns false (errno set) when there is no memory; the ring is then as it was.
bool sent_ring_grow(sent_ring* ring, size_t capacity);

/// Frees the ring's room; the ring then keeps nothing.
void sent_ring_close(sent_ring* ring);

/// Keeps the `len` bytes at `data` as the next ones of the track, letting the oldest go.
void sent_ring_put(sent_ring* ring, const uint8_t* data, size_t len);

/// Empties the ring, the next byte kept being the track's at `offset`.
void sent_ring_restart(sent_ring* ring, int64_t offset);

/// The offset of the oldest byte the ring still holds (`end` when it holds none).
int64_t sent_ring_start(const sent_ring& ring);

/// Copies the bytes from offset `from` on, at most `len`, into `out`. Returns how many: 0
/// when `from` is no longer held or is at or past the end.
size_t sent_ring_get(const sent_ring& ring, int64_t from, uint8_t* out, size_t len);
