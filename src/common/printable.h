// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// Which bytes of text from outside would act on a terminal instead of showing. A terminal
// acts on the C0 controls and DEL; a UTF-8 terminal also on the C1 controls U+0080-U+009F
// (C2 80 to C2 9F), and an 8-bit one on the raw bytes 0x80-0x9F. Well-formed UTF-8 and the
// Latin-1 letters from 0xA0 show as they are, even where a byte of them lies in 0x80-0x9F
// ("ś" is C5 9B).

#include <cstddef>

/// Whether `c` would act on a terminal instead of showing: 0x00-0x1F and 0x7F.
inline bool is_control_byte(char c) {
  return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
}

/// The start of a text as a terminal would take it: `shown` bytes that show as they stand,
/// then `hidden` bytes that would act on it and show as one '?' instead.
struct printable_run {
  size_t shown;
  size_t hidden;  ///< 1 (a C0 control, DEL or a stray 0x80-0x9F) or 2 (a C1 control in UTF-8),
                  ///< 0 when `shown` reaches the end of the text
};

/// Measures the run at the start of the NUL-terminated `text` that shows as it stands, and
/// the unprintable sequence after it. Never fails, and reads no byte past the NUL.
printable_run measure_printable(const char* text);

/// Replaces each unprintable sequence of the NUL-terminated `text` by one '?', in place;
/// returns the new length, which is shorter by one for each C1 control in UTF-8. Never fails.
size_t make_printable(char* text);
