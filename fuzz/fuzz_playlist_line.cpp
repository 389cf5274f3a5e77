// SPDX-License-Identifier: GPL-2.0-or-later
// Resolves any playlist line against any playlist name.

#include <fuzzer/FuzzedDataProvider.h>

#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cli/playlist.h"

namespace {

bool is_c_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  // A playlist name comes from the command line: it ends at its first zero byte.
  std::string name = input.ConsumeRandomLengthString().c_str();
  std::string line = input.ConsumeRemainingBytesAsString();

  char* joined = nullptr;
  size_t capacity = 0;
  ssize_t len = playlist_entry_path(name.c_str(), line.data(), line.size(), &joined, &capacity);
  assert(len >= 0 && static_cast<size_t>(len) < capacity && joined[len] == '\0');
  std::string path(joined, static_cast<size_t>(len));
  free(joined);

  std::string_view entry = line;
  while (!entry.empty() && is_c_space(entry.back()))
    entry.remove_suffix(1);
  // The entry stands at the end of the path, joined to a directory part of the name unless
  // it is absolute.
  assert(path.size() >= entry.size());
  assert(std::string_view(path).substr(path.size() - entry.size()) == entry);
  std::string_view directory = std::string_view(path).substr(0, path.size() - entry.size());
  if (!entry.empty() && entry.front() == '/') {
    assert(directory.empty());
  } else {
    size_t slash = name.rfind('/');
    assert(directory == (slash == std::string::npos ? "" : name.substr(0, slash + 1)));
  }
  assert(path.empty() || !is_c_space(path.back()));
  return 0;
}
