// SPDX-License-Identifier: GPL-2.0-or-later

#include "common/utf8.h"

namespace {

// Both bounds are included.
bool between(unsigned char c, unsigned char low, unsigned char high) {
  return c >= low && c <= high;
}

}  // namespace

// Lead bytes C2–DF, E0–EF and F0–F4 start 2, 3 or 4 byte forms and keep their low 5, 4 or 3 bits.
// C0, C1 and F5–FF are refused as one byte.
size_t utf8_decode(const unsigned char* s, size_t len, char32_t* c) {
  size_t need;
  char32_t value;
  if (s[0] < 0x80) {
    *c = s[0];
    return 1;
  }
  if (between(s[0], 0xC2, 0xDF)) {
    need = 2;
    value = s[0] & 0x1F;
  } else if (between(s[0], 0xE0, 0xEF)) {
    need = 3;
    value = s[0] & 0x0F;
  } else if (between(s[0], 0xF0, 0xF4)) {
    need = 4;
    value = s[0] & 0x07;
  } else {
    *c = REPLACEMENT_CHARACTER;  // a continuation byte, or a lead only an overlong form uses
    return 1;
  }
  // Some leads narrow their second byte: E0 and F0 against overlong forms, ED against the
  // surrogates, F4 against values above U+10FFFF.
  unsigned char low = s[0] == 0xE0 ? 0xA0 : s[0] == 0xF0 ? 0x90 : 0x80;
  unsigned char high = s[0] == 0xED ? 0x9F : s[0] == 0xF4 ? 0x8F : 0xBF;
  size_t i = 1;
  // Stops at the first byte outside its range or at `len`. Only the accepted bytes are returned,
  // so the next read starts at the offending byte. For example, E0 80 fails at 80 (E0 needs
  // A0–BF), giving U+FFFD over 1 byte.
  for (; i < need && i < len; ++i) {
    if (!between(s[i], i == 1 ? low : 0x80, i == 1 ? high : 0xBF))
      break;
    value = value << 6 | (s[i] & 0x3F);
  }
  *c = i == need ? value : REPLACEMENT_CHARACTER;
  return i;
}

// Picks the shortest form by value: U+00E9 is below 0x800, so it becomes C3 A9. A replaced
// surrogate becomes EF BF BD.
size_t utf8_encode(char32_t c, char* out) {
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
    c = REPLACEMENT_CHARACTER;
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | c >> 6);
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | c >> 12);
    out[1] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | c >> 18);
  out[1] = static_cast<char>(0x80 | (c >> 12 & 0x3F));
  out[2] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}
