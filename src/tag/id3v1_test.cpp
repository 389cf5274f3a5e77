// SPDX-License-Identifier: GPL-2.0-or-later

#include "tag/id3v1.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tag/genres.h"

namespace {

// The field offsets in the 128-byte block as parse_id3v1 reads them: the text fields are 30 bytes
// wide except the year's 4 (93 to 97), and the genre is the last byte.
constexpr size_t TITLE = 3, ARTIST = 33, ALBUM = 63, YEAR = 93, COMMENT = 97, GENRE = 127;

// A tag block that starts as "TAG" and zeros; `put` lays bytes over it.
struct TagBlock {
  // The three bytes given are followed by 125 zeros, so every field starts empty and the genre
  // byte is 0.
  unsigned char bytes[ID3V1_SIZE] = {'T', 'A', 'G'};

  // Copies the string's bytes, embedded zeros included, and writes no terminator, so a 30-byte
  // text leaves no zero in its field; the offset plus the text's size must stay within the 128
  // bytes.
  TagBlock& put(size_t offset, const std::string& text) {
    std::memcpy(bytes + offset, text.data(), text.size());
    return *this;
  }
  TagBlock& genre(unsigned char genre) {
    bytes[GENRE] = genre;
    return *this;
  }
};

// Captures print_id3v1's output in a POSIX memory stream; fclose flushes it, so `text` and `len`
// hold the whole output only after it.
std::string printed(const id3v1_tag& tag) {
  char* text = nullptr;
  size_t len = 0;
  FILE* out = open_memstream(&text, &len);
  print_id3v1(out, tag);
  std::fclose(out);
  std::string result(text, len);
  std::free(text);
  return result;
}

// A block is expected to parse; its display is what the cases compare.
std::string display(const TagBlock& block) {
  id3v1_tag tag;
  EXPECT_TRUE(parse_id3v1(block.bytes, &tag));
  return printed(tag);
}

// Lays out print_id3v1's three lines and the empty one: the left column's values must come already
// padded to 30, and the year to 4 ("99" as "  99"), since %-30s and %4s pad them.
std::string lines(const std::string& title, const std::string& artist, const std::string& album,
                  const std::string& year, const std::string& comment, const std::string& genre) {
  return "Title  : " + title + "  Artist: " + artist + "\nAlbum  : " + album + "  Year  : " + year +
         "\nComment: " + comment + "  Genre : " + genre + "\n\n";
}

// Pads to the 30 columns of %-30s; callers pass at most 30 bytes.
std::string padded(const std::string& text) {
  return text + std::string(30 - text.size(), ' ');
}

// What %-30s makes of an empty field.
const std::string BLANKS(30, ' ');

struct DisplayCase {
  const char* name;
  TagBlock block;
  std::string expected;
};

const std::string A30(30, 'a'), B30(30, 'b'), C30(30, 'c'), D30(30, 'd');

// No case but the first sets a genre, so each shows genre 0, "Blues".
const std::vector<DisplayCase> DISPLAY_CASES = {
    {"ordinary fields",
     TagBlock()
         .put(TITLE, "Sine Study No. 1")
         .put(ARTIST, "trackfeed")
         .put(ALBUM, "Samples")
         .put(YEAR, "2026")
         .put(COMMENT, "made for the demo")
         .genre(52),
     lines(padded("Sine Study No. 1"), "trackfeed", padded("Samples"), "2026",
           padded("made for the demo"), "Electronic")},
    // With no zero anywhere, a field that read past its width would run into the next one.
    {"full-width fields",
     TagBlock()
         .put(TITLE, A30)
         .put(ARTIST, B30)
         .put(ALBUM, C30)
         .put(YEAR, "1999")
         .put(COMMENT, D30),
     lines(A30, B30, C30, "1999", D30, "Blues")},
    {"empty fields", TagBlock(), lines(BLANKS, "", BLANKS, "    ", BLANKS, "Blues")},
    {"bytes after a zero",
     TagBlock()
         .put(TITLE, std::string("Short\0hidden", 12))
         .put(ARTIST, std::string("Band\0hidden", 11))
         .put(YEAR, std::string{'7', '\0', '9', '9'}),
     lines(padded("Short"), "Band", BLANKS, "   7", BLANKS, "Blues")},
    {"trailing blanks kept",
     TagBlock().put(TITLE, "Hi  ").put(ARTIST, "Band   ").put(COMMENT, " x "),
     lines(padded("Hi  "), "Band   ", BLANKS, "    ", padded(" x "), "Blues")},
    {"two-character year", TagBlock().put(YEAR, "99"),
     lines(BLANKS, "", BLANKS, "  99", BLANKS, "Blues")},
    {"later revision hides the track number",
     TagBlock().put(COMMENT, "Nice").put(125, std::string("\0\x07", 2)),
     lines(BLANKS, "", BLANKS, "    ", padded("Nice"), "Blues")},
    {"byte 126 is the 30th comment character", TagBlock().put(COMMENT, std::string(29, 'x') + "Z"),
     lines(BLANKS, "", BLANKS, "    ", std::string(29, 'x') + "Z", "Blues")},
    {"bytes above 0x7F unchanged",
     TagBlock().put(TITLE, "Caf\xe9").put(ARTIST, "\xc3\xa9t\xc3\xa9").put(COMMENT, "\xff\x80"),
     lines(padded("Caf\xe9"), "\xc3\xa9t\xc3\xa9", BLANKS, "    ", padded("\xff\x80"), "Blues")},
};

// SCOPED_TRACE names the case in any failure inside the loop.
TEST(Id3v1Test, Display) {
  for (const DisplayCase& c : DISPLAY_CASES) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, display(c.block));
  }
}

// 147 is the table's last entry and 148 its first missing one; substr from the genre label
// compares only the last line and the empty one after it.
TEST(Id3v1Test, GenreNames) {
  const struct {
    unsigned char genre;
    const char* name;
  } cases[] = {{0, "Blues"},      {52, "Electronic"}, {133, "Afro-Punk"},
               {147, "SynthPop"}, {148, "Unknown"},   {255, "Unknown"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string shown = display(TagBlock().genre(c.genre));
    EXPECT_EQ(std::string("  Genre : ") + c.name + "\n\n", shown.substr(shown.find("  Genre : ")));
  }
}

// Each identifier differs from "TAG" in one or more bytes, case included; "TA\0" puts a zero third
// byte.
TEST(Id3v1Test, IdentifierIsCaseSensitive) {
  for (const char* identifier : {"tag", "Tag", "TAg", "TA\0", "XTA"}) {
    SCOPED_TRACE(identifier);
    TagBlock block;
    std::memcpy(block.bytes, identifier, 3);
    id3v1_tag tag;
    EXPECT_FALSE(parse_id3v1(block.bytes, &tag));
  }
}

// Every name in the table is 3 to 17 bytes long and none reads "Unknown", so "Unknown" marks only
// a missing entry; ~0u checks the largest unsigned value too.
TEST(GenresTest, TableHas148Names) {
  EXPECT_EQ(148u, GENRE_COUNT);
  for (unsigned genre = 0; genre < GENRE_COUNT; ++genre) {
    SCOPED_TRACE(genre);
    size_t len = std::strlen(genre_name(genre));
    EXPECT_GE(len, 3u);
    EXPECT_LE(len, 17u);
    EXPECT_STRNE("Unknown", genre_name(genre));
  }
  EXPECT_STREQ("Unknown", genre_name(GENRE_COUNT));
  EXPECT_STREQ("Unknown", genre_name(~0u));
}

// The names are compared byte for byte, so the table's spellings must stay exactly as these cases
// give them.
TEST(GenresTest, Spellings) {
  const struct {
    unsigned genre;
    const char* name;
  } cases[] = {{0, "Blues"},
               {14, "R&B"},
               {29, "Jazz+Funk"},
               {51, "Techno-Industrial"},
               {62, "Pop/Funk"},
               {67, "Psychadelic"},
               {82, "National folk"},
               {85, "Bebob"},
               {117, "Powder Ballad"},
               {123, "A Capella"},
               {127, "Drum & Bass"},
               {133, "Afro-Punk"},
               {140, "Contemporary C"},
               {147, "SynthPop"}};
  for (const auto& c : cases) {
    EXPECT_STREQ(c.name, genre_name(c.genre)) << c.genre;
  }
}

}  // namespace
