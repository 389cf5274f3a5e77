// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// Reading and writing UTF-8 one character at a time. Text from outside may hold anything, so
// the reader takes every byte sequence and stands U+FFFD for what is not well-formed UTF-8.

#include <cstddef>

/// The character that stands for a sequence that is no character.
constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

/// Reads the character at the start of `s` (`len` bytes, at least one) into `*c` and returns
/// the bytes it takes. A sequence that is not well-formed UTF-8 gives U+FFFD for its longest
/// start that could begin a character (at least one byte), as the Unicode standard recommends.
/// Never reads past `len`.
size_t utf8_decode(const unsigned char* s, size_t len, char32_t* c);

/// The most bytes that utf8_encode writes.
constexpr size_t UTF8_MAX = 4;

/// Writes `c` as UTF-8 to `out` (room for UTF8_MAX bytes) and returns its length; a surrogate
/// or a value above U+10FFFF is written as U+FFFD.
size_t utf8_encode(char32_t c, char* out);
