// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// Single-key input from the terminal for the interactive player.

/// When standard input is a terminal, turns off line editing and echo until
/// restore_terminal(), also on SIGINT, SIGTERM, SIGHUP and SIGQUIT. Returns -1 with errno set
/// when standard input is no terminal or can't be switched.
int enter_key_mode();

/// Puts the terminal back as enter_key_mode() found it; harmless when it changed nothing.
void restore_terminal();
