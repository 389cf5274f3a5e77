// SPDX-License-Identifier: GPL-2.0-or-later

#include "console/keys.h"

namespace {

constexpr unsigned char ESC = 0x1B;

key plain_key(unsigned char byte) {
  switch (byte) {
    case '+':
    case '=':
      return key::volume_up;
    case '-':
    case '_':
      return key::volume_down;
    case 'n':
      return key::next;
    case 'q':
      return key::quit;
    case 'h':
    case '?':
      return key::help;
    case ',':
    case '<':
      return key::back;
    case '.':
    case '>':
      return key::forward;
    case 'p':
      return key::previous;
    case ' ':
      return key::pause;
    default:
      return key::none;
  }
}

key arrow_key(unsigned char final_byte) {
  switch (final_byte) {
    case 'A':
      return key::volume_up;
    case 'B':
      return key::volume_down;
    case 'C':
      return key::next;
    case 'D':
      return key::previous;
    default:
      return key::none;
  }
}

// A control sequence is ESC [, parameter bytes (0x30-0x3F), intermediate bytes (0x20-0x2F)
// and one final byte (0x40-0x7E). Only a bare ESC [ A, B or C is an arrow: with parameters
// (Ctrl-Up sends ESC [ 1 ; 5 A) it is another key, read to its end and ignored.
key in_sequence(key_decoder& d, unsigned char byte) {
  using at = key_decoder::at;
  if (byte >= 0x20 && byte <= 0x3F) {
    d.state = at::sequence_with_parameters;
    return key::none;
  }
  bool bare = d.state == at::sequence;
  d.state = at::text;
  if (byte == ESC)
    d.state = at::escape;  // a broken sequence; a new one starts
  return bare ? arrow_key(byte) : key::none;
}

}  // namespace

key decode_key(key_decoder& d, unsigned char byte) {
  using at = key_decoder::at;
  switch (d.state) {
    case at::text:
      if (byte == ESC) {
        d.state = at::escape;
        return key::none;
      }
      return plain_key(byte);
    case at::escape:
      // ESC and another byte is that key with Alt: ignored as a whole.
      d.state = byte == '['   ? at::sequence
                : byte == 'O' ? at::single_shift
                : byte == ESC ? at::escape
                              : at::text;
      return key::none;
    case at::single_shift:
      d.state = byte == ESC ? at::escape : at::text;
      return arrow_key(byte);
    case at::sequence:
    case at::sequence_with_parameters:
      return in_sequence(d, byte);
  }
  return key::none;
}

const char* key_help_line() {
  return "Keys: + or Up volume up, - or Down volume down, , or < back 10 s, . or > forward "
         "10 s, n or Right next track, p or Left previous track, space pause or play on, q quit, h "
         "or ? "
         "this help\n";
}

bool keys_pending(const typed_keys& typed) {
  return typed.next < typed.count;
}

void keys_read(typed_keys& typed, size_t count, int64_t now) {
  typed.next = 0;
  typed.count = count < sizeof typed.bytes ? count : sizeof typed.bytes;
  if (count > 0)
    typed.last_read_ms = now;
}

key next_key(typed_keys& typed) {
  return decode_key(typed.decoder, typed.bytes[typed.next++]);
}

int escape_wait_ms(const typed_keys& typed, int64_t now) {
  if (typed.decoder.state == key_decoder::at::text || keys_pending(typed))
    return -1;
  int64_t left = typed.last_read_ms + ESCAPE_WAIT_MS - now;
  return left > 0 ? static_cast<int>(left) : 0;
}

void expire_escape(typed_keys& typed, int64_t now) {
  if (escape_wait_ms(typed, now) == 0)
    typed.decoder.state = key_decoder::at::text;
}
