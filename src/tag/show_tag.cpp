// SPDX-License-Identifier: GPL-2.0-or-later

#include "tag/show_tag.h"

#include <cstdlib>

#include "console/console.h"
#include "tag/id3v1.h"

namespace {

[[noreturn]] void fail(const char* message) {
  std::fputs(message, console.out);
  std::exit(1);
}

}  // namespace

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
  if (!parse_id3v1(block, &tag)) {
    std::fputs("No ID3 tag\n", console.out);
    return;
  }
  if (console.out_is_terminal)
    make_tag_printable(&tag, console.terminal_charset);
  print_id3v1(console.out, tag);
}
