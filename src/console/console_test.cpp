// SPDX-License-Identifier: GPL-2.0-or-later

#include "console/console.h"

#include <gtest/gtest.h>

#include <string>

#include "console/test_console.h"

namespace {

// C0 controls, DEL, a raw C1 byte and a C1 control in UTF-8.
const std::string HOSTILE = "t\x1b]0;owned\x07\x1b[2J\r\n\x7f\x9b\xc2\x9d caf\xc3\xa9";

// Only a terminal gets the harmless form; a pipe or a file gets every byte.
TEST(Console, OutsideTextIsMadeHarmlessOnATerminalOnly) {
  for (bool terminal : {false, true}) {
    SCOPED_TRACE(terminal);
    captured_console console_files(terminal);
    print_around(console.out, "Playing ", HOSTILE.c_str(), " ...\n");
    put_outside_text(console.err, "\x1b[6n");
    EXPECT_EQ(terminal ? "Playing t?]0;owned??[2J????? caf\xc3\xa9 ...\n"
                       : "Playing " + HOSTILE + " ...\n",
              console_files.out());
    EXPECT_EQ(terminal ? "?[6n" : "\x1b[6n", console_files.err());
  }
}

// A message in the middle of a track first blanks the status line on a terminal.
TEST(Console, MessageClearsAStatusLineOnATerminal) {
  for (bool terminal : {false, true}) {
    SCOPED_TRACE(terminal);
    captured_console console_files(terminal);
    console.status_width = 5;
    clear_status_for_message();
    clear_status_for_message();  // once is enough
    EXPECT_EQ(terminal ? "\r     \r" : "", console_files.out());
  }
}

}  // namespace
