// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// The text of the tag that a track shows (show_tag's choice: the ID3v1 tag, else the ID3v2
// tag), for what shows the track elsewhere.

#include <cstdio>

/// The fields, each "" when the tag has none; an ID3v1 tag's bytes as they stand in the file,
/// an ID3v2 tag's in UTF-8.
struct tag_fields {
  const char* title = "";
  const char* artist = "";
  const char* album = "";
  const char* genre = "";
  bool id3v1 = false;
};

/// Reads the tag of `file` and calls `use` with its fields, which last until it returns; with
/// no tag, or one that can't be read, with empty fields. Leaves the file's position anywhere.
void with_tag_fields(FILE* file, void (*use)(const tag_fields& fields));
