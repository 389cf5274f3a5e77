// SPDX-License-Identifier: GPL-2.0-or-later

#include "console/console.h"

#include <langinfo.h>
#include <locale.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

#include "console/console_output.h"

console_streams console;

namespace {

bool is_terminal(FILE* stream) {
  return isatty(fileno(stream)) == 1;
}

bool shows_to_person(FILE* stream) {
  return stream == console.out ? console.out_is_terminal
                               : stream == console.err && console.err_is_terminal;
}

// The character set that the user's locale says the terminal understands (LC_ALL, LC_CTYPE,
// LANG). The program itself goes back to the "C" locale at once, so nothing else it does
// changes with the environment; this runs before anything else could look at the locale.
// A locale that is not installed is the C locale's ASCII, as for every program. (newlocale
// would leave the program's locale alone, but leaks the search path when LOCPATH is set.)
charset locale_charset() {
  charset set = charset::ascii;
  if (setlocale(LC_CTYPE, "")) {
    const char* codeset = nl_langinfo(CODESET);
    set = charset_of(codeset);
    snprintf(console.terminal_codeset, sizeof console.terminal_codeset, "%s", codeset);
  }
  setlocale(LC_CTYPE, "C");
  return set;
}

}  // namespace

void start_console() {
  console.out_is_terminal = is_terminal(console.out);
  console.err_is_terminal = is_terminal(console.err);
  if (console.out_is_terminal || console.err_is_terminal)
    console.terminal_charset = locale_charset();
  start_console_output();
  // The status line is flushed at each redraw; every other line as it ends, built whole and
  // written with one call on either stream: a datagram or seqpacket socket gets it as one
  // message, and a log of both streams keeps the order of events.
  setvbuf(console.out, nullptr, _IOLBF, 0);
  setvbuf(console.err, nullptr, _IOLBF, 0);
}

void put_outside_text(FILE* stream, const char* text) {
  if (!shows_to_person(stream)) {
    fputs(text, stream);
    return;
  }
  // Runs of printable bytes go out whole: standard error writes each call at once.
  while (*text) {
    printable_run run = measure_printable(text, console.terminal_charset);
    fwrite(text, 1, run.shown, stream);
    text += run.shown;
    if (run.hidden) {
      putc('?', stream);
      text += run.hidden;
    }
  }
}

void print_around(FILE* stream, const char* before, const char* text, const char* after) {
  fputs(before, stream);
  put_outside_text(stream, text);
  fputs(after, stream);
}

void report_file_error(const char* what, const char* name, int err) {
  clear_status_for_message();
  fprintf(console.err, "Error %s file \"", what);
  put_outside_text(console.err, name);
  fprintf(console.err, "\": %s\n", strerror(err));
}

void clear_status_for_message() {
  if (!console.out_is_terminal || console.status_width == 0)
    return;
  putc('\r', console.out);
  for (int i = 0; i < console.status_width; ++i)
    putc(' ', console.out);
  putc('\r', console.out);
  fflush(console.out);
  console.status_width = 0;
}

int terminal_columns() {
  winsize size;
  memset(&size, 0, sizeof size);
  if (!console.out_is_terminal || ioctl(console_out_fd(), TIOCGWINSZ, &size) < 0)
    return 0;
  return size.ws_col;
}
