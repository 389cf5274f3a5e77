// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// The file that keeps the record of positions (see positions.h) between runs.

#include "cli/positions.h"

/// The record's path, malloc'd: $XDG_STATE_HOME/trackfeed/positions where XDG_STATE_HOME is
/// an absolute path, else ~/.local/state/trackfeed/positions (HOME, else the user's home
/// directory). Null when there is no home directory or no memory.
char* positions_path();

enum class positions_load { loaded, absent, damaged, not_a_file, failed };

/// Reads the record at `path` into the empty `list`. Returns absent when there is no file,
/// damaged when its text is no record (or over 4 MiB), not_a_file for a FIFO, a device or a
/// socket (never opened), failed with errno set when it can't be read (a directory gives
/// EISDIR); `list` stays empty but when loaded.
positions_load load_positions(const char* path, position_list* list);

/// Renames the damaged record at `path` aside, beside it, so that the next change doesn't
/// overwrite it: to PATH.damaged, or PATH.damaged-2 to -9 where those are taken. Returns the
/// new path, malloc'd; null with errno set when it can't (or when it is no longer damaged:
/// EAGAIN).
char* set_aside_positions(const char* path);

/// How long a change waits for another run's turn before it gives up (EWOULDBLOCK).
constexpr int POSITIONS_LOCK_WAIT_MS = 2000;

/// Changes the record at `path`: reads it as it is now (ignoring one that is damaged), lets
/// `change` change that list, and writes it whole into a new file (mode 0600) that is then
/// renamed over the old one, so that no reader ever finds half a record; the folder is made
/// (mode 0700, as are the missing folders above it) where it is missing. A damaged record is
/// set aside (set_aside_positions) first, and a FIFO, a device or a socket in its place is
/// replaced. Runs that change the record at once take turns, by a lock on the folder, waited
/// for up to POSITIONS_LOCK_WAIT_MS with the stop signals taken meanwhile. Returns -1 with
/// errno set when it can't: EWOULDBLOCK when the turn never came.
int change_positions(const char* path, void (*change)(position_list*, void*), void* context);
