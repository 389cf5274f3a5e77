// SPDX-License-Identifier: GPL-2.0-or-later

#include "tag/id3v2.h"

#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "common/utf8.h"
#include "tag/id3v2_text.h"

namespace {

constexpr size_t HEADER_SIZE = 10;

// What a look past the buffer is counted as: about what the C library reads for it.
constexpr off_t PEEK_COST = 4096;

// Header flags.
constexpr unsigned char TAG_UNSYNC = 0x80;
constexpr unsigned char TAG_EXTENDED = 0x40;  // in 2.2: the whole tag compressed
// Frame format flags (the second flag byte) of 2.3 and of 2.4.
constexpr unsigned char V23_COMPRESSED = 0x80, V23_ENCRYPTED = 0x40, V23_GROUPED = 0x20;
constexpr unsigned char V24_GROUPED = 0x40, V24_COMPRESSED = 0x08, V24_ENCRYPTED = 0x04,
                        V24_UNSYNC = 0x02, V24_LENGTH = 0x01;

// The tag's bytes after its header, read in order through a buffer, so that walking many small
// frames costs no system call per frame; a jump past the buffer (a picture passed over) is a
// seek at the next read. Unsynchronised as a whole (2.2, 2.3), the tag has a 0x00 put in by
// its writer after each 0xFF, dropped here as the bytes are read; such a tag can only be passed
// over by reading it. `pos` never passes `end`, and no byte past `end` is read.
struct tag_reader {
  FILE* file = nullptr;
  off_t pos = 0;  // of the next byte in the file
  off_t end = 0;  // just past the tag's last byte
  bool unsync = false;
  bool after_ff = false;  // the last byte read was 0xFF
  void (*every_while)() = nullptr;
  off_t unchecked = 0;    // bytes read since every_while was last called
  off_t file_pos = -1;    // where the stream stands, -1 when not known
  off_t buffer_at = 0;    // the offset of buffer[0] in the file
  size_t held = 0;        // the bytes in buffer
  off_t nonzero_at = -1;  // a byte known not to be zero, -1 for none
  off_t peek_budget = 0;  // bytes that looks past the buffer may still cost, PEEK_COST each
  off_t zeros_from = 0;   // every byte from here to `end` is zero (`end` until one is known)
  unsigned char buffer[READ_BUFFER_SIZE];
};

// Counts `bytes` more of work, and gives the caller its turn when READ_CHECK_BYTES are due.
void count_work(tag_reader& r, off_t bytes) {
  r.unchecked += bytes;
  if (r.every_while && r.unchecked >= READ_CHECK_BYTES) {
    r.unchecked %= READ_CHECK_BYTES;
    r.every_while();
  }
}

// The bytes from `pos` that the buffer holds.
size_t buffered(const tag_reader& r) {
  if (r.pos < r.buffer_at || r.pos >= r.buffer_at + static_cast<off_t>(r.held))
    return 0;
  return r.held - static_cast<size_t>(r.pos - r.buffer_at);
}

// Fills the buffer from `pos` on, as far as the tag and the file go: the bytes it holds from
// there are kept, moved to its start, and the rest read after them, so no byte is read twice
// and the stream is not moved when the walk goes on where it stands. False when there is no
// byte at `pos`.
bool refill(tag_reader& r) {
  if (r.pos >= r.end)
    return false;
  size_t kept = buffered(r);
  if (kept > 0)
    std::memmove(r.buffer, r.buffer + (r.pos - r.buffer_at), kept);
  r.buffer_at = r.pos;
  r.held = kept;
  off_t from = r.pos + static_cast<off_t>(kept);
  if (from >= r.end || kept == READ_BUFFER_SIZE)
    return true;
  if (r.file_pos != from && fseeko(r.file, from, SEEK_SET) != 0) {
    r.file_pos = -1;
    return kept > 0;
  }
  size_t room = READ_BUFFER_SIZE - kept;
  size_t want = r.end - from < static_cast<off_t>(room) ? static_cast<size_t>(r.end - from) : room;
  size_t got = std::fread(r.buffer + kept, 1, want, r.file);
  r.file_pos = got == want ? from + static_cast<off_t>(got) : -1;
  r.held += got;
  count_work(r, static_cast<off_t>(got));
  return r.held > 0;
}

// Copies the next `n` bytes of a tag not unsynchronised as a whole to `out`; false when the
// tag or the file ends first.
bool read_plain(tag_reader& r, unsigned char* out, off_t n) {
  for (off_t i = 0; i < n;) {
    if (buffered(r) == 0 && !refill(r))
      return false;
    size_t ready = buffered(r);
    size_t count = n - i < static_cast<off_t>(ready) ? static_cast<size_t>(n - i) : ready;
    std::memcpy(out + i, r.buffer + (r.pos - r.buffer_at), count);
    r.pos += static_cast<off_t>(count);
    i += static_cast<off_t>(count);
  }
  return true;
}

// Reads the next `n` bytes of a tag unsynchronised as a whole to `out`, or passes over them
// when `out` is null, dropping the 0x00 after each 0xFF; false when the tag or the file ends
// first.
bool take_unsynchronised(tag_reader& r, unsigned char* out, off_t n) {
  for (off_t i = 0; i < n;) {
    if (buffered(r) == 0 && !refill(r))
      return false;
    size_t ready = buffered(r);
    const unsigned char* from = r.buffer + (r.pos - r.buffer_at);
    size_t used = 0;
    while (used < ready && i < n) {
      unsigned char c = from[used++];
      if (r.after_ff && c == 0) {
        r.after_ff = false;
        continue;
      }
      r.after_ff = c == 0xFF;
      if (out)
        out[i] = c;
      ++i;
    }
    r.pos += static_cast<off_t>(used);
  }
  return true;
}

// Reads `n` bytes of the tag to `out`, or passes over them when `out` is null; false when the
// tag or the file ends first.
bool take(tag_reader& r, unsigned char* out, off_t n) {
  if (r.unsync)
    return take_unsynchronised(r, out, n);
  if (out)
    return read_plain(r, out, n);
  if (n > r.end - r.pos)
    return false;
  r.pos += n;
  return true;
}

// Whether the buffer holds the `n` bytes at `at`.
bool holds(const tag_reader& r, off_t at, size_t n) {
  return at >= r.buffer_at &&
         at + static_cast<off_t>(n) <= r.buffer_at + static_cast<off_t>(r.held);
}

// Reads `n` bytes at `at` to `out` without moving the reader (in a tag not unsynchronised as a
// whole); false when the tag or the file ends first, or when the tag has spent its looks far
// ahead. Bytes within a buffer of the reader are read into the buffer from the reader on, as
// the walk reads them next anyway; bytes further on with a small read of their own, so that a
// look far ahead never costs a buffer's worth. A tag is allowed about one such read for each
// PEEK_COST bytes of it, which no tag but one made to waste time spends.
bool peek(tag_reader& r, off_t at, unsigned char* out, size_t n) {
  if (at < r.pos || static_cast<off_t>(n) > r.end - at)
    return false;
  bool near = at + static_cast<off_t>(n) <= r.pos + static_cast<off_t>(READ_BUFFER_SIZE);
  if (!holds(r, at, n) && near)
    refill(r);
  if (holds(r, at, n)) {
    std::memcpy(out, r.buffer + (at - r.buffer_at), n);
    return true;
  }
  if (r.peek_budget < PEEK_COST)
    return false;
  r.peek_budget -= PEEK_COST;
  count_work(r, PEEK_COST);
  bool read = fseeko(r.file, at, SEEK_SET) == 0 && std::fread(out, n, 1, r.file) == 1;
  r.file_pos = read ? at + static_cast<off_t>(n) : -1;
  return read;
}

// Whether every byte from `at` to the tag's end is zero: the padding. Each byte is looked at
// once however often this is asked, so the walk stays in proportion to the tag.
bool is_padding(tag_reader& r, off_t at) {
  if (at >= r.zeros_from)
    return true;
  if (at <= r.nonzero_at)
    return false;
  off_t pos = r.pos;
  r.pos = at;
  bool zeros = true;
  while (r.pos < r.zeros_from) {
    size_t ready = buffered(r);
    if (ready == 0 && !refill(r)) {
      zeros = false;  // the file ends inside the tag
      break;
    }
    ready = buffered(r);
    size_t limit = r.zeros_from - r.pos < static_cast<off_t>(ready)
                       ? static_cast<size_t>(r.zeros_from - r.pos)
                       : ready;
    const unsigned char* from = r.buffer + (r.pos - r.buffer_at);
    const unsigned char* nonzero =
        std::find_if(from, from + limit, [](unsigned char c) { return c != 0; });
    r.pos += nonzero - from;
    if (nonzero != from + limit) {
      r.nonzero_at = r.pos;
      zeros = false;
      break;
    }
  }
  if (zeros)
    r.zeros_from = at;
  r.pos = pos;
  return zeros;
}

uint32_t big_endian(const unsigned char* p, size_t n) {
  uint32_t value = 0;
  for (size_t i = 0; i < n; ++i)
    value = value << 8 | p[i];
  return value;
}

bool is_synchsafe(const unsigned char* p) {
  return ((p[0] | p[1] | p[2] | p[3]) & 0x80) == 0;
}

// Four bytes of seven bits each, the high bit clear.
uint32_t synchsafe(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) << 21 | p[1] << 14 | p[2] << 7 | p[3];
}

bool is_id_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_frame_id(const unsigned char* id, size_t len) {
  for (size_t i = 0; i < len; ++i) {
    if (!is_id_char(id[i]))
      return false;
  }
  return true;
}

// Whether a 2.4 frame that ends at `at` ends where a frame may: at the tag's end, at the
// padding (zeros to the tag's end) or at a frame header (an ID and a size, read either way,
// within the tag). Looks without moving the reader.
bool ends_well(tag_reader& r, off_t at) {
  if (at == r.end)
    return true;
  if (at > r.end)
    return false;
  unsigned char h[HEADER_SIZE];
  if (r.end - at >= static_cast<off_t>(HEADER_SIZE) && peek(r, at, h, sizeof h) &&
      is_frame_id(h, 4)) {
    off_t room = r.end - at - static_cast<off_t>(HEADER_SIZE);
    return (is_synchsafe(h + 4) && synchsafe(h + 4) <= room) || big_endian(h + 4, 4) <= room;
  }
  return is_padding(r, at);
}

struct frame_header {
  char id[5];
  off_t size;
  unsigned char format;  // the second flag byte; 0 in 2.2
};

// Reads the next frame's header; false at the padding, at something that is no frame, or at
// the end of the tag or the file.
bool next_frame(tag_reader& r, int version, frame_header* frame) {
  unsigned char h[HEADER_SIZE];
  size_t id_len = version == 2 ? 3 : 4;
  if (!take(r, h, version == 2 ? 6 : 10) || !is_frame_id(h, id_len))
    return false;
  std::memcpy(frame->id, h, id_len);
  frame->id[id_len] = '\0';
  frame->format = version == 2 ? 0 : h[9];
  if (version == 2) {
    frame->size = big_endian(h + 3, 3);
  } else if (version == 3 || !is_synchsafe(h + 4)) {
    frame->size = big_endian(h + 4, 4);  // 2.4 by a writer that forgot its sizes are synchsafe
  } else {
    // Some 2.4 writers put plain numbers where synchsafe ones belong: of the two readings,
    // the one after which the next frame or the padding comes, the synchsafe one where both
    // do. Zeros are the padding only as far as the tag's end: a zero byte alone may be
    // UTF-16 text that the synchsafe reading cuts into.
    off_t safe = synchsafe(h + 4);
    off_t plain = big_endian(h + 4, 4);
    frame->size =
        safe == plain || ends_well(r, r.pos + safe) || !ends_well(r, r.pos + plain) ? safe : plain;
  }
  return true;
}

// Which field a frame of `id` fills in a tag of `version`, or TAG_FIELDS for none.
tag_field field_of(const char* id, int version) {
  static const struct {
    const char* id;
    int version;  // 0 for 2.3 and 2.4
    tag_field field;
  } FRAMES[] = {
      {"TT2", 2, TITLE},   {"TP1", 2, ARTIST}, {"TAL", 2, ALBUM},  {"TYE", 2, YEAR},
      {"COM", 2, COMMENT}, {"TCO", 2, GENRE},  {"TIT2", 0, TITLE}, {"TPE1", 0, ARTIST},
      {"TALB", 0, ALBUM},  {"TYER", 0, YEAR},  {"TDRC", 4, YEAR},  {"COMM", 0, COMMENT},
      {"TCON", 0, GENRE},
  };
  for (const auto& f : FRAMES) {
    bool in_version = f.version == version || (f.version == 0 && version > 2);
    // The first two characters first: most frames of a tag are told apart there at once.
    if (in_version && f.id[0] == id[0] && f.id[1] == id[1] && std::strcmp(f.id, id) == 0)
      return f.field;
  }
  return TAG_FIELDS;
}

// Undoes a 2.4 frame's unsynchronisation in place: drops the 0x00 after each 0xFF. Returns
// the new length.
size_t resynchronise(unsigned char* data, size_t len) {
  size_t to = 0;
  for (size_t from = 0; from < len; ++from) {
    if (from > 0 && data[from - 1] == 0xFF && data[from] == 0)
      continue;
    data[to++] = data[from];
  }
  return to;
}

// The first string of `len` bytes of text in `encoding`, as UTF-8 in memory of its own; null
// when there is no memory.
char* decode_string(unsigned char encoding, const unsigned char* text, size_t len) {
  len = string_length(encoding, text, len);
  char* out = static_cast<char*>(std::malloc(decoded_size(len)));
  if (out)
    decode_text(encoding, text, len, out);
  return out;
}

// Cuts `text` after its first `count` characters.
void keep_characters(char* text, size_t count) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  size_t len = std::strlen(text);
  size_t at = 0;
  for (size_t i = 0; i < count && at < len; ++i) {
    char32_t c;
    at += utf8_decode(s + at, len - at, &c);
  }
  text[at] = '\0';
}

// Puts the text of a text frame's body (after any flag bytes) in its field of `tag`.
void take_text(const unsigned char* body, size_t len, const frame_header& frame, tag_field field,
               id3v2_tag* tag) {
  if (len < 1 || body[0] >= TEXT_ENCODINGS)
    return;
  char* text = decode_string(body[0], body + 1, len - 1);
  if (!text)
    return;
  if (std::strcmp(frame.id, "TDRC") == 0)
    keep_characters(text, 4);  // a recording time, "2024-05-01T10:00": its year
  if (field == GENRE) {
    const char* genre = genre_of(text);
    if (genre != text) {
      std::free(text);
      text = strdup(genre);
    }
  }
  tag->fields[field] = text;
}

// Puts a comment frame's text in the tag when it is the one to show: the first with an empty
// description, else the first whose description does not begin with "iTun" (players put their
// own data in comments so described). Sets *final once the comment can change no more.
void take_comment(const unsigned char* body, size_t len, id3v2_tag* tag, bool* final) {
  if (len < 4 || body[0] >= TEXT_ENCODINGS)
    return;
  unsigned char encoding = body[0];
  const unsigned char* description = body + 4;  // after the encoding and the language
  size_t rest = len - 4;
  size_t description_len = string_length(encoding, description, rest);
  char* said = decode_string(encoding, description, description_len);
  if (!said)
    return;
  bool empty = said[0] == '\0';
  bool wanted = empty || (!tag->fields[COMMENT] && std::strncmp(said, "iTun", 4) != 0);
  std::free(said);
  if (!wanted)
    return;
  size_t skip = description_len + terminator_size(encoding);
  const unsigned char* text = skip < rest ? description + skip : description + rest;
  char* comment = decode_string(encoding, text, skip < rest ? rest - skip : 0);
  if (!comment)
    return;
  std::free(tag->fields[COMMENT]);
  tag->fields[COMMENT] = comment;
  *final = empty;
}

// The flag bytes before a frame's body (a group and a data length), or -1 when the body
// can't be read: compressed or encrypted.
int flag_bytes(int version, unsigned char format) {
  if (version == 3) {
    if (format & (V23_COMPRESSED | V23_ENCRYPTED))
      return -1;
    return format & V23_GROUPED ? 1 : 0;
  }
  if (version == 4) {
    if (format & (V24_COMPRESSED | V24_ENCRYPTED))
      return -1;
    return (format & V24_GROUPED ? 1 : 0) + (format & V24_LENGTH ? 4 : 0);
  }
  return 0;
}

// Reads the body of `frame` and puts its text in `tag`; false when it can't be read whole
// within the tag and the file.
bool take_frame(tag_reader& r, bool unsync, const frame_header& frame, tag_field field,
                size_t extra, id3v2_tag* tag, bool* comment_final) {
  auto* data = static_cast<unsigned char*>(std::malloc(frame.size ? frame.size : 1));
  if (!data || !take(r, data, frame.size)) {
    std::free(data);
    return false;
  }
  auto len = static_cast<size_t>(frame.size);
  if (extra <= len) {
    unsigned char* body = data + extra;
    len -= extra;
    if (unsync)
      len = resynchronise(body, len);
    if (field == COMMENT)
      take_comment(body, len, tag, comment_final);
    else
      take_text(body, len, frame, field, tag);
  }
  std::free(data);
  return true;
}

// Reads the frames after the headers into `tag` until the padding, the tag's end or a frame
// that can't be read. A frame that runs past the tag's end is not read: not shown, nor
// anything after it.
void read_frames(tag_reader& r, int version, bool unsync_frames, id3v2_tag* tag) {
  bool comment_final = false;
  frame_header frame;
  while (next_frame(r, version, &frame)) {
    tag_field field = field_of(frame.id, version);
    int extra = flag_bytes(version, frame.format);
    bool wanted = field != TAG_FIELDS && extra >= 0 && frame.size <= MAX_TEXT_FRAME &&
                  (field == COMMENT ? !comment_final : !tag->fields[field]);
    bool unsync = version == 4 && (unsync_frames || frame.format & V24_UNSYNC);
    bool read = wanted ? take_frame(r, unsync, frame, field, static_cast<size_t>(extra), tag,
                                    &comment_final)
                       : take(r, nullptr, frame.size);
    if (!read)
      return;
  }
}

// Passes over the extended header that the tag's flag announces. The size counts the bytes
// after the size field in 2.3, the whole header in 2.4 (where it is synchsafe). A flag with no
// header behind it (a frame ID where the size belongs, or a size no header has) is a writer's
// mistake that readers let pass: the frames are then read from the tag header's end.
void pass_extended_header(tag_reader& r, int version) {
  unsigned char size[4];
  if (!take(r, size, 4))
    return;
  off_t rest = version == 3 ? big_endian(size, 4) : synchsafe(size) - off_t{4};
  bool is_header = !is_frame_id(size, 4) && (version == 3 || is_synchsafe(size)) &&
                   rest >= (version == 3 ? 6 : 2) && rest <= r.end - r.pos;
  if (is_header) {
    take(r, nullptr, rest);
  } else {
    r.pos = HEADER_SIZE;
    r.after_ff = false;
  }
}

}  // namespace

id3v2_tag::~id3v2_tag() {
  for (char* field : fields)
    std::free(field);
}

bool read_id3v2(FILE* file, id3v2_tag* tag, void (*every_while)()) {
  unsigned char h[HEADER_SIZE];
  if (fseeko(file, 0, SEEK_SET) != 0 || std::fread(h, sizeof h, 1, file) != 1)
    return false;
  int version = h[3];
  if (std::memcmp(h, "ID3", 3) != 0 || version < 2 || version > 4 || h[4] == 0xFF ||
      !is_synchsafe(h + 6))
    return false;
  unsigned char flags = h[5];
  tag_reader r;  // its buffer is filled as it is read
  r.file = file;
  r.pos = HEADER_SIZE;
  r.end = static_cast<off_t>(HEADER_SIZE + synchsafe(h + 6));
  r.unsync = version < 4 && (flags & TAG_UNSYNC);
  r.every_while = every_while;
  r.file_pos = HEADER_SIZE;
  r.zeros_from = r.end;
  r.peek_budget = r.end + 256 * PEEK_COST;
  if (version == 2 && (flags & TAG_EXTENDED))
    return true;  // compressed in a way that was never defined: nothing to read
  if (version > 2 && (flags & TAG_EXTENDED))
    pass_extended_header(r, version);
  read_frames(r, version, version == 4 && (flags & TAG_UNSYNC), tag);
  return true;
}

bool has_fields(const id3v2_tag& tag) {
  return std::any_of(std::begin(tag.fields), std::end(tag.fields),
                     [](const char* field) { return field && field[0]; });
}
