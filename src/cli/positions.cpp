// SPDX-License-Identifier: GPL-2.0-or-later

#include "cli/positions.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/hex_digit.h"

namespace {

constexpr char HEADER[] = "trackfeed positions 1\n";

bool needs_escape(unsigned char c) {
  return c <= ' ' || c >= 0x7F || c == '%';
}

// Decodes the %XX path of `len` bytes at `text` into a malloc'd string; null when it is not
// one (empty, not absolute, a bad escape, an escaped NUL) or memory runs out.
char* decode_path(const char* text, size_t len) {
  if (len == 0 || text[0] != '/')
    return nullptr;
  char* path = static_cast<char*>(malloc(len + 1));
  size_t n = 0;
  for (size_t i = 0; path && i < len; ++i) {
    char c = text[i];
    if (c == '%') {
      int high = i + 2 < len ? hex_digit(text[i + 1]) : -1;
      int low = high >= 0 ? hex_digit(text[i + 2]) : -1;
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

// Reads a decimal number of at least 0 and the one blank after it.
bool read_number(const char*& p, const char* end, int64_t* value) {
  if (p == end || *p < '0' || *p > '9')
    return false;
  int64_t v = 0;
  while (p < end && *p >= '0' && *p <= '9') {
    if (v > (INT64_MAX - 9) / 10)
      return false;
    v = v * 10 + (*p++ - '0');
  }
  if (p == end || *p != ' ')
    return false;
  ++p;
  *value = v;
  return true;
}

bool parse_line(const char* p, const char* end, position* out) {
  int64_t entry;
  position e;
  if (!read_number(p, end, &e.size) || !read_number(p, end, &e.mtime_ns) ||
      !read_number(p, end, &entry) || !read_number(p, end, &e.entry_size) ||
      !read_number(p, end, &e.entry_mtime_ns) || !read_number(p, end, &e.offset) ||
      entry > INT32_MAX)
    return false;
  if (p < end && *p == '@' && !read_number(++p, end, &e.time_ms))
    return false;
  e.entry = static_cast<long>(entry);
  e.path = decode_path(p, static_cast<size_t>(end - p));
  *out = e;
  return e.path != nullptr;
}

}  // namespace

bool parse_positions(const char* text, size_t len, position_list* list) {
  size_t header = sizeof HEADER - 1;
  if (len < header || memcmp(text, HEADER, header) != 0)
    return false;
  const char* p = text + header;
  const char* end = text + len;
  while (p < end) {
    const char* eol = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
    position e;
    if (!eol || list->count == POSITIONS_MAX || !parse_line(p, eol, &e) ||
        find_position(*list, e.path)) {
      free(e.path);
      free_positions(list);
      return false;
    }
    list->items[list->count++] = e;
    p = eol + 1;
  }
  return true;
}

char* format_positions(const position_list& list, size_t* len) {
  char* text = nullptr;
  FILE* out = open_memstream(&text, len);
  if (!out)
    return nullptr;
  fputs(HEADER, out);
  for (int i = 0; i < list.count; ++i) {
    const position& e = list.items[i];
    fprintf(out, "%" PRId64 " %" PRId64 " %ld %" PRId64 " %" PRId64 " %" PRId64 " ", e.size,
            e.mtime_ns, e.entry, e.entry_size, e.entry_mtime_ns, e.offset);
    if (e.time_ms >= 0)
      fprintf(out, "@%" PRId64 " ", e.time_ms);
    for (const char* c = e.path; *c; ++c) {
      if (needs_escape(static_cast<unsigned char>(*c)))
        fprintf(out, "%%%02X", static_cast<unsigned char>(*c));
      else
        putc(*c, out);
    }
    putc('\n', out);
  }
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
  char* path = strdup(p.path);
  if (!path)
    return false;
  remove_position(list, p.path);
  if (list->count == POSITIONS_MAX)
    free(list->items[--list->count].path);
  memmove(list->items + 1, list->items, sizeof list->items[0] * static_cast<size_t>(list->count));
  list->items[0] = p;
  list->items[0].path = path;
  ++list->count;
  return true;
}

bool remove_position(position_list* list, const char* path) {
  for (int i = 0; i < list->count; ++i) {
    if (strcmp(list->items[i].path, path) != 0)
      continue;
    free(list->items[i].path);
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
  list->count = 0;
}
