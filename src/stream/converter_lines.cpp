// SPDX-License-Identifier: GPL-2.0-or-later

#include "stream/converter_lines.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* FIELD_KEYS[TAG_FIELDS] = {"title", "artist",  "album",
                                                "year",  "comment", "genre"};

// The text after `key` and a blank at the start of `line`; null when the line is another's.
char* after_key(char* line, const char* key) {
  size_t n = strlen(key);
  return strncmp(line, key, n) == 0 && line[n] == ' ' ? line + n + 1 : nullptr;
}

bool read_duration(const char* text, int64_t* ms) {
  char* end;
  long long value = strtoll(text, &end, 10);
  if (end == text || *end || value < 0)
    return false;
  *ms = value;
  return true;
}

// One line of the file's: its duration or one of its tags.
bool read_line(char* line, converted_file* file) {
  if (char* text = after_key(line, "duration"))
    return read_duration(text, &file->duration_ms);
  for (int i = 0; i < TAG_FIELDS; ++i) {
    if (char* text = after_key(line, FIELD_KEYS[i])) {
      file->fields[i] = text;
      return true;
    }
  }
  return false;
}

// Whether the lines up to the empty one, or a `none` line, are all there.
bool lines_whole(const char* text, size_t len) {
  const char* end = text + len;
  for (const char* p = text;
       const char* eol = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
       p = eol + 1)
    if (p == eol || strncmp(p, "none ", 5) == 0)
      return true;
  return false;
}

}  // namespace

int read_converted_file(char* text, size_t len, converted_file* file) {
  *file = {};
  if (!lines_whole(text, len))
    return 0;
  char* p = text;
  char* end = text + len;
  while (char* eol = static_cast<char*>(memchr(p, '\n', static_cast<size_t>(end - p)))) {
    *eol = '\0';
    if (p == eol)
      return 1;
    if (after_key(p, "none")) {
      file->none = true;
      return 1;
    }
    if (!read_line(p, file))
      return -1;
    p = eol + 1;
  }
  return -1;  // lines_whole found their end
}

bool converter_finished(const char* text, size_t len) {
  // The line before it ends in a NUL once read_converted_file has read it.
  static const char END[] = "end\n";
  size_t n = sizeof END - 1;
  return len > n && memcmp(text + len - n, END, n) == 0 &&
         (text[len - n - 1] == '\n' || text[len - n - 1] == '\0');
}
