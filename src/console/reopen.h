// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// A file description of the program's own for a descriptor it shares with other programs (the
// shell, a pager, a reader beside it): flags such as O_NONBLOCK set there are seen by nobody
// else, and nothing is left behind however the process ends.

/// Whether `fd` is the master side of a pseudo-terminal: opened again, by its path or
/// through /proc, it would be a new terminal, not this one.
bool is_pty_master(int fd);

/// Whether `fd` is the process's controlling terminal (not the master of it).
bool is_controlling_terminal(int fd);

/// Whether `a` and `b` are open on the same file.
bool same_file(int a, int b);

/// Opens the file that `fd` is open on again through /proc/self/fd, with `flags` and
/// O_NOCTTY and O_CLOEXEC, and returns the new descriptor. -1 with errno where /proc refuses
/// (another user's pipe or terminal, no /proc), and with ENXIO where that would open another
/// file (a pseudo-terminal's master, or any file that an open makes anew).
int reopen_privately(int fd, int flags);
