// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// Where the program's output goes, and whether a person reads it. On a terminal, text that
// comes from outside (tags, the device ID, names) is shown with its control bytes made
// harmless, and the status line is kept within the window and off the messages' rows. A pipe
// or a file gets every byte as it stands.

#include <cstdio>

#include "console/printable.h"

struct outbox;

struct console_streams {
  FILE* out = stdout;  ///< messages, tags and the status line
  FILE* err = stderr;  ///< errors
  bool out_is_terminal = false;
  bool err_is_terminal = false;
  bool out_in_background = false;            ///< `out` is the terminal of another foreground job
  charset terminal_charset = charset::utf8;  ///< what the terminals understand, by the locale
  char terminal_codeset[32] = "UTF-8";       ///< the locale's name for that set, for iconv
  int status_width = 0;       ///< characters of a status line now on the terminal, 0 when none
  outbox* out_box = nullptr;  ///< the outbox behind `out` (console_output.h), when there is one
  outbox* err_box = nullptr;
};

/// The program's console; tests point `out` and `err` at files of their own.
extern console_streams console;

/// Finds out whether standard output and standard error are terminals and which character set
/// a terminal understands (the codeset of the environment's locale; the program's own locale
/// is "C" again afterwards), puts them in front of outboxes (console_output.h) and makes both
/// line-buffered: each line goes out whole in one write, and a log of both streams keeps the
/// order of events.
void start_console();

/// Writes `text` to `stream` (console.out or console.err), each unprintable sequence shown
/// as one '?' when that stream is a terminal (see printable.h for the terminal's character
/// set). Write errors are ignored.
void put_outside_text(FILE* stream, const char* text);

/// Prints `before`, then `text` from outside as put_outside_text does, then `after`.
void print_around(FILE* stream, const char* before, const char* text, const char* after);

/// Reports on console.err that the file `name` could not be opened or read (`what`: "opening",
/// "reading") for the error `err`, on a row of its own when a status line is showing.
void report_file_error(const char* what, const char* name, int err);

/// Before a message in the middle of a track: blanks the status line on a terminal, so the
/// message stands alone on its row. Does nothing when no status line is showing.
void clear_status_for_message();

/// The width of the terminal on console.out in columns, or 0 when it is no terminal or the
/// width is unknown.
int terminal_columns();
