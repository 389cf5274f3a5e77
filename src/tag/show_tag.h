// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// Showing the ID3v1 tag of a named track before it streams.

#include <cstdio>

/// Prints the ID3v1 tag at the end of `file` (or "No ID3 tag") on console.out, control bytes
/// shown as '?' on a terminal; ends the process with status 1 when the file is null, too short
/// or not seekable from its end.
void show_tag(FILE* file);
