// SPDX-License-Identifier: GPL-2.0-or-later

#include "tag/show_tag.h"

#include <cstdlib>

#include "console/console.h"
#include "console/signals.h"
#include "console/terminal_text.h"
#include "console/text_width.h"
#include "tag/id3v1.h"
#include "tag/id3v2.h"
#include "tag/tag_lines.h"

namespace {

[[noreturn]] void fail(const char* message) {
  std::fputs(message, console.out);
  std::exit(1);
}

}  // namespace

// Prints tag fields in UTF-8: as they stand to a pipe or a file, in the terminal's character
// set with what it can't show as '?' to a terminal.
void show_tag_fields(const char* const* fields) {
  shown_field shown[TAG_FIELDS];
  char* converted[TAG_FIELDS] = {};
  for (int i = 0; i < TAG_FIELDS; ++i) {
    const char* text = fields[i] ? fields[i] : "";
    if (console.out_is_terminal) {
      converted[i] = terminal_text(text, console.terminal_charset, console.terminal_codeset,
                                   &shown[i].columns);
      shown[i].text = converted[i] ? converted[i] : "";
    } else {
      shown[i] = {text, text_columns(text)};
    }
  }
  print_tag_lines(console.out, shown);
  for (char* text : converted)
    std::free(text);
}

void show_tag(FILE* file) {
  if (!file) {
    fail("Couldn't open file\n");
  }
  // A file shorter than the tag, or a pipe, cannot be positioned 128 bytes from its end.
  unsigned char block[ID3V1_SIZE];
  if (std::fseek(file, -static_cast<long>(ID3V1_SIZE), SEEK_END) != 0 ||
      std::fread(block, sizeof block, 1, file) != 1) {
    fail("Couldn't jump/read in file\n");
  }
  id3v1_tag tag;
  if (parse_id3v1(block, &tag)) {
    if (console.out_is_terminal)
      make_tag_printable(&tag, console.terminal_charset);
    print_id3v1(console.out, tag);
    return;
  }
  // No ID3v1 tag: the ID3v2 tag at the file's start, if it has one that says anything. A
  // huge tag takes a while to walk: a stop signal is taken during it, not after.
  id3v2_tag v2;
  if (read_id3v2(file, &v2, take_signals) && has_fields(v2))
    show_tag_fields(v2.fields);
  else
    std::fputs("No ID3 tag\n", console.out);
}
