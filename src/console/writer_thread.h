// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// A writer of its own for a description that other programs share and that this process can't
// get one of its own of (another user's pipe or terminal): a thread that does nothing but write
// it, waiting as long as the description takes. The loop hands it bytes without ever waiting,
// and no flag of the shared description is ever changed, so nothing another program does
// on it can fail because of this one, and nothing is left behind however the process ends.

#include <sys/types.h>

#include <cstddef>

struct writer_thread;

/// Starts a writer for `fd`, one of the two the process may have; returns null when the thread
/// or its descriptors can't be had (errno set).
writer_thread* start_writer(int fd);

/// Hands the writer as much of `bytes` as its buffer holds, without waiting. Returns how many
/// it took; -1 with EAGAIN while it still writes what it took before, or with the errno of a
/// write of it that failed.
ssize_t writer_put(writer_thread* writer, const void* bytes, size_t len);

/// The descriptor that is readable (POLLIN) while the writer takes more.
int writer_ready_fd(const writer_thread* writer);

/// Whether the writer still writes what it took.
bool writer_busy(const writer_thread* writer);
