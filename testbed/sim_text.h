// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// Conversions between the simulator's command-line texts and bytes or numbers.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/// Parses hex digits, two per byte, without separators. The empty text gives no bytes.
/// Returns false on an odd length or a non-hex character.
bool parse_hex(std::string_view text, std::vector<uint8_t>* bytes);

/// Lowercase hex of `len` bytes, two digits per byte, without separators.
std::string to_hex(const uint8_t* bytes, size_t len);

/// Parses a whole non-negative decimal number, or a hex one after "0x", within `min`..`max`
/// (0 <= min <= max).
bool parse_number(std::string_view text, long long min, long long max, long long* value);
