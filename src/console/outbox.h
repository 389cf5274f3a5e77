// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// Output to one console descriptor that never waits for it. What the descriptor can't take yet
// waits here, in order, and goes out as it can; of the status lines only the latest waits, as
// an older one would only be overwritten. A descriptor that fails for good is remembered and
// written no more.
//
// A descriptor that keeps message boundaries (a datagram or seqpacket socket) gets each write
// as a message of its own, never a merged backlog: its outbox keeps `records`, each waiting
// write with its length in front of it.

#include <sys/types.h>

#include <cstddef>

/// The most bytes that wait for one descriptor: the caller waits for it beyond that.
constexpr size_t OUTBOX_MAX = size_t{256} * 1024;
/// Room for the longest status line.
constexpr size_t OUTBOX_STATUS_MAX = 256;

struct outbox {
  int fd = -1;
  /// Writes without waiting; returns what write(2) returns.
  ssize_t (*put)(int fd, const void* bytes, size_t len) = nullptr;
  char* queue = nullptr;  ///< bytes waiting, oldest first; allocated when first needed
  size_t queued = 0;
  size_t capacity = 0;
  char status[OUTBOX_STATUS_MAX];  ///< a status line not yet written
  size_t status_len = 0;
  int error = 0;         ///< errno of the write that failed, 0 while none has
  bool records = false;  ///< each write goes out as one message (or, too long, as pieces)
};

/// Queues `len` bytes behind what waits and writes what the descriptor takes now. Returns how
/// many bytes it took: fewer than `len` only when OUTBOX_MAX bytes wait already. Bytes for a
/// descriptor that failed are taken and dropped. With `records`, what it took goes out as one
/// message, or as pieces of it where the descriptor refuses it whole (EMSGSIZE).
size_t outbox_write(outbox& box, const char* bytes, size_t len);

/// Shows the status line `line` of `len` bytes (at most OUTBOX_STATUS_MAX) at once, or after
/// what waits, in place of any status line still waiting.
void outbox_status(outbox& box, const char* line, size_t len);

/// Writes what waits, as far as the descriptor takes it now.
void outbox_flush(outbox& box);

/// Whether anything waits for the descriptor.
bool outbox_waiting(const outbox& box);

/// Frees the queue.
void outbox_free(outbox& box);
