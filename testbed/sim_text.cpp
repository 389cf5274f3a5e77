// SPDX-License-Identifier: GPL-2.0-or-later

#include "sim_text.h"

#include "common/hex_digit.h"

bool parse_hex(std::string_view text, std::vector<uint8_t>* bytes) {
  // An odd length fails before `bytes` is cleared; a bad digit fails later, leaving the pairs
  // before it in `bytes`.
  if (text.size() % 2 != 0)
    return false;
  bytes->clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    int high = hex_digit(text[i]);
    int low = hex_digit(text[i + 1]);
    if (high < 0 || low < 0)
      return false;
    // For "a5", high 10 and low 5 give 10 * 16 + 5 = 165.
    bytes->push_back(static_cast<uint8_t>(high * 16 + low));
  }
  return true;
}

std::string to_hex(const uint8_t* bytes, size_t len) {
  static const char DIGITS[] = "0123456789abcdef";
  std::string text;
  text.reserve(len * 2);
  for (size_t i = 0; i < len; i++) {
    // High nibble first: byte 0xa5 gives "a" then "5".
    text.push_back(DIGITS[bytes[i] >> 4]);
    text.push_back(DIGITS[bytes[i] & 0x0f]);
  }
  return text;
}

bool parse_number(std::string_view text, long long min, long long max, long long* value) {
  int base = 10;
  // Needs more than two characters, so a bare "0x" stays decimal and is judged digit by digit.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty())
    return false;
  // Accumulate in unsigned arithmetic, stopping once past `max` so nothing can overflow.
  unsigned long long number = 0;
  for (char c : text) {
    int digit = hex_digit(c);
    if (digit < 0 || digit >= base)
      return false;
    number = number * base + digit;
    // Checked after every digit: `number` never exceeds `max` before the next step, so number * 16
    // + 15 fits in unsigned long long.
    if (number > static_cast<unsigned long long>(max))
      return false;
  }
  // `min` is checked only once all digits are read.
  if (static_cast<long long>(number) < min)
    return false;
  *value = static_cast<long long>(number);
  return true;
}
