// SPDX-License-Identifier: GPL-2.0-or-later
// Reads any bytes as the record of positions: never a crash, and a record that is read is
// written back as text that reads as the same record.

#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "cli/positions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static position_list list;
  static position_list again;
  if (!parse_positions(reinterpret_cast<const char*>(data), size, &list)) {
    assert(list.count == 0);
    return 0;
  }
  assert(list.count <= POSITIONS_MAX);
  size_t len;
  char* text = format_positions(list, &len);
  assert(text);
  assert(parse_positions(text, len, &again));
  assert(again.count == list.count);
  for (int i = 0; i < list.count; ++i) {
    assert(strcmp(list.items[i].path, again.items[i].path) == 0);
    assert(list.items[i].offset == again.items[i].offset);
    assert(list.items[i].entry == again.items[i].entry);
    assert(list.items[i].file.mtime_s == again.items[i].file.mtime_s);
    assert(list.items[i].file.mtime_ns == again.items[i].file.mtime_ns);
    assert(list.items[i].entry_file.mtime_s == again.items[i].entry_file.mtime_s);
  }
  free(text);
  free_positions(&list);
  free_positions(&again);
  return 0;
}
