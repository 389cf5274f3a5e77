// SPDX-License-Identifier: GPL-2.0-or-later

#include "cli/positions.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/hex_digit.h"

namespace {

// Only the second header is written; the first is recognised when reading. Both have the same
// length (checked below), so lines start at the same offset.
constexpr char HEADER[] = "trackfeed positions 2\n";
constexpr char FIRST_HEADER[] = "trackfeed positions 1\n";
constexpr int64_t NS_A_SECOND = 1000000000;

// Blanks, newlines and other control bytes, bytes 0x7F and above, and '%' itself are escaped.
// Fields split at blanks and lines at newlines, so a raw one would break the record: "a b" is
// written "a%20b".
bool needs_escape(unsigned char c) {
  return c <= ' ' || c >= 0x7F || c == '%';
}

// Decodes the %XX path of `len` bytes at `text` into a malloc'd string; null when it is not
// one (empty, not absolute, a bad escape, an escaped NUL) or memory runs out.
char* decode_path(const char* text, size_t len) {
  if (len == 0 || text[0] != '/')
    return nullptr;
  // The decoded path is never longer than its text, so len + 1 bytes suffice.
  char* path = static_cast<char*>(malloc(len + 1));
  size_t n = 0;
  // A failed malloc ends the loop at once and null is returned.
  for (size_t i = 0; path && i < len; ++i) {
    char c = text[i];
    if (c == '%') {
      // Both hex digits must lie inside the text: "%2" at the end is refused. "%2F" decodes to
      // '/'.
      int high = i + 2 < len ? hex_digit(text[i + 1]) : -1;
      int low = high >= 0 ? hex_digit(text[i + 2]) : -1;
      // %00 is refused because the NUL would cut the C string short.
      if (low < 0 || (high == 0 && low == 0)) {
        free(path);
        return nullptr;
      }
      c = static_cast<char>(high * 16 + low);
      i += 2;
    } else if (needs_escape(static_cast<unsigned char>(c))) {
      free(path);
      return nullptr;
    }
    path[n++] = c;
  }
  if (path)
    path[n] = '\0';
  return path;
}

// Reads the whole of `text` (`len` bytes) as a decimal number, signed where `sign` allows.
bool read_number(const char* text, size_t len, bool sign, int64_t* value) {
  // The first version's numbers are read unsigned.
  bool negative = sign && len > 0 && text[0] == '-';
  size_t i = negative ? 1 : 0;
  if (i == len)
    return false;
  // Gathered below 0, where int64_t reaches one further.
  int64_t v = 0;
  for (; i < len; ++i) {
    if (text[i] < '0' || text[i] > '9')
      return false;
    int digit = text[i] - '0';
    // This checks v * 10 - digit >= INT64_MIN without overflowing: truncating division rounds the
    // negative bound up. Thus "-9223372036854775808" is read, and the same digits without '-' are
    // refused below.
    if (v < (INT64_MIN + digit) / 10)
      return false;
    v = v * 10 - digit;
  }
  if (!negative && v == INT64_MIN)
    return false;
  *value = negative ? v : -v;
  return true;
}

// The fields of a line, by name; `seen` has a bit for each one read.
enum field { SIZE, MTIME, MTIME_NS, ENTRY, ENTRY_SIZE, ENTRY_MTIME, ENTRY_MTIME_NS, OFFSET, PATH };
// Indexed by `field`, so the order must match the enum.
constexpr const char* FIELD_NAMES[] = {"size",           "mtime",      "mtime_ns",
                                       "entry",          "entry_size", "entry_mtime",
                                       "entry_mtime_ns", "offset",     "path"};
// Nine bits, 0x1FF: a line lacking any known field is refused.
constexpr unsigned ALL_FIELDS = (1U << (PATH + 1)) - 1;

int field_named(const char* name, size_t len) {
  for (int f = SIZE; f <= PATH; ++f) {
    // Whole names are compared, so "size" does not match "size_ns".
    if (strlen(FIELD_NAMES[f]) == len && memcmp(FIELD_NAMES[f], name, len) == 0)
      return f;
  }
  return -1;  // a field of a later version
}

// The number fields of `e` in the order of `field`.
int64_t* number_field(position& e, int f) {
  // ENTRY is a long and PATH a string: read_field handles both before calling this, and PATH's
  // index lies past the array.
  int64_t* fields[] = {
      &e.file.size,       &e.file.mtime_s,       &e.file.mtime_ns,       nullptr,
      &e.entry_file.size, &e.entry_file.mtime_s, &e.entry_file.mtime_ns, &e.offset};
  return fields[f];
}

// Of all the numbers, only the seconds of a modification time may be negative.
bool valid(const position& e) {
  return e.file.size >= 0 && e.entry_file.size >= 0 && e.offset >= 0 && e.entry >= 0 &&
         e.file.mtime_ns >= 0 && e.file.mtime_ns < NS_A_SECOND && e.entry_file.mtime_ns >= 0 &&
         e.entry_file.mtime_ns < NS_A_SECOND;
}

// Reads one field, NAME=VALUE, into `e`.
bool read_field(const char* p, const char* end, position& e, unsigned* seen) {
  const char* equals = static_cast<const char*>(memchr(p, '=', static_cast<size_t>(end - p)));
  if (!equals)
    return false;
  int f = field_named(p, static_cast<size_t>(equals - p));
  const char* value = equals + 1;
  size_t len = static_cast<size_t>(end - value);
  // An unknown field is skipped, its value unchecked and its bit not set, even when repeated.
  if (f < 0)
    return true;
  // A known field given twice costs the line.
  if (*seen & 1U << f)
    return false;
  *seen |= 1U << f;
  if (f == PATH) {
    e.path = decode_path(value, len);
    return e.path != nullptr;
  }
  int64_t v;
  if (!read_number(value, len, true, &v))
    return false;
  if (f == ENTRY) {
    // The cap keeps the entry within a long even where long has 32 bits; negatives are refused by
    // valid.
    if (v > INT32_MAX)
      return false;
    e.entry = static_cast<long>(v);
  } else {
    *number_field(e, f) = v;
  }
  return true;
}

bool parse_line(const char* p, const char* end, position* out) {
  position e;
  unsigned seen = 0;
  bool ok = true;
  // Fields are split at single blanks: two blanks in a row make an empty field, which has no '='
  // and fails the line.
  while (ok && p < end) {
    const char* blank = static_cast<const char*>(memchr(p, ' ', static_cast<size_t>(end - p)));
    const char* field_end = blank ? blank : end;
    ok = read_field(p, field_end, e, &seen);
    p = blank ? blank + 1 : end;
  }
  // The decoded path, if any, is freed on every refusal, so the caller owns a path only when true
  // is returned.
  if (!ok || seen != ALL_FIELDS || !valid(e)) {
    free(e.path);
    return false;
  }
  *out = e;
  return true;
}

// A line of the first version: SIZE MTIME_NS ENTRY ENTRY_SIZE ENTRY_MTIME_NS OFFSET PATH.
bool parse_first_line(const char* p, const char* end, position* out) {
  // Each of the six numbers must end with a blank. The rest of the line is the path.
  int64_t numbers[6];
  for (int64_t& n : numbers) {
    const char* blank = static_cast<const char*>(memchr(p, ' ', static_cast<size_t>(end - p)));
    if (!blank || !read_number(p, static_cast<size_t>(blank - p), false, &n))
      return false;
    p = blank + 1;
  }
  if (numbers[2] > INT32_MAX)
    return false;
  position e;
  // The first version kept one nanosecond count, which is split here: 5000000007 gives 5 s and 7
  // ns.
  e.file = {numbers[0], numbers[1] / NS_A_SECOND, numbers[1] % NS_A_SECOND};
  e.entry = static_cast<long>(numbers[2]);
  e.entry_file = {numbers[3], numbers[4] / NS_A_SECOND, numbers[4] % NS_A_SECOND};
  e.offset = numbers[5];
  e.path = decode_path(p, static_cast<size_t>(end - p));
  *out = e;
  // `*out` is written even when the path fails; parse_positions uses it only on true.
  return e.path != nullptr;
}

// The prefix is "" for the file and "entry_" for the playlist entry. The trailing blank separates
// the next field.
void write_stamp(FILE* out, const char* name, const file_stamp& stamp) {
  fprintf(out, "%ssize=%" PRId64 " %smtime=%" PRId64 " %smtime_ns=%" PRId64 " ", name, stamp.size,
          name, stamp.mtime_s, name, stamp.mtime_ns);
}

}  // namespace

bool parse_positions(const char* text, size_t len, position_list* list) {
  bool first_version =
      len >= sizeof FIRST_HEADER - 1 && memcmp(text, FIRST_HEADER, sizeof FIRST_HEADER - 1) == 0;
  size_t header = sizeof HEADER - 1;
  static_assert(sizeof HEADER == sizeof FIRST_HEADER);
  if (!first_version && (len < header || memcmp(text, HEADER, header) != 0))
    return false;
  const char* p = text + header;
  const char* end = text + len;
  bool any_line = false;
  while (p < end) {
    const char* eol = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
    const char* line_end = eol ? eol : end;
    any_line = true;
    position e;
    // Once POSITIONS_MAX lines are kept, the rest are not parsed. Of a path seen twice, the first,
    // newest line is kept.
    bool read = list->count < POSITIONS_MAX &&
                (first_version ? parse_first_line(p, line_end, &e) : parse_line(p, line_end, &e));
    if (read && !find_position(*list, e.path))
      list->items[list->count++] = e;
    else if (read)
      free(e.path);
    p = eol ? eol + 1 : end;
  }
  // A header with no lines is a valid, empty record. Lines none of which was kept are not.
  return list->count > 0 || !any_line;
}

char* format_positions(const position_list& list, size_t* len) {
  char* text = nullptr;
  // `text` and `*len` are settled only when the stream is closed below.
  FILE* out = open_memstream(&text, len);
  if (!out)
    return nullptr;
  fputs(HEADER, out);
  for (int i = 0; i < list.count; ++i) {
    const position& e = list.items[i];
    write_stamp(out, "", e.file);
    fprintf(out, "entry=%ld ", e.entry);
    write_stamp(out, "entry_", e.entry_file);
    fprintf(out, "offset=%" PRId64 " path=", e.offset);
    for (const char* c = e.path; *c; ++c) {
      if (needs_escape(static_cast<unsigned char>(*c)))
        fprintf(out, "%%%02X", static_cast<unsigned char>(*c));
      else
        putc(*c, out);
    }
    putc('\n', out);
  }
  // A failed close means the buffer could not be grown, so the text is incomplete.
  if (fclose(out) != 0) {
    free(text);
    return nullptr;
  }
  return text;
}

const position* find_position(const position_list& list, const char* path) {
  for (int i = 0; i < list.count; ++i) {
    if (strcmp(list.items[i].path, path) == 0)
      return &list.items[i];
  }
  return nullptr;
}

bool put_position(position_list* list, const position& p) {
  // The path is copied before anything changes, so running out of memory leaves the list as it
  // was.
  char* path = strdup(p.path);
  if (!path)
    return false;
  // Removing the old entry first means replacing a path in a full list drops nothing else.
  remove_position(list, p.path);
  if (list->count == POSITIONS_MAX)
    free(list->items[--list->count].path);
  // Shifts every entry down by one to free index 0, keeping the newest first.
  memmove(list->items + 1, list->items, sizeof list->items[0] * static_cast<size_t>(list->count));
  list->items[0] = p;
  // The list owns its copy; the caller keeps `p.path`.
  list->items[0].path = path;
  ++list->count;
  return true;
}

bool remove_position(position_list* list, const char* path) {
  for (int i = 0; i < list->count; ++i) {
    if (strcmp(list->items[i].path, path) != 0)
      continue;
    free(list->items[i].path);
    // Closing the gap keeps the newest-first order.
    memmove(list->items + i, list->items + i + 1,
            sizeof list->items[0] * static_cast<size_t>(list->count - i - 1));
    --list->count;
    return true;
  }
  return false;
}

void free_positions(position_list* list) {
  for (int i = 0; i < list->count; ++i)
    free(list->items[i].path);
  // Slots past count still hold freed pointers, but count 0 keeps them from being read.
  list->count = 0;
}
