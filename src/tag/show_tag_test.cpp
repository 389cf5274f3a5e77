// SPDX-License-Identifier: GPL-2.0-or-later

#include "tag/show_tag.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "console/test_console.h"

namespace {

// A tag block with the title and genre given and every other field empty.
std::string tag_block(const std::string& title, unsigned char genre) {
  // "TAG" and the title, padded with zeros to 127 bytes, so the genre byte is the 128th and last
  // of the block.
  std::string block = "TAG" + title;
  block.resize(127, '\0');
  return block + static_cast<char>(genre);
}

// The title is padded to 30 columns and the year to 4 even though every other field is empty;
// genre 52 is shown as Electronic.
const std::string EMPTY_TAG_LINES =
    "Title  : Sine" + std::string(26, ' ') + "  Artist: \nAlbum  : " + std::string(30, ' ') +
    "  Year  :     \nComment: " + std::string(30, ' ') + "  Genre : Electronic\n\n";

// Gives each test an anonymous temp file holding the bytes it chose.
class ShowTagTest : public testing::Test {
 protected:
  void TearDown() override {
    if (file_) {
      std::fclose(file_);
    }
  }

  // Closes any earlier file first, so a test can call it once per case.
  FILE* make_file(const std::string& bytes) {
    if (file_) {
      std::fclose(file_);
    }
    file_ = std::tmpfile();
    EXPECT_NE(nullptr, file_);
    EXPECT_EQ(bytes.size(), std::fwrite(bytes.data(), 1, bytes.size(), file_));
    // Rewound so that reading starts at the first byte, where an ID3v2 tag is looked for.
    std::rewind(file_);
    return file_;
  }

  static std::string shown(FILE* file) {
    captured_console console;
    show_tag(file);
    return console.out();
  }

  FILE* file_ = nullptr;
};

// Death tests match the child's standard error, so the child sends standard output there.
void show_tag_to_stderr(FILE* file) {
  // Buffered output from before the redirect would otherwise land in standard error and spoil the
  // death test's pattern.
  std::fflush(stdout);
  dup2(STDERR_FILENO, STDOUT_FILENO);
  show_tag(file);
}

TEST_F(ShowTagTest, TagAfterAudio) {
  FILE* file = make_file(std::string(1000, '\xff') + tag_block("Sine", 52));
  EXPECT_EQ(EMPTY_TAG_LINES, shown(file));
}

TEST_F(ShowTagTest, FileOfExactlyOneTag) {
  FILE* file = make_file(tag_block("Sine", 52));
  EXPECT_EQ(EMPTY_TAG_LINES, shown(file));
  // A 128-byte file is read whole from its start, which leaves the position at its end.
  EXPECT_EQ(128, std::ftell(file));
}

TEST_F(ShowTagTest, NoTag) {
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"no tag", std::string(500, '\0')},
      {"lower-case identifier", std::string(10, 'x') + "tag" + std::string(125, 'x')},
      {"tag not in the last 128 bytes", tag_block("Sine", 52) + "x"},
  };
  // In the third case the extra byte shifts the block, so the last 128 bytes begin with "AG" and
  // no tag is found.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FILE* file = make_file(c.bytes);
    EXPECT_EQ("No ID3 tag\n", shown(file));
  }
}

// An ID3v2.3 tag of ISO-8859-1 text frames, each an ID and its text.
std::string id3v2_tag(const std::vector<std::pair<std::string, std::string>>& frames) {
  std::string body;
  for (const auto& [id, text] : frames) {
    // The size counts the encoding byte before the text; the three zero bytes after the size are
    // the two flag bytes and encoding 0, ISO-8859-1.
    uint32_t size = text.size() + 1;
    body += id + std::string{0, 0, static_cast<char>(size >> 8), static_cast<char>(size)} +
            std::string(3, '\0') + text;
  }
  // The header is "ID3", version 3.0 and no flags, then the size as four 7-bit bytes of which only
  // the low two are set, so a body must stay under 16384 bytes.
  return "ID3" + std::string{3,
                             0,
                             0,
                             0,
                             0,
                             static_cast<char>(body.size() >> 7),
                             static_cast<char>(body.size() & 0x7F)} +
         body;
}

// TYER "99" is right-aligned in four columns and TCON "(17)" shows as Rock; Latin-1 0xE9 comes out
// as UTF-8 C3 A9, one column, so "Café" takes 26 blanks to fill 30.
const std::string V2_LINES = "Title  : Caf\xc3\xa9" + std::string(26, ' ') +
                             "  Artist: Band\nAlbum  : " + std::string(30, ' ') +
                             "  Year  :   99\nComment: " + std::string(30, ' ') +
                             "  Genre : Rock\n\n";

TEST_F(ShowTagTest, Id3v2WhereNoId3v1) {
  std::string v2 =
      id3v2_tag({{"TIT2", "Caf\xe9"}, {"TPE1", "Band"}, {"TYER", "99"}, {"TCON", "(17)"}});
  const struct {
    const char* name;
    std::string bytes;
    std::string shown;
  } cases[] = {
      {"ID3v2 alone", v2 + std::string(1000, '\xff'), V2_LINES},
      {"an ID3v1 tag too: ID3v1 as ever", v2 + std::string(1000, '\xff') + tag_block("Sine", 52),
       EMPTY_TAG_LINES},
      {"no field in it", id3v2_tag({{"TIT2", ""}, {"APIC", "picture"}}) + std::string(200, '\xff'),
       "No ID3 tag\n"},
      {"not at the start", std::string(10, '\xff') + v2 + std::string(200, '\xff'), "No ID3 tag\n"},
  };
  // In "no field in it", an empty title and a frame that holds no text leave nothing to show, so
  // the output is the same as for a file with no tag.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FILE* file = make_file(c.bytes);
    EXPECT_EQ(c.shown, shown(file));
  }
}

TEST_F(ShowTagTest, Id3v2OnATerminal) {
  // ESC is a control byte and shows as '?'; é stays é on UTF-8 and ISO-8859-1 terminals but
  // becomes '?' on ASCII, and each title is 8 columns wide, hence 22 blanks.
  std::string v2 = id3v2_tag({{"TIT2", "Caf\xe9\x1b[2J"}, {"TPE1", "Band"}});
  FILE* file = make_file(v2 + std::string(200, '\xff'));
  const struct {
    charset set;
    const char* codeset;
    std::string title;
  } cases[] = {
      {charset::utf8, "UTF-8", "Caf\xc3\xa9?[2J"},
      {charset::eight_bit, "ISO-8859-1", "Caf\xe9?[2J"},
      {charset::ascii, "ANSI_X3.4-1968", "Caf??[2J"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codeset);
    captured_console terminal(true);
    console.terminal_charset = c.set;
    std::snprintf(console.terminal_codeset, sizeof console.terminal_codeset, "%s", c.codeset);
    show_tag(file);
    // rfind at position 0 checks only that the output begins with the title line.
    EXPECT_EQ(0u, terminal.out().rfind(
                      "Title  : " + c.title + std::string(22, ' ') + "  Artist: Band\n", 0))
        << terminal.out();
  }
}

// Death tests run first when their suite's name ends in DeathTest.
using ShowTagDeathTest = ShowTagTest;

TEST_F(ShowTagDeathTest, ShortFileEndsTheProcess) {
  // Even 127 bytes is one short of a tag, so seeking 128 bytes back from the end fails before
  // anything is read.
  for (size_t size : {127, 1, 0}) {
    SCOPED_TRACE(size);
    FILE* file = make_file(std::string(size, 'T'));
    EXPECT_EXIT(show_tag_to_stderr(file), testing::ExitedWithCode(1),
                "^Couldn't jump/read in file\n$");
  }
}

// A pipe that holds a whole tag still fails, because it can't be positioned from its end.
TEST_F(ShowTagDeathTest, PipeEndsTheProcess) {
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  std::string bytes = tag_block("Sine", 52);
  ASSERT_EQ(static_cast<ssize_t>(bytes.size()), write(fds[1], bytes.data(), bytes.size()));
  // Closing the write end gives the reader end-of-file after the 128 bytes.
  close(fds[1]);
  file_ = fdopen(fds[0], "rb");
  ASSERT_NE(nullptr, file_);
  EXPECT_EXIT(show_tag_to_stderr(file_), testing::ExitedWithCode(1),
              "^Couldn't jump/read in file\n$");
}

TEST_F(ShowTagDeathTest, NullFileEndsTheProcess) {
  EXPECT_EXIT(show_tag_to_stderr(nullptr), testing::ExitedWithCode(1), "^Couldn't open file\n$");
}

}  // namespace
