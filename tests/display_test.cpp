// SPDX-License-Identifier: GPL-2.0-or-later
// What the user sees of a named file: its tag before it streams, and the status line.

#include "harness.h"

namespace {

class Display : public EndToEnd {};

TEST_F(Display, TagPrecedesTheStreamAndIsStreamedToo) {
  std::string file = noise(3000) + id3v1_block("Title", "Artist", "Album", "99", "Note", 52);
  write_file(at("a.mp3"), file);
  run_result r = play({at("a.mp3")});
  EXPECT_EQ(0, r.status);
  const std::string tag =
      "Title  : Title                           Artist: Artist\n"
      "Album  : Album                           Year  :   99\n"
      "Comment: Note                            Genre : Electronic\n\n";
  EXPECT_NE(std::string::npos, r.out.find("Playing " + at("a.mp3") + " ...\n" + tag + "  ["));
  EXPECT_EQ(file, received(1));
}

TEST_F(Display, FileWithoutTagSaysSo) {
  write_file(at("a.mp3"), noise(128));
  run_result r = play({at("a.mp3")});
  EXPECT_EQ(0, r.status);
  EXPECT_NE(std::string::npos, r.out.find(" ...\nNo ID3 tag\n  ["));
  EXPECT_EQ(noise(128), received(1));
}

// An ID3v2.4 tag at the start of the file, no ID3v1 tag at its end: the tag shows, in the
// terminal's character set as the locale names it.
TEST_F(Display, Id3v2TagInTheTerminalsCharacterSet) {
  // TIT2 in UTF-8 (encoding 3): "Café 日本" and an escape sequence.
  std::string title = std::string("\x03") + "Caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac\x1b[2J";
  std::string frame = "TIT2" + std::string{0, 0, 0, static_cast<char>(title.size()), 0, 0} + title;
  std::string file =
      "ID3\x04" + std::string{0, 0, 0, 0, 0, static_cast<char>(frame.size())} + frame + noise(3000);
  write_file(at("a.mp3"), file);
  const struct {
    const char* locale;
    int columns;  // 0: a pipe
    std::string title;
  } cases[] = {
      {"C.UTF-8", 0, "Caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac\x1b[2J" + std::string(17, ' ')},
      {"C.UTF-8", 100, "Caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac?[2J" + std::string(17, ' ')},
      {"C", 100, "Caf? ???[2J" + std::string(19, ' ')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + (c.columns ? " terminal" : " pipe"));
    forget_last_run();
    run_options options;
    options.locale = c.locale;
    options.terminal_columns = c.columns;
    run_result r = play({at("a.mp3")}, {}, options);
    EXPECT_EQ(0, r.status);
    EXPECT_NE(std::string::npos, r.out.find(" ...\nTitle  : " + c.title + "  Artist: \n")) << r.out;
    EXPECT_EQ(file, received(1));
  }
}

// Combining and enclosing marks and variation selectors take no column: the labels after a
// title that holds them stand where they stand after a plain one, on a terminal and in a pipe.
// On a terminal a variation selector, an invisible character, shows as a '?' of one column.
TEST_F(Display, ZeroWidthCharactersKeepTheColumns) {
  // Five "e" and U+0301, a space, "x" and U+20DD (enclosing), U+2764 and U+FE0F.
  std::string marked =
      "e\xcc\x81"
      "e\xcc\x81"
      "e\xcc\x81"
      "e\xcc\x81"
      "e\xcc\x81"
      " x\xe2\x83\x9d\xe2\x9d\xa4";
  std::string title = "\x03" + marked + "\xef\xb8\x8f";
  std::string frame = "TIT2" + std::string{0, 0, 0, static_cast<char>(title.size()), 0, 0} + title;
  std::string file =
      "ID3\x04" + std::string{0, 0, 0, 0, 0, static_cast<char>(frame.size())} + frame + noise(3000);
  write_file(at("a.mp3"), file);
  for (int columns : {100, 0}) {
    SCOPED_TRACE(columns ? "terminal" : "pipe");
    forget_last_run();
    run_options options;
    options.terminal_columns = columns;
    run_result r = play({at("a.mp3")}, {}, options);
    EXPECT_EQ(0, r.status);
    // 8 columns of text, 22 of padding; on a terminal 9 and 21.
    std::string shown = columns ? marked + "?" + std::string(21, ' ')
                                : marked + "\xef\xb8\x8f" + std::string(22, ' ');
    EXPECT_NE(std::string::npos, r.out.find(" ...\nTitle  : " + shown + "  Artist: \n")) << r.out;
  }
}

TEST_F(Display, FileShorterThanATagEndsTheRun) {
  write_file(at("ok.mp3"), noise(300));
  for (size_t size : {0, 127}) {
    SCOPED_TRACE(size);
    write_file(at("short.mp3"), noise(size));
    run_result r = play({at("ok.mp3"), at("short.mp3"), at("ok.mp3")});
    EXPECT_EQ(1, r.status);
    EXPECT_TRUE(r.out.ends_with("Couldn't jump/read in file\n")) << r.out;
    EXPECT_EQ(2u, count_of(r.out, "Playing "));
    EXPECT_EQ(std::vector<std::string>({"reset 0", "reset 0"}), player_log("reset"));
    EXPECT_EQ(2u, player_log("volume").size());  // the short file was reset and set up first
  }
}

TEST_F(Display, StatusLineEndsWithAFullBarAndShowsVolumeKeys) {
  write_file(at("a.mp3"), noise(671 * 40));
  run_result r = play({at("a.mp3")}, {"--at", "data:5=report:0x09", "--rate", "300000"});
  EXPECT_EQ(0, r.status);
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t cr; (cr = r.out.find('\r', at)) != std::string::npos; at = cr + 1)
    lines.push_back(r.out.substr(at, cr - at));
  std::vector<std::string> status;
  for (const auto& line : lines)
    if (line.find("  [") != std::string::npos)
      status.push_back(line.substr(line.find("  [")));
  ASSERT_EQ(41u, status.size());  // one per packet and one for the end of the file
  EXPECT_EQ(0u, status.back().rfind("  [" + std::string(40, '#') + "] ", 0));
  EXPECT_EQ(0u, status.front().rfind("  [" + std::string(40, '-') + "] ", 0));
  // The volume key arrived after the fifth packet: later redraws show the new volume
  // and the battery mark, for two seconds, longer than this file takes.
  EXPECT_EQ(std::string::npos, status[1].find("volume:"));
  EXPECT_NE(std::string::npos, status.back().find("] volume: 100/100      <BATT LOW>    "));
  EXPECT_EQ(std::string::npos, status[1].find("BATT"));
}

}  // namespace
