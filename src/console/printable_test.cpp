// SPDX-License-Identifier: GPL-2.0-or-later

#include "console/printable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// A heap copy exactly as long as the text and its NUL, so that AddressSanitizer catches a
// read past the NUL.
std::unique_ptr<char[]> heap_copy(const std::string& text) {
  // new char[] leaves the storage uninitialised, so the memcpy below must fill every byte of it,
  // the last one included.
  std::unique_ptr<char[]> copy(new char[text.size() + 1]);
  // Copying size()+1 bytes carries the terminating NUL along; without it make_printable would run
  // on past the end of the copy.
  std::memcpy(copy.get(), text.c_str(), text.size() + 1);
  return copy;
}

// One row of the table: an input and the exact bytes make_printable must leave on a UTF-8
// terminal.
struct PrintableCase {
  const char* name;
  std::string text;
  // Checked both by length, against make_printable's return value, and by content, so it must hold
  // one '?' for each hidden sequence and nothing more.
  std::string shown;
};

// Returns the fixed cases, then one per C0 control 0x01-0x1F and one for DEL, each between
// brackets so that the '?' stands between two bytes that show.
std::vector<PrintableCase> printable_cases() {
  // E.g. "\xe2\x82\xc2\x85": E2 has no continuation byte two places on, so it shows as a Latin-1
  // byte; 82 is a lone 0x80-0x9F byte and becomes '?'; C2 85 is U+0085 and becomes one more '?'.
  std::vector<PrintableCase> cases = {
      {"escape sequences", "t\x1b]0;owned\x07\x1b[2J\r\n", "t?]0;owned??[2J??"},
      {"C1 U+0080", "a\xc2\x80z", "a?z"},
      {"C1 U+009F", "\xc2\x9f", "?"},
      {"C1 CSI clears the screen", std::string("\xc2\x9b") + "2J", "?2J"},
      {"C1 OSC retitles the window", std::string("\xc2\x9d") + "0;PWNED\xc2\x9c", "?0;PWNED?"},
      {"lone CSI byte", std::string("\x9b") + "2J", "?2J"},
      {"0x80 after a letter", "a\x80", "a?"},
      {"U+00A0, the first after C1", "\xc2\xa0", "\xc2\xa0"},
      {"s acute, second byte 0x9B", "\xc5\x9b", "\xc5\x9b"},
      {"euro sign", "\xe2\x82\xac", "\xe2\x82\xac"},
      {"0x85 ending a 3-byte sequence", "\xe2\x82\x85", "\xe2\x82\x85"},
      {"4-byte emoji", "\xf0\x9f\x8e\xb5", "\xf0\x9f\x8e\xb5"},
      {"Latin-1 e acute", "caf\xe9", "caf\xe9"},
      {"Latin-1 e acute then CSI byte", std::string("\xe9\x9b") + "2J", "\xe9?2J"},
      {"truncated 3-byte sequence then U+0085", "\xe2\x82\xc2\x85", "\xe2??"},
      {"truncated 3-byte sequence then 0x85", "\xe2\x82-\x85", "\xe2?-?"},
      {"overlong C0 80", "\xc0\x80", "\xc0?"},
      {"overlong C1 9B", "\xc1\x9b", "\xc1?"},
      {"overlong 3-byte", "\xe0\x80\x80", "\xe0??"},
      {"surrogate", "\xed\xa0\x80", "\xed\xa0?"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", "\xf4???"},
      {"ends after a 2-byte lead", "ok\xc5", "ok\xc5"},
      {"ends in the middle of an emoji", "ok\xf0\x9f\x8e", "ok\xf0??"},
      {"right-to-left override U+202E", "a\xe2\x80\xaegpj.exe", "a?gpj.exe"},
      {"embeddings U+202A and U+202D", "\xe2\x80\xaa\xe2\x80\xad", "??"},
      {"zero-width space U+200B", "Orv\xe2\x80\x8bina", "Orv?ina"},
      {"right-to-left mark U+200F", "\xe2\x80\x8f", "?"},
      {"isolates U+2066 and U+2069", "\xe2\x81\xa6x\xe2\x81\xa9", "?x?"},
      {"byte order mark U+FEFF", "\xef\xbb\xbfOrvina", "?Orvina"},
      {"Arabic letter mark U+061C", "\xd8\x9c", "?"},
      {"soft hyphen U+00AD", "Orv\xc2\xadina", "Orv?ina"},
      {"combining grapheme joiner U+034F", "a\xcd\x8f", "a?"},
      {"Arabic number sign U+0600",
       "\xd8\x80"
       "1",
       "?1"},
      {"Mongolian vowel separator U+180E", "\xe1\xa0\x8e", "?"},
      {"Hangul filler U+3164, a blank name", "\xe3\x85\xa4", "?"},
      {"halfwidth Hangul filler U+FFA0", "\xef\xbe\xa0", "?"},
      {"variation selector U+FE0F", "\xe2\x9d\xa4\xef\xb8\x8f", "\xe2\x9d\xa4?"},
      {"interlinear annotation U+FFF9", "\xef\xbf\xb9", "?"},
      {"musical symbol begin beam U+1D173", "\xf0\x9d\x85\xb3", "?"},
      {"tag characters U+E0000, U+E0041, U+E007F",
       "\xf3\xa0\x80\x80\xf3\xa0\x81\x81\xf3\xa0\x81\xbf", "???"},
      {"variation selector U+E01EF", "\xf3\xa0\x87\xaf", "?"},
      {"unassigned default-ignorable U+E0FFF", "\xf3\xa0\xbf\xbf", "?"},
      {"U+00AC not sign shows", "\xc2\xac", "\xc2\xac"},
      {"U+00AE registered sign shows", "\xc2\xae", "\xc2\xae"},
      {"U+1810 Mongolian digit zero shows", "\xe1\xa0\x90", "\xe1\xa0\x90"},
      {"U+3163 Hangul letter I shows", "\xe3\x85\xa3", "\xe3\x85\xa3"},
      {"U+E1000 shows", "\xf3\xa1\x80\x80", "\xf3\xa1\x80\x80"},
      {"U+200A hair space shows", "\xe2\x80\x8a", "\xe2\x80\x8a"},
      {"U+2010 hyphen shows", "\xe2\x80\x90", "\xe2\x80\x90"},
      {"U+202F narrow space shows", "\xe2\x80\xaf", "\xe2\x80\xaf"},
      {"U+FEFE shows", "\xef\xbb\xbe", "\xef\xbb\xbe"},
  };
  // Starts at 1: a NUL would end the C string, so make_printable would stop at it and return 1
  // where 3 is expected.
  for (int c = 1; c < 0x20; ++c)
    cases.push_back({"C0 control", "[" + std::string(1, static_cast<char>(c)) + "]", "[?]"});
  // 0x7F is the one control byte above the C0 range that is_control_byte checks.
  cases.push_back({"DEL", "[\x7f]", "[?]"});
  return cases;
}

// Every case runs with make_printable's default charset, UTF-8.
TEST(Printable, UnprintableSequencesShowAsOneQuestionMark) {
  for (const PrintableCase& c : printable_cases()) {
    // Any failure below carries the case name and an escaped copy of the input, since the raw
    // bytes may not show.
    SCOPED_TRACE(testing::Message() << c.name << " " << testing::PrintToString(c.text));
    std::unique_ptr<char[]> text = heap_copy(c.text);
    // E.g. "a\xe2\x80\xaegpj.exe" is 11 bytes and comes back as 9: the three bytes of U+202E
    // became one '?'.
    EXPECT_EQ(c.shown.size(), make_printable(text.get()));
    // Compared as a C string, so this also checks the NUL written at the new end.
    EXPECT_EQ(c.shown, text.get());
  }
}

// What put_outside_text writes at once, and what it replaces after that.
TEST(Printable, MeasuresTheRunBeforeTheFirstUnprintableSequence) {
  // What measure_printable must return for the very start of `text`.
  const struct {
    std::string text;
    size_t shown, hidden;
  } cases[] = {
      {"", 0, 0},
      {"caf\xc3\xa9 \xc5\x9b\xe9", 9, 0},
      {"ab\x1b[2J", 2, 1},
      {std::string("\xc5\x9b\xc2\x9b") + "2J", 2, 2},
      {"\xe2\x82\xac\x9b", 3, 1},
      {"ab\xe2\x80\xae", 2, 3},
      {"\xd8\x9c", 0, 2},
      {"ab\xf3\xa0\x81\x81", 2, 4},
  };
  // E.g. "\xe2\x82\xac\x9b": the euro sign is one whole sequence that shows, and 0x9B is a lone
  // byte outside any sequence, giving {3, 1}.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    // The temporary copy lives until the end of the full expression, so it is still allocated
    // while measure_printable reads it.
    printable_run run = measure_printable(heap_copy(c.text).get());
    EXPECT_EQ(c.shown, run.shown);
    EXPECT_EQ(c.hidden, run.hidden);
  }
}

// An 8-bit terminal takes every byte 0x80-0x9F for a C1 control, inside UTF-8 text too; an
// ASCII one (the C locale) shows nothing from 0x80.
TEST(Printable, WhatIsHiddenFollowsTheTerminalsCharacterSet) {
  // For one input, the expected output under the eight_bit and the ascii charset.
  const struct {
    const char* name;
    std::string text;
    std::string eight_bit, ascii;
  } cases[] = {
      {"UTF-8 pairs whose second byte is CSI and OSC",
       "\xc3\x9b"
       "2J\xc3\x9d"
       "0;x\xc5\x9c",
       "\xc3?2J\xc3?0;x\xc5?", "??2J??0;x??"},
      {"Latin-1 letters", "caf\xe9 \xa0\xff", "caf\xe9 \xa0\xff", "caf? ??"},
      {"C1 in UTF-8 stays two marks", "a\xc2\x9b", "a\xc2?", "a??"},
      {"C0 and DEL", "\x1b[6n\x7f", "?[6n?", "?[6n?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each charset gets a fresh copy, since make_printable rewrites the text in place.
    for (charset set : {charset::eight_bit, charset::ascii}) {
      std::unique_ptr<char[]> text = heap_copy(c.text);
      make_printable(text.get(), set);
      EXPECT_EQ(set == charset::ascii ? c.ascii : c.eight_bit, text.get());
    }
  }
}

// Only the exact names "UTF-8", "ASCII" and "ANSI_X3.4-1968" are recognised; any other name,
// KOI8-R included, falls to eight_bit.
TEST(Printable, CodesetNamesTheCharacterSet) {
  EXPECT_EQ(charset::utf8, charset_of("UTF-8"));
  EXPECT_EQ(charset::ascii, charset_of("ANSI_X3.4-1968"));
  EXPECT_EQ(charset::eight_bit, charset_of("ISO-8859-1"));
  EXPECT_EQ(charset::eight_bit, charset_of("KOI8-R"));
}

}  // namespace
