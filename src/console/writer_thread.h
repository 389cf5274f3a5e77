// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// A writer of its own for a description that other programs share and that this process can't
// get one of its own of (another user's pipe or terminal): a thread that does nothing but write
// it, waiting as long as the description takes. The loop hands it bytes without ever waiting,
// and no flag of the shared description is ever changed, so nothing another program does
// on it can fail because of this one, and nothing is left behind however the process ends.
//
// Message bytes are written all and in order. Of the status lines, drawn as often as a packet
// goes out, the thread takes the latest when it is free and at most one per
// WRITER_STATUS_PACE_MS: nothing is handed over, and no thread woken, per packet.

#include <sys/types.h>

#include <cstddef>

/// The least time between two status lines that the writer writes.
constexpr int WRITER_STATUS_PACE_MS = 50;

struct writer_thread;

/// Starts a writer for `fd`, one of the two the process may have; returns null when the thread
/// or its descriptors can't be had (errno set).
writer_thread* start_writer(int fd);

/// Hands the writer as much of `bytes` as its buffer has room for, behind what it holds,
/// without waiting; a status line it still holds goes before them. Returns how many it took;
/// -1 with EAGAIN while it has no room (writer_ready_fd tells when it has), or with the errno
/// of a write of it that failed.
ssize_t writer_put(writer_thread* writer, const void* bytes, size_t len);

/// Gives the writer the status line `line` of `len` bytes (at most 256) in place of any it
/// holds, without waiting; it is written after the bytes handed over before it. Returns 0, or
/// -1 with the errno of a write that failed.
int writer_status(writer_thread* writer, const char* line, size_t len);

/// The descriptor that is readable (POLLIN) once the writer has room again after writer_put
/// refused bytes, or has written everything after writer_busy found it busy.
int writer_ready_fd(const writer_thread* writer);

/// Whether the writer still has bytes or a status line to write; if so it writes them without
/// pacing from now on, and makes writer_ready_fd readable once it has.
bool writer_busy(writer_thread* writer);
