// SPDX-License-Identifier: GPL-2.0-or-later

#include "tag/tag_lines.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "console/text_width.h"

namespace {

// Prints a tag with the given title and year into a memory stream. text and len are read only
// after fclose, which makes them valid, and the buffer is then freed here.
std::string printed(const char* title, const char* year, size_t year_columns) {
  shown_field fields[TAG_FIELDS] = {{title, text_columns(title)}, {"Artist", 6}, {"Album", 5},
                                    {year, year_columns},         {"", 0},       {"Rock", 4}};
  char* text = nullptr;
  size_t len = 0;
  FILE* out = open_memstream(&text, &len);
  print_tag_lines(out, fields);
  std::fclose(out);
  std::string result(text, len);
  std::free(text);
  return result;
}

// Builds the expected lines: title, album and comment are padded to 30 columns, so "Album" gets 25
// spaces and the empty comment gets 30. Two spaces separate the columns, and an empty line
// follows.
std::string lines(const std::string& title, const std::string& year) {
  return "Title  : " + title + "  Artist: Artist\nAlbum  : Album" + std::string(25, ' ') +
         "  Year  : " + year + "\nComment: " + std::string(30, ' ') + "  Genre : Rock\n\n";
}

TEST(TagLines, PaddedInColumns) {
  // One wide character that counts two columns plus 28 narrow ones makes exactly 30 columns, so no
  // padding is expected.
  const std::string THIRTY = "\xe6\x97\xa5" + std::string(28, 'x');
  const struct {
    const char* name;
    const char* title;
    std::string title_shown;
    const char* year;
    size_t year_columns;
    std::string year_shown;
  } cases[] = {
      {"ASCII", "Sine", "Sine" + std::string(26, ' '), "2024", 4, "2024"},
      {"two-byte characters count one", "Caf\xc3\xa9", "Caf\xc3\xa9" + std::string(26, ' '), "99",
       2, "  99"},
      {"wide characters count two", "\xe6\x97\xa5\xe6\x9c\xac",
       "\xe6\x97\xa5\xe6\x9c\xac" + std::string(26, ' '), "", 0, "    "},
      {"thirty columns, one of them wide", THIRTY.c_str(), THIRTY, "\xef\xbc\x92\xef\xbc\x90", 4,
       "\xef\xbc\x92\xef\xbc\x90"},  // a year of two full-width digits fills its 4
      {"longer: whole", "abcdefghijklmnopqrstuvwxyz012345", "abcdefghijklmnopqrstuvwxyz012345",
       "12345", 5, "12345"},
  };
  // SCOPED_TRACE names the failing case. For example, the year "99" of 2 columns is right-aligned
  // in 4 as two spaces followed by its digits.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lines(c.title_shown, c.year_shown), printed(c.title, c.year, c.year_columns));
  }
}

}  // namespace
