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
//
// A terminal never makes the writer wait: past OUTBOX_MAX the oldest waiting lines give way
// (all but the first, which may be begun on the screen), and one line in their place says how
// many were not shown.

#include <sys/types.h>

#include <cstddef>

/// The bytes waiting for a descriptor that doesn't drop lines past which the run sends no
/// data until it takes more (outbox_full): the player's reports and the keys are still
/// answered, and their lines wait in the room above it.
constexpr size_t OUTBOX_BOUND = size_t{256} * 1024;
/// The most bytes that wait for one descriptor: beyond that the caller waits for it, or on a
/// terminal the oldest lines give way.
constexpr size_t OUTBOX_MAX = OUTBOX_BOUND + size_t{64} * 1024;
/// Room for the longest status line.
constexpr size_t OUTBOX_STATUS_MAX = 256;

struct outbox {
  int fd = -1;
  /// Writes without waiting; returns what write(2) returns.
  ssize_t (*put)(int fd, const void* bytes, size_t len) = nullptr;
  /// Where set, takes a status line whole in place of any it holds, without waiting, when
  /// nothing else waits here; returns 0, or -1 with errno when the descriptor failed.
  int (*put_status)(int fd, const char* line, size_t len) = nullptr;
  char* queue = nullptr;  ///< bytes waiting, oldest first; allocated when first needed
  size_t queued = 0;
  size_t capacity = 0;
  char status[OUTBOX_STATUS_MAX];  ///< a status line not yet written
  size_t status_len = 0;
  int error = 0;             ///< errno of the write that failed, 0 while none has
  bool records = false;      ///< each write goes out as one message (or, too long, as pieces)
  bool drops_lines = false;  ///< a terminal: past OUTBOX_MAX the oldest lines give way
  bool held = false;         ///< nothing is written while set; what comes waits
  size_t dropped = 0;        ///< lines that gave way, told by the notice in the queue
  size_t notice_at = 0;      ///< where the notice stands in the queue, `notice_len` bytes long
  size_t notice_len = 0;
};

/// Queues `len` bytes behind what waits and writes what the descriptor takes now. Returns how
/// many bytes it took: fewer than `len` only when OUTBOX_MAX bytes wait already and the
/// outbox doesn't drop lines (with `drops_lines` it takes them all). Bytes for a
/// descriptor that failed are taken and dropped. With `records`, what it took goes out as one
/// message, or as pieces of it where the descriptor refuses it whole (EMSGSIZE).
size_t outbox_write(outbox& box, const char* bytes, size_t len);

/// Shows the status line `line` of `len` bytes (at most OUTBOX_STATUS_MAX) at once, or after
/// what waits, in place of any status line still waiting.
void outbox_status(outbox& box, const char* line, size_t len);

/// Writes what waits, as far as the descriptor takes it now (nothing while `held`).
void outbox_flush(outbox& box);

/// Whether anything waits for the descriptor.
bool outbox_waiting(const outbox& box);

/// Whether OUTBOX_BOUND bytes or more wait for a descriptor that doesn't drop lines.
bool outbox_full(const outbox& box);

/// Frees the queue.
void outbox_free(outbox& box);
