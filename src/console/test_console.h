// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// For unit tests: the console's streams pointed at temporary files, and what landed there.

#include <cstdio>
#include <string>

#include "console/console.h"

class captured_console {
 public:
  /// Sends console.out and console.err to fresh files, as if they were `terminal`s.
  explicit captured_console(bool terminal = false) : saved_(console) {
    console.out = std::tmpfile();
    console.err = std::tmpfile();
    console.out_is_terminal = console.err_is_terminal = terminal;
    console.status_width = 0;
  }
  ~captured_console() {
    std::fclose(console.out);
    std::fclose(console.err);
    console = saved_;
  }
  captured_console(const captured_console&) = delete;
  captured_console& operator=(const captured_console&) = delete;

  /// Everything written to console.out so far.
  std::string out() const { return contents(console.out); }
  /// Everything written to console.err so far.
  std::string err() const { return contents(console.err); }

 private:
  static std::string contents(FILE* file) {
    std::fflush(file);
    std::string text;
    std::rewind(file);
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, file)) > 0;)
      text.append(buf, n);
    std::fseek(file, 0, SEEK_END);
    return text;
  }

  console_streams saved_;
};
