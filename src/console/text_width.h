// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// How many columns of a terminal a text takes: a character one, a wide East Asian character
// (Unicode's East Asian Width W or F: CJK ideographs, kana, Hangul, full-width forms, emoji)
// two, and a character that joins the one before it or shapes the text around it none
// (combining marks, variation selectors, the zero width space and joiners, U+FEFF). The table is
// the program's own, so the count is the same whatever the locale says.

#include <cstddef>

/// The columns that the character `c` takes: 0 for a nonspacing or enclosing mark or a format
/// character (Unicode's Mn, Me and Cf, the soft hyphen aside), 2 for a wide East Asian
/// character, else 1.
int char_columns(char32_t c);

/// The columns that the NUL-terminated UTF-8 `text` takes, a sequence that is not well-formed
/// UTF-8 counting as the one U+FFFD that utf8_decode reads for it. Never fails.
size_t text_columns(const char* text);
