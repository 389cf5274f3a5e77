// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// The keys a person at the terminal steers the run with, decoded from the bytes the terminal
// sends, apart from the I/O that reads them. Arrow keys come as escape sequences that may be
// split across reads, so the decoder keeps where it is in one.

#include <cstddef>
#include <cstdint>

enum class key { none, volume_up, volume_down, next, quit, help, back, forward, previous, pause };

/// Where the decoder is between two bytes: on plain text, after ESC, in a control sequence
/// (ESC [) or after ESC O, as a terminal in application mode sends arrows.
struct key_decoder {
  enum class at { text, escape, sequence, sequence_with_parameters, single_shift };
  at state = at::text;
};

/// Takes one byte typed at the terminal and returns the key it completes: + = and Up raise the
/// volume, - _ and Down lower it, n and Right skip, q quits, h and ? ask for help, , and <
/// go back 10 s, . and > forward 10 s, p and Left to the previous track, the space bar pauses
/// or plays on. Every other
/// byte or sequence (other keys, Enter, an arrow with modifiers) gives key::none. Never fails.
key decode_key(key_decoder& decoder, unsigned char byte);

/// The message line that lists the keys, ending in a newline.
const char* key_help_line();

/// How long an unfinished sequence waits for its next byte: past that, a lone Escape (or what
/// began a sequence) is ignored and the next byte is a key of its own, as terminals' own key
/// readers do.
constexpr int64_t ESCAPE_WAIT_MS = 100;

/// What was typed and not yet acted on, kept from one read, and one track, to the next: after
/// a key that ends a track, the rest of the read goes to the next one.
struct typed_keys {
  key_decoder decoder;
  unsigned char bytes[64];
  size_t next = 0;           ///< the first byte not decoded yet
  size_t count = 0;          ///< bytes read
  int64_t last_read_ms = 0;  ///< when the last bytes were read
};

/// Whether bytes wait to be decoded; the next read waits until none do.
bool keys_pending(const typed_keys& typed);

/// Takes `count` bytes read into `typed.bytes` at `now` (ms), after keys_pending was false.
void keys_read(typed_keys& typed, size_t count, int64_t now);

/// Decodes the next waiting byte and returns the key it completes (key::none for most bytes).
/// Call only while keys_pending.
key next_key(typed_keys& typed);

/// How long until an unfinished sequence's wait ends at `now` (0: it has), or -1 when none
/// waits.
int escape_wait_ms(const typed_keys& typed, int64_t now);

/// Ends an unfinished sequence whose wait has passed at `now`: the next byte starts anew.
void expire_escape(typed_keys& typed, int64_t now);
