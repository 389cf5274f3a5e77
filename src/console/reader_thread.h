// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// A reader of its own for a description that other programs share and that this process can't
// get one of its own of (another user's pipe): a thread reads it, waiting as long as it takes,
// into a pipe of the program's own that the loop reads without ever waiting. No flag of the
// shared description is ever changed.

/// Starts a reader of `fd` and returns the read end of its pipe, non-blocking: its bytes are
/// those of `fd`, and it ends where `fd` ends or fails. -1 with errno when the thread or the
/// pipe can't be had.
int start_reader(int fd);
