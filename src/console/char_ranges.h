// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// Sets of characters as ordered tables of ranges, the form of the program's Unicode tables.

#include <cstddef>

/// The characters `first` to `last`, both included.
struct char_range {
  char32_t first, last;
};

/// Whether `c` lies in one of the ordered, disjoint `ranges`: a binary search for the first
/// range that ends at or after it.
template <size_t N>
constexpr bool in_ranges(const char_range (&ranges)[N], char32_t c) {
  size_t low = 0;
  size_t high = N;
  while (low < high) {
    size_t mid = low + (high - low) / 2;
    if (ranges[mid].last < c)
      low = mid + 1;
    else
      high = mid;
  }
  return low < N && ranges[low].first <= c;
}
