// SPDX-License-Identifier: GPL-2.0-or-later

#include "console/terminal_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

struct shown {
  std::string text;
  size_t columns;
  bool operator==(const shown&) const = default;
};

std::ostream& operator<<(std::ostream& out, const shown& s) {
  return out << '"' << s.text << "\" in " << s.columns << " columns";
}

shown on_terminal(const char* text, charset set, const char* codeset = "") {
  size_t columns = 999;
  char* out = terminal_text(text, set, codeset, &columns);
  EXPECT_NE(nullptr, out);
  shown result{out ? out : "", columns};
  std::free(out);
  return result;
}

TEST(TerminalText, Utf8) {
  const struct {
    const char* text;
    shown expected;
  } cases[] = {
      {"Caf\xc3\xa9", {"Caf\xc3\xa9", 4}},
      {"\xe6\x97\xa5\xe6\x9c\xac", {"\xe6\x97\xa5\xe6\x9c\xac", 4}},
      {"a\x1b[2Jb", {"a?[2Jb", 6}},                       // C0
      {"exe.\xe2\x80\xaegpj", {"exe.?gpj", 8}},           // U+202E, right-to-left override
      {"\xef\xbb\xbfTitle\xe2\x81\xa6", {"?Title?", 7}},  // U+FEFF, U+2066
      {"Orv\xc2\xadina\xe3\x85\xa4", {"Orv?ina?", 8}},    // U+00AD, U+3164
      {"\xe1\xa0\x8e\xf3\xa0\x81\x81", {"??", 2}},        // U+180E, U+E0041
      {"a\x7f"
       "b",
       {"a?b", 3}},  // DEL
      {"a\xc2\x9b"
       "b",
       {"a?b", 3}},                   // C1, as UTF-8
      {"\xc5\x9b", {"\xc5\x9b", 1}},  // a 9B byte inside a character stays
      {"a\x9b"
       "b",
       {"a\xef\xbf\xbd"
        "b",
        3}},  // ill-formed, as U+FFFD
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.expected, on_terminal(c.text, charset::utf8));
  }
}

TEST(TerminalText, Ascii) {
  EXPECT_EQ((shown{"Caf? ??", 7}),
            on_terminal("Caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac", charset::ascii));
  EXPECT_EQ((shown{"a?b?", 4}), on_terminal("a\x01"
                                            "b\xc2\x85",
                                            charset::ascii));
}

TEST(TerminalText, EightBit) {
  const struct {
    const char* codeset;
    const char* text;
    shown expected;
  } cases[] = {
      {"ISO-8859-1", "Caf\xc3\xa9", {"Caf\xe9", 4}},
      {"ISO-8859-1",
       "\xe2\x82\xac"
       "5",
       {"?5", 2}},  // no euro sign in Latin-1
      {"ISO-8859-15",
       "\xe2\x82\xac"
       "5",
       {"\xa4"
        "5",
        2}},
      {"ISO-8859-1", "\xe6\x97\xa5!", {"?!", 2}},  // a wide character it lacks: one '?'
      {"ISO-8859-1",
       "a\x1b"
       "b\xc2\x9b",
       {"a?b?", 4}},                                // controls
      {"KOI8-R", "\xd0\x9f", {"\xf0", 1}},          // П
      {"CP1252", "\xe2\x82\xac", {"?", 1}},         // its 0x80, a C1 control to a terminal
      {"EUC-JP", "\xe6\x97\xa5", {"\xc6\xfc", 2}},  // a wide character, shown wide
      {"NO-SUCH-SET", "Caf\xc3\xa9", {"Caf?", 4}},  // as ASCII
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.codeset) + ": " + c.text);
    EXPECT_EQ(c.expected, on_terminal(c.text, charset::eight_bit, c.codeset));
  }
}

}  // namespace
