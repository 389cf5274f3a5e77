// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// The ID3v2 tag (versions 2.2, 2.3 and 2.4) at the start of an MP3 file: the six fields that
// an ID3v1 tag holds, read from its frames. The frames are walked through a buffer, and a frame
// that is not shown and runs past the buffer is passed over with a seek, so a tag that carries
// a large picture costs a few small reads and a tag of a million empty frames no system call
// per frame (only a 2.2 or 2.3 tag unsynchronised as a whole, which few writers make, has to
// be read through). Nothing past the tag's end is read.

#include <cstddef>
#include <cstdio>

/// The fields of a tag, in the order they are shown.
enum tag_field { TITLE, ARTIST, ALBUM, YEAR, COMMENT, GENRE, TAG_FIELDS };

/// A text frame larger than this is not read.
constexpr long MAX_TEXT_FRAME = 64L * 1024;

/// The bytes read from the file at a time while the frames are walked.
constexpr size_t READ_BUFFER_SIZE = size_t{16} * 1024;

/// The bytes of a tag read between two calls of read_id3v2's `every_while`: a few milliseconds
/// of work at most.
constexpr long READ_CHECK_BYTES = 256L * 1024;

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
/// cannot be held (no memory) stays empty. A 2.4 frame size written as a plain number and an
/// extended-header flag with no extended header behind it are read as their writers meant
/// them. Calls `every_while`, when given, each time another READ_CHECK_BYTES have been read,
/// so that a signal is taken while a huge tag is read. Leaves the file's position anywhere.
bool read_id3v2(FILE* file, id3v2_tag* tag, void (*every_while)() = nullptr);

/// Whether any field of `tag` holds text.
bool has_fields(const id3v2_tag& tag);
