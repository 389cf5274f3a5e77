// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// Reading the values of the command line options, apart from acting on them.

/// Reads a -v value "LEFT,RIGHT" into the two volumes, each clamped to 0..100. Scanning stops
/// at the first text that doesn't fit; a number not read leaves its volume unchanged.
void scan_volume(const char* value, int* left, int* right);

/// Returns the reset mode that a -r value begins with: 0 for "soft", 1 for "hard" (any case),
/// or -1 for anything else.
int scan_reset_mode(const char* value);

/// Returns N for a -i value "hciN" ("hci" in any case, N one decimal digit; later characters
/// are ignored), or -1 for anything else.
int scan_interface(const char* value);

/// The longest wait for a lost player that -w takes, in seconds: a day.
constexpr int MAX_WAIT_S = 86400;

/// Returns the seconds of a -w value, a whole decimal number from 0 to MAX_WAIT_S (0: no
/// waiting), or -1 for anything else.
int scan_wait_seconds(const char* value);
