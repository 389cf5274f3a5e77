// SPDX-License-Identifier: GPL-2.0-or-later

#include "console/terminal_text.h"

#include <iconv.h>

#include <cstdlib>
#include <cstring>

#include "common/utf8.h"
#include "console/text_width.h"

namespace {

// The characters that act on a terminal: C0, DEL and C1; and those that change how the text
// around them shows while showing nothing themselves.
bool is_control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || is_invisible_format(c);
}

// The bytes of `c` in the 8-bit set of `to` (a conversion from UTF-8), written to `out`;
// 0 when the set lacks the character or its bytes would act on the terminal.
size_t convert(iconv_t to, const char* utf8, size_t len, char (&out)[16]) {
  char* in = const_cast<char*>(utf8);  // iconv's old signature; it doesn't write there
  char* at = out;
  size_t in_left = len;
  size_t out_left = sizeof out;
  size_t done = iconv(to, &in, &in_left, &at, &out_left);
  size_t shift = iconv(to, nullptr, nullptr, &at, &out_left);  // back to the initial state
  if (done == static_cast<size_t>(-1) || shift == static_cast<size_t>(-1) || in_left != 0)
    return 0;
  size_t n = at - out;
  out[n] = '\0';
  // A byte 0x80-0x9F is a C1 control to an 8-bit terminal, whatever the set means by it.
  for (size_t i = 0; i < n; ++i) {
    auto b = static_cast<unsigned char>(out[i]);
    if (is_control_byte(out[i]) || (b >= 0x80 && b <= 0x9F))
      return 0;
  }
  return n;
}

// Whether iconv_open opened `cd`: it fails with (iconv_t)-1.
bool is_open(iconv_t cd) {
  return cd != reinterpret_cast<iconv_t>(-1);  // NOLINT(performance-no-int-to-ptr): iconv's
}

}  // namespace

char* terminal_text(const char* text, charset set, const char* codeset, size_t* columns) {
  iconv_t to = nullptr;
  if (set == charset::eight_bit) {
    to = iconv_open(codeset, "UTF-8");
    if (!is_open(to)) {
      to = nullptr;
      set = charset::ascii;
    }
  }
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  size_t len = std::strlen(text);
  // Each character takes at most four bytes for each of its UTF-8 bytes (U+FFFD for one
  // ill-formed byte takes three; a set that would need more shows '?').
  char* out = static_cast<char*>(std::malloc(4 * len + 1));
  if (!out) {
    if (to)
      iconv_close(to);
    return nullptr;
  }
  size_t n = 0;
  *columns = 0;
  for (size_t i = 0; i < len;) {
    char32_t c;
    size_t used = utf8_decode(s + i, len - i, &c);
    char shown[16];
    size_t shown_len = 0;
    if (is_control(c) || (set == charset::ascii && c >= 0x80)) {
      shown_len = 0;
    } else if (set == charset::eight_bit) {
      shown_len = convert(to, text + i, used, shown);
      if (shown_len > 4 * used)
        shown_len = 0;
    } else {
      shown_len = utf8_encode(c, shown);  // ill-formed UTF-8 shows as U+FFFD
    }
    if (shown_len == 0) {
      out[n++] = '?';
      *columns += 1;
    } else {
      std::memcpy(out + n, shown, shown_len);
      n += shown_len;
      *columns += char_columns(c);
    }
    i += used;
  }
  out[n] = '\0';
  if (to)
    iconv_close(to);
  return out;
}
