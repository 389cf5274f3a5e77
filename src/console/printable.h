// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// Which bytes of text from outside would act on a terminal instead of showing. Every terminal
// acts on the C0 controls and DEL; what else it acts on depends on its character set, which
// its locale names:
// - UTF-8: the C1 controls U+0080-U+009F (C2 80 to C2 9F), a raw byte 0x80-0x9F outside
//   any UTF-8 sequence, and the invisible characters (invisible_chars.h): the bidirectional
//   controls that reorder what follows (U+202E shows "gpj.exe" for "exe.jpg"), and the
//   zero-width ones, fillers and tag characters that hide in a name or look like a blank (U+200B,
//   U+3164, U+E0041). Well-formed UTF-8 and the Latin-1 letters from 0xA0 show as they are, even
//   where a byte of them lies in 0x80-0x9F ("ś" is C5 9B).
// - an 8-bit set (ISO-8859-x and the like): every byte 0x80-0x9F, which such a terminal takes
//   for a C1 control wherever it stands, inside UTF-8 text too ("Û" is C3 9B: 9B is CSI).
// - ASCII (the C locale): every byte from 0x80, as `ls -q` shows it.

#include <cstddef>

/// The character set of a terminal, as its locale's codeset names it.
enum class charset { utf8, eight_bit, ascii };

/// The character set that the codeset name `codeset` (nl_langinfo(CODESET)) stands for: UTF-8,
/// ASCII ("ANSI_X3.4-1968", the C locale's) or, for any other name, an 8-bit set.
charset charset_of(const char* codeset);

/// Whether `c` would act on a terminal instead of showing: 0x00-0x1F and 0x7F.
inline bool is_control_byte(char c) {
  return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
}

/// Whether the character `c` is invisible: one that shows nothing yet changes how the text
/// around it shows (the bidirectional marks, embeddings, overrides and isolates reorder it) or
/// hides in it; Unicode's default-ignorable code points and format characters
/// (invisible_chars.h).
bool is_invisible_format(char32_t c);

/// The start of a text as a terminal would take it: `shown` bytes that show as they stand,
/// then `hidden` bytes that would act on it and show as one '?' instead.
struct printable_run {
  size_t shown;
  size_t hidden;  ///< 1 (a control byte), 2 (a C1 control in UTF-8) or 2-4 (an invisible
                  ///< character), those two on a UTF-8 terminal; 0 when `shown` reaches the
                  ///< end of the text
};

/// Measures the run at the start of the NUL-terminated `text` that shows as it stands on a
/// terminal of character set `set`, and the unprintable sequence after it. Never fails, and
/// reads no byte past the NUL.
printable_run measure_printable(const char* text, charset set = charset::utf8);

/// Replaces each unprintable sequence of the NUL-terminated `text` by one '?', in place, for a
/// terminal of character set `set`; returns the new length, which is shorter by one for each C1
/// control in UTF-8 and by one to three for each invisible character, on a UTF-8 terminal.
/// Never fails.
size_t make_printable(char* text, charset set = charset::utf8);
