// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// The ID3v2 tag (versions 2.2, 2.3 and 2.4) at the start of an MP3 file: the six fields that
// an ID3v1 tag holds, read from its frames. The tag is read frame header by frame header, and
// the frames that are not shown are passed over with a seek, so a tag that carries a large
// picture costs a few small reads (only a 2.2 or 2.3 tag unsynchronised as a whole, which
// few writers make, has to be read through). Nothing past the tag's end is read.

#include <cstdio>

/// The fields of a tag, in the order they are shown.
enum tag_field { TITLE, ARTIST, ALBUM, YEAR, COMMENT, GENRE, TAG_FIELDS };

/// A text frame larger than this is not read.
constexpr long MAX_TEXT_FRAME = 64L * 1024;

/// The fields read from an ID3v2 tag, as NUL-terminated UTF-8 in memory of their own.
struct id3v2_tag {
  char* fields[TAG_FIELDS] = {};  ///< null where the tag had no frame for the field
  id3v2_tag() = default;
  id3v2_tag(const id3v2_tag&) = delete;
  id3v2_tag& operator=(const id3v2_tag&) = delete;
  ~id3v2_tag();
};

/// Reads the ID3v2 tag at the start of `file` into `tag`: title, artist, album, year (the
/// first four characters of a 2.4 recording time), comment (the first with an empty
/// description, else the first whose description does not begin with "iTun") and genre (the
/// table's name for a number). Returns false when the file does not begin with an ID3v2.2,
/// 2.3 or 2.4 header. A frame that cannot be read whole within the tag (a size past the tag's
/// or the file's end, a read error) ends the reading, the fields before it kept; a field that
/// cannot be held (no memory) stays empty. Leaves the file's position anywhere.
bool read_id3v2(FILE* file, id3v2_tag* tag);

/// Whether any field of `tag` holds text.
bool has_fields(const id3v2_tag& tag);
