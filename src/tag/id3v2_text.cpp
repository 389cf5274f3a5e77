// SPDX-License-Identifier: GPL-2.0-or-later

#include "tag/id3v2_text.h"

#include <cstring>

#include "common/utf8.h"
#include "tag/genres.h"

namespace {

// Each Latin-1 byte is its own code point and is encoded as it stands: 0xE9 becomes C3 A9, and no
// byte grows past two.
size_t decode_latin1(const unsigned char* data, size_t len, char* out) {
  size_t n = 0;
  for (size_t i = 0; i < len; ++i)
    n += utf8_encode(data[i], out + n);
  return n;
}

size_t decode_utf8(const unsigned char* data, size_t len, char* out) {
  size_t n = 0;
  for (size_t i = 0; i < len;) {
    char32_t c;
    size_t used = utf8_decode(data + i, len - i, &c);
    // A sequence that decodes to U+FFFD is written as one fresh U+FFFD in place of all the bytes
    // `used` covers; every other sequence is copied byte for byte.
    if (c == REPLACEMENT_CHARACTER) {
      n += utf8_encode(c, out + n);
    } else {
      std::memcpy(out + n, data + i, used);  // well-formed: as it stands
      n += used;
    }
    i += used;
  }
  return n;
}

// Two bytes make one 16-bit unit: big-endian {0x00, 0x43} and little-endian {0x43, 0x00} both give
// 0x43.
char32_t unit_at(const unsigned char* p, bool big_endian) {
  return big_endian ? p[0] << 8 | p[1] : p[1] << 8 | p[0];
}

size_t decode_utf16(const unsigned char* data, size_t len, bool big_endian, char* out) {
  size_t n = 0;
  size_t i = 0;
  for (; i + 1 < len; i += 2) {
    char32_t c = unit_at(data + i, big_endian);
    // A high surrogate takes the next unit only when a whole second unit lies inside `len` and is
    // a low surrogate: D83D then DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (c >= 0xD800 && c <= 0xDBFF && i + 3 < len) {
      char32_t low = unit_at(data + i + 2, big_endian);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        // Steps over the low unit; the loop's own step of 2 passes the high one.
        i += 2;
      }
    }
    n += utf8_encode(c, out + n);  // a surrogate left alone is written as U+FFFD
  }
  // After the loop, i is below len only when a single byte is left over.
  if (i < len)
    n += utf8_encode(REPLACEMENT_CHARACTER, out + n);  // an odd byte at the end
  return n;
}

// The number that the digits from `digits` to `end` write, held at GENRE_COUNT (no genre)
// once it passes the table, however many digits follow.
unsigned genre_number(const char* digits, const char* end) {
  unsigned n = 0;
  // Digits stop being read once n reaches GENRE_COUNT, so "99999999999999999999" is cut after a
  // few digits and unsigned never overflows.
  for (const char* p = digits; p < end && n < GENRE_COUNT; ++p)
    n = n * 10 + static_cast<unsigned>(*p - '0');
  return n < GENRE_COUNT ? n : GENRE_COUNT;
}

const char* skip_digits(const char* p) {
  while (*p >= '0' && *p <= '9')
    ++p;
  return p;
}

}  // namespace

size_t string_length(unsigned char encoding, const unsigned char* data, size_t len) {
  // UTF-16 checks only pairs at even offsets: in FF FE 00 4E 41 00 00 00 the zero bytes at offsets
  // 5 and 6 straddle two units, and the string ends at offset 6.
  if (terminator_size(encoding) == 1) {
    const void* zero = std::memchr(data, 0, len);
    return zero ? static_cast<const unsigned char*>(zero) - data : len;
  }
  for (size_t i = 0; i + 1 < len; i += 2) {
    if (data[i] == 0 && data[i + 1] == 0)
      return i;
  }
  return len;
}

size_t terminator_size(unsigned char encoding) {
  return encoding == UTF16 || encoding == UTF16BE ? 2 : 1;
}

size_t decode_text(unsigned char encoding, const unsigned char* data, size_t len, char* out) {
  size_t n = 0;
  switch (encoding) {
    case LATIN1:
      n = decode_latin1(data, len, out);
      break;
    case UTF16:
      // A byte-order mark picks the byte order and is not decoded itself.
      if (len >= 2 && data[0] == 0xFE && data[1] == 0xFF)
        n = decode_utf16(data + 2, len - 2, true, out);
      else if (len >= 2 && data[0] == 0xFF && data[1] == 0xFE)
        n = decode_utf16(data + 2, len - 2, false, out);
      else
        n = decode_utf16(data, len, false, out);
      break;
    case UTF16BE:
      n = decode_utf16(data, len, true, out);
      break;
    default:
      n = decode_utf8(data, len, out);
      break;
  }
  // The NUL sits right after the text, in the byte that decoded_size's +1 provides.
  out[n] = '\0';
  return n;
}

const char* genre_of(const char* text) {
  // For "(17)Rock & Roll" only the digits before ')' count and the rest is ignored; "(17" has no
  // ')' after its digits and is returned as it stands.
  if (text[0] == '(') {
    if (std::strncmp(text, "(RX)", 4) == 0)
      return "Remix";
    if (std::strncmp(text, "(CR)", 4) == 0)
      return "Cover";
    const char* end = skip_digits(text + 1);
    if (end > text + 1 && *end == ')')
      return genre_name(genre_number(text + 1, end));
    return text;
  }
  // A bare number must be digits and nothing else: "17 Rock" stops at the space, and "" has no
  // digits, so both are returned as they stand.
  const char* end = skip_digits(text);
  if (end > text && *end == '\0')
    return genre_name(genre_number(text, end));
  return text;
}
