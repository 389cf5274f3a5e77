// SPDX-License-Identifier: GPL-2.0-or-later

#include "stream/converter_lines.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// read_converted_file writes NULs into the string's own buffer and points `file` into it, so the
// string must outlive `file`.
int read_lines(std::string& text, converted_file* file) {
  return read_converted_file(text.data(), text.size(), file);
}

// Every prefix short of the closing empty line must return 0 and leave the text unchanged; only
// the whole text returns 1. "genre " with nothing after it gives an empty field, while tags absent
// from the lines stay null.
TEST(ConverterLines, ReadsTheDurationAndTheTagsOnceWhole) {
  std::string text = "duration 3723456\ntitle Gé vau\nyear 2019\ngenre \n\n";
  converted_file file;
  for (size_t cut = 0; cut < text.size(); ++cut) {
    std::string part = text.substr(0, cut);
    EXPECT_EQ(0, read_lines(part, &file)) << "cut at " << cut;
    EXPECT_EQ(text.substr(0, cut), part) << "untouched while not whole";
  }
  ASSERT_EQ(1, read_lines(text, &file));
  EXPECT_FALSE(file.none);
  EXPECT_EQ(3723456, file.duration_ms);
  EXPECT_STREQ("Gé vau", file.fields[TITLE]);
  EXPECT_STREQ("2019", file.fields[YEAR]);
  EXPECT_STREQ("", file.fields[GENRE]);
  EXPECT_EQ(nullptr, file.fields[ARTIST]);
  EXPECT_EQ(nullptr, file.fields[COMMENT]);
}

TEST(ConverterLines, NothingToConvert) {
  std::string text = "none no audio stream\n";
  converted_file file;
  ASSERT_EQ(1, read_lines(text, &file));
  EXPECT_TRUE(file.none);
}

// Each case returns -1: a duration missing, negative or followed by other characters; a key that
// only begins like one; a key without its blank; and a key in capitals.
TEST(ConverterLines, RefusesWhatIsNoSuchLines) {
  const char* cases[] = {
      "duration\n\n", "duration -5\n\n",      "duration 12x\n\n", "titles x\n\n",
      "title\n\n",    "random bytes\x01\n\n", "DURATION 5\n\n",
  };
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    std::string text = c;
    converted_file file;
    EXPECT_EQ(-1, read_lines(text, &file));
  }
}

// After reading, the newline before "end" has become a NUL, which converter_finished also accepts.
// "end\n" alone fails because the length must exceed 4, and "append\n" fails because a letter
// precedes "end".
TEST(ConverterLines, TellsTheEndOfTheMp3) {
  std::string text = "duration 5\n\nend\n";
  EXPECT_TRUE(converter_finished(text.data(), text.size()));
  converted_file file;
  ASSERT_EQ(1, read_lines(text, &file));
  EXPECT_TRUE(converter_finished(text.data(), text.size())) << "once read too";
  for (const char* unfinished : {"", "end\n", "duration 5\n\n", "duration 5\n\nend", "x\nappend\n"})
    EXPECT_FALSE(converter_finished(unfinished, strlen(unfinished))) << unfinished;
}

}  // namespace
