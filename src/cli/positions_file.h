// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// The file that keeps the record of positions (see positions.h) between runs.

#include "cli/positions.h"

/// The record's path, malloc'd: $XDG_STATE_HOME/trackfeed/positions where XDG_STATE_HOME is
/// an absolute path, else ~/.local/state/trackfeed/positions (HOME, else the user's home
/// directory). Null when there is no home directory or no memory.
char* positions_path();

enum class positions_load { loaded, absent, damaged, failed };

/// Reads the record at `path` into the empty `list`. Returns absent when there is no file,
/// damaged when its text is no record (or over 4 MiB), failed with errno set when it can't be
/// read (a directory gives EISDIR); `list` stays empty but when loaded.
positions_load load_positions(const char* path, position_list* list);

/// Changes the record at `path`: reads it as it is now (ignoring one that is damaged), lets
/// `change` change that list, and writes it whole into a new file (mode 0600) that is then
/// renamed over the old one, so that no reader ever finds half a record; the folder is made
/// (mode 0700, as are the missing folders above it) where it is missing. Runs that change the
/// record at once take turns, by a lock on the folder. Returns -1 with errno set when it can't.
int change_positions(const char* path, void (*change)(position_list*, void*), void* context);
