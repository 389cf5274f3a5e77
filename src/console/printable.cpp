// SPDX-License-Identifier: GPL-2.0-or-later

#include "console/printable.h"

#include <cstring>

#include "console/invisible_chars.h"

namespace {

bool is_continuation(unsigned char c) {
  return c >= 0x80 && c <= 0xBF;
}

// The length of the well-formed UTF-8 sequence of two to four bytes at the start of `s`, or 0
// when none starts there. A NUL is no continuation byte, so nothing past it is read.
size_t multibyte_length(const unsigned char* s) {
  size_t len;
  if (s[0] >= 0xC2 && s[0] <= 0xDF)
    len = 2;
  else if (s[0] >= 0xE0 && s[0] <= 0xEF)
    len = 3;
  else if (s[0] >= 0xF0 && s[0] <= 0xF4)
    len = 4;
  else
    return 0;  // ASCII, a continuation byte, or a lead that only an overlong form would use
  // Some leads narrow their second byte: E0 and F0 against overlong forms, ED against
  // the surrogates, F4 against code points above U+10FFFF.
  unsigned char low = s[0] == 0xE0 ? 0xA0 : s[0] == 0xF0 ? 0x90 : 0x80;
  unsigned char high = s[0] == 0xED ? 0x9F : s[0] == 0xF4 ? 0x8F : 0xBF;
  if (s[1] < low || s[1] > high)
    return 0;
  for (size_t i = 2; i < len; ++i) {
    if (!is_continuation(s[i]))
      return 0;
  }
  return len;
}

// The character of the well-formed sequence of `len` bytes (1 to 4) at `s`.
char32_t code_point(const unsigned char* s, size_t len) {
  static constexpr unsigned char LEAD_BITS[] = {0x7F, 0x1F, 0x0F, 0x07};
  char32_t c = s[0] & LEAD_BITS[len - 1];
  for (size_t i = 1; i < len; ++i)
    c = (c << 6) | (s[i] & 0x3F);
  return c;
}

}  // namespace

bool is_invisible_format(char32_t c) {
  return in_ranges(INVISIBLE_CHARS, c);
}

charset charset_of(const char* codeset) {
  if (std::strcmp(codeset, "UTF-8") == 0)
    return charset::utf8;
  if (std::strcmp(codeset, "ANSI_X3.4-1968") == 0 || std::strcmp(codeset, "ASCII") == 0)
    return charset::ascii;
  return charset::eight_bit;
}

printable_run measure_printable(const char* text, charset set) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  size_t i = 0;
  while (s[i]) {
    if (is_control_byte(text[i]))
      return {i, 1};
    if ((set == charset::ascii && s[i] >= 0x80) ||
        (set == charset::eight_bit && s[i] >= 0x80 && s[i] <= 0x9F))
      return {i, 1};
    if (set != charset::utf8) {
      ++i;
      continue;
    }
    size_t len = multibyte_length(s + i);
    if (len == 2 && s[i] == 0xC2 && s[i + 1] <= 0x9F)
      return {i, 2};  // U+0080-U+009F
    if (len && is_invisible_format(code_point(s + i, len)))
      return {i, len};
    if (len == 0 && s[i] >= 0x80 && s[i] <= 0x9F)
      return {i, 1};  // outside any UTF-8 sequence, an 8-bit terminal's C1 control
    // ASCII, a whole UTF-8 sequence, or a byte from 0xA0 outside UTF-8: a Latin-1 letter.
    i += len ? len : 1;
  }
  return {i, 0};
}

size_t make_printable(char* text, charset set) {
  size_t from = 0;
  size_t to = 0;
  for (;;) {
    printable_run run = measure_printable(text + from, set);
    std::memmove(text + to, text + from, run.shown);
    from += run.shown;
    to += run.shown;
    if (run.hidden == 0)
      break;
    text[to++] = '?';
    from += run.hidden;
  }
  text[to] = '\0';
  return to;
}
