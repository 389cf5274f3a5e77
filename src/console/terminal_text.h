// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// UTF-8 text from outside (a tag's fields) as a terminal is to show it: in the terminal's
// character set, each character that set lacks shown as '?', and each character that would act
// on the terminal (see printable.h) shown as '?' too.

#include <cstddef>

#include "console/printable.h"

/// The form of the UTF-8 `text` that a terminal of character set `set` shows, in that set
/// (`codeset` names an 8-bit set, as the locale's CODESET does; one that iconv does not know
/// is taken for ASCII), written to memory of its own; `*columns` is set to the columns it
/// takes (see text_width.h). Returns null (errno set) when out of memory.
char* terminal_text(const char* text, charset set, const char* codeset, size_t* columns);
