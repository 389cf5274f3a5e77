// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// The text of an ID3v2 frame: the four encodings its first byte names, turned into UTF-8, and
// the forms a genre is written in.

#include <cstddef>

/// The encodings of ID3v2 text, by the byte that names them.
enum text_encoding : unsigned char {
  LATIN1 = 0,   ///< ISO-8859-1
  UTF16 = 1,    ///< UTF-16 after a byte-order mark; little-endian without one
  UTF16BE = 2,  ///< UTF-16, big-endian, no byte-order mark
  UTF8 = 3,
  TEXT_ENCODINGS
};

/// The bytes of the string at the start of `data` (`len` bytes) in `encoding`: up to its
/// terminator (a zero byte, or in UTF-16 a zero unit at an even offset), or `len` when it
/// has none.
size_t string_length(unsigned char encoding, const unsigned char* data, size_t len);

/// The bytes of a string's terminator in `encoding`: 2 in UTF-16, else 1.
size_t terminator_size(unsigned char encoding);

/// The room that decode_text needs for `len` bytes of text, its NUL included.
constexpr size_t decoded_size(size_t len) {
  return 3 * len + 1;
}

/// Writes the `len` bytes of `data`, text in `encoding` (below TEXT_ENCODINGS), to `out`
/// (decoded_size(len) bytes) as NUL-terminated UTF-8 and returns its length. Each sequence
/// that is no character in its encoding (a lone surrogate, an odd last byte, ill-formed
/// UTF-8) becomes U+FFFD. Never fails.
size_t decode_text(unsigned char encoding, const unsigned char* data, size_t len, char* out);

/// The genre that the text of a genre frame names: for "(N)", "(N)text" and a bare number N,
/// the genre table's name for N ("Unknown" from 148 on); "Remix" for "(RX)" and "Cover" for
/// "(CR)", followed by text or not; else `text` itself. Never fails.
const char* genre_of(const char* text);
