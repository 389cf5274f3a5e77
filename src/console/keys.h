// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// The keys a person at the terminal steers the run with, decoded from the bytes the terminal
// sends, apart from the I/O that reads them. Arrow keys come as escape sequences that may be
// split across reads, so the decoder keeps where it is in one.

enum class key { none, volume_up, volume_down, next, quit, help, back, forward, previous };

/// Where the decoder is between two bytes: on plain text, after ESC, in a control sequence
/// (ESC [) or after ESC O, as a terminal in application mode sends arrows.
struct key_decoder {
  enum class at { text, escape, sequence, sequence_with_parameters, single_shift };
  at state = at::text;
};

/// Takes one byte typed at the terminal and returns the key it completes: + = and Up raise the
/// volume, - _ and Down lower it, n and Right skip, q quits, h and ? ask for help, , and <
/// go back 10 s, . and > forward 10 s, p and Left to the previous track. Every other
/// byte or sequence (other keys, Enter, an arrow with modifiers) gives key::none. Never fails.
key decode_key(key_decoder& decoder, unsigned char byte);

/// The message line that lists the keys, ending in a newline.
const char* key_help_line();
