// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// Standard input played as a track. A pipe, a FIFO or a terminal may have other readers (`cat`
// beside the run, a shell): one of them may take the bytes that the loop's poll saw, and a
// read that then waited would hold up the player and the signals.

/// A descriptor to read standard input from without ever waiting: for a pipe, a FIFO or a
/// terminal, a description of the program's own, non-blocking (reopen.h), or where none can
/// be had the read end of a pipe that a thread fills from it (reader_thread.h); standard input
/// itself for anything else (a file, a device, a socket), or where neither can be had.
int open_standard_input();
