// SPDX-License-Identifier: GPL-2.0-or-later
// Reads any bytes as a file that may begin with an ID3v2 tag, and shows what it finds as a
// pipe and as terminals of each character set would get it.

#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/utf8.h"
#include "console/terminal_text.h"
#include "console/text_width.h"
#include "tag/id3v2.h"
#include "tag/tag_lines.h"

namespace {

// Every field is well-formed UTF-8: U+FFFD stands for whatever was not.
void check_utf8(const char* text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  size_t len = std::strlen(text);
  for (size_t i = 0; i < len;) {
    char32_t c;
    size_t n = utf8_decode(s + i, len - i, &c);
    assert(c != REPLACEMENT_CHARACTER || (n == 3 && std::memcmp(s + i, "\xef\xbf\xbd", 3) == 0));
    i += n;
  }
}

// The characters of `text`, each ill-formed sequence one.
size_t characters(const char* text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  size_t len = std::strlen(text);
  size_t count = 0;
  for (size_t i = 0; i < len; ++count) {
    char32_t c;
    i += utf8_decode(s + i, len - i, &c);
  }
  return count;
}

// What a terminal gets: no control, nothing but ASCII for an ASCII terminal, and the columns
// told are the columns of what shows (a zero-width character that can't show takes one as '?').
void check_terminal(const char* text) {
  static const struct {
    charset set;
    const char* codeset;
  } TERMINALS[] = {{charset::utf8, "UTF-8"},
                   {charset::ascii, "ANSI_X3.4-1968"},
                   {charset::eight_bit, "ISO-8859-1"}};
  for (const auto& t : TERMINALS) {
    size_t columns = 0;
    char* shown = terminal_text(text, t.set, t.codeset, &columns);
    if (!shown)
      abort();
    for (const char* p = shown; *p; ++p) {
      auto b = static_cast<unsigned char>(*p);
      assert(b >= 0x20 && b != 0x7F);
      assert(t.set != charset::ascii || b < 0x80);
      assert(t.set != charset::eight_bit || b >= 0xA0 || b < 0x80);
    }
    if (t.set == charset::eight_bit)
      assert(columns == std::strlen(shown));
    else
      assert(columns == text_columns(shown));
    assert(columns <= 2 * characters(text));
    std::free(shown);
  }
}

// The tag lines: the labels of the second and third line stand where the padding puts them.
void check_lines(const id3v2_tag& tag) {
  shown_field fields[TAG_FIELDS];
  for (int i = 0; i < TAG_FIELDS; ++i) {
    const char* text = tag.fields[i] ? tag.fields[i] : "";
    fields[i] = {text, text_columns(text)};
  }
  char* text = nullptr;
  size_t len = 0;
  FILE* out = open_memstream(&text, &len);
  if (!out)
    abort();
  print_tag_lines(out, fields);
  std::fclose(out);
  auto padded = [](const shown_field& f, size_t width) {
    return std::strlen(f.text) + (f.columns < width ? width - f.columns : 0);
  };
  size_t album = 9 + padded(fields[TITLE], 30) + 10 + std::strlen(fields[ARTIST].text) + 1;
  assert(std::memcmp(text + album, "Album  : ", 9) == 0);
  size_t year = album + 9 + padded(fields[ALBUM], 30);
  assert(std::memcmp(text + year, "  Year  : ", 10) == 0);
  size_t comment = year + 10 + padded(fields[YEAR], 4) + 1;
  assert(std::memcmp(text + comment, "Comment: ", 9) == 0);
  assert(len ==
         comment + 9 + padded(fields[COMMENT], 30) + 10 + std::strlen(fields[GENRE].text) + 2);
  std::free(text);
}

bool read_bytes(const std::vector<uint8_t>& bytes, id3v2_tag* tag) {
  FILE* file = fmemopen(const_cast<uint8_t*>(bytes.data()), bytes.size(), "rb");
  if (!file)
    abort();
  bool found = read_id3v2(file, tag);
  std::fclose(file);
  return found;
}

bool same_field(const char* a, const char* b) {
  return (!a && !b) || (a && b && std::strcmp(a, b) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;  // fmemopen wants a buffer
  std::vector<uint8_t> bytes(data, data + size);
  id3v2_tag tag;
  bool found = read_bytes(bytes, &tag);
  assert(found || !has_fields(tag));
  if (!found)
    return 0;
  assert(size >= 10 && std::memcmp(data, "ID3", 3) == 0);
  for (const char* field : tag.fields) {
    if (!field)
      continue;
    check_utf8(field);
    check_terminal(field);
  }
  check_lines(tag);

  // Nothing past the tag's end is read: other bytes there change nothing.
  size_t end =
      10 + (size_t{data[6]} << 21 | size_t{data[7]} << 14 | size_t{data[8]} << 7 | data[9]);
  if (end < size) {
    for (size_t i = end; i < size; ++i)
      bytes[i] ^= 0xA5;
    id3v2_tag again;
    assert(read_bytes(bytes, &again));
    for (int i = 0; i < TAG_FIELDS; ++i)
      assert(same_field(tag.fields[i], again.fields[i]));
  }
  return 0;
}
