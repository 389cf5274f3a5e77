// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// Showing the tag of a named track before it streams.

#include <cstdio>

#include "tag/id3v2.h"

/// Prints the ID3v1 tag at the end of `file` on console.out, or where it has none the ID3v2
/// tag at its start, or "No ID3 tag"; on a terminal control bytes are shown as '?' and an
/// ID3v2 tag's text in the terminal's character set. Ends the process with status 1 when the
/// file is null, too short or not seekable from its end. Leaves the file's position anywhere.
void show_tag(FILE* file);

/// Prints the three tag lines of the TAG_FIELDS `fields` (UTF-8, null where empty) on console.out,
/// on a terminal in its character set with what it can't show as '?'. Never fails.
void show_tag_fields(const char* const* fields);
