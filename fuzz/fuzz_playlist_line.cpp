// Resolves any playlist line against any playlist name.

#include <fuzzer/FuzzedDataProvider.h>

#include <cassert>
#include <cstdint>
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
  std::string name = input.ConsumeRandomLengthString();
  std::string line = input.ConsumeRemainingBytesAsString();

  std::string path = playlist_entry_path(name, line);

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
