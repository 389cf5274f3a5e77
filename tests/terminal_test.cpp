// SPDX-License-Identifier: GPL-2.0-or-later
// A person at a terminal: text from outside can't drive the terminal, the status line fits the
// window, and messages in the middle of a track stand on rows of their own. A pipe gets every
// byte as it stands.

#include <algorithm>
#include <cstdlib>
#include <regex>

#include "harness.h"

namespace {

class Terminal : public EndToEnd {};

std::string hex(const std::string& bytes) {
  static const char DIGITS[] = "0123456789abcdef";
  std::string text;
  for (unsigned char b : bytes) {
    text += DIGITS[b >> 4];
    text += DIGITS[b & 15];
  }
  return text;
}

// The rows a terminal `columns` wide shows for `bytes` written in its usual mode, where a
// newline also returns the carriage. `wrapped` counts the rows that ran past the width.
std::vector<std::string> screen(const std::string& bytes, size_t columns, int* wrapped) {
  std::vector<std::string> rows(1);
  size_t column = 0;
  *wrapped = 0;
  for (char c : bytes) {
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      rows.emplace_back();
      column = 0;
    } else {
      if (column == columns) {
        ++*wrapped;
        rows.emplace_back();
        column = 0;
      }
      std::string& row = rows.back();
      if (row.size() <= column)
        row.resize(column + 1, ' ');
      row[column++] = c;
    }
  }
  for (auto& row : rows)
    row.erase(row.find_last_not_of(' ') + 1);
  return rows;
}

bool is_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Whether `text` holds what a terminal would act on, but for the newline and the carriage
// return: a C0 control, DEL, a C1 control in UTF-8 (C2 80 to C2 9F), or a byte 0x80-0x9F
// outside a UTF-8 sequence. Overlong forms, which nothing here writes, pass as sequences.
bool has_control_byte(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = text[i];
    if ((c < 0x20 && c != '\r' && c != '\n') || c == 0x7F || (c >= 0x80 && c <= 0x9F))
      return true;
    size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 1;
    if (i + len > text.size() ||
        !std::all_of(text.begin() + i + 1, text.begin() + i + len, is_continuation))
      continue;  // a lone byte from 0xA0: a Latin-1 letter
    if (c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F)
      return true;
    i += len - 1;
  }
  return false;
}

// Escape sequences in a tag, the device ID, a file name and a playlist entry: on a terminal
// each control byte shows as '?', so the tag block keeps its columns; a pipe gets them as
// they are.
TEST_F(Terminal, TextFromOutsideCannotDriveIt) {
  const std::string title = "\x1b]0;owned\x07\x1b[2J", artist = "\x1b[6n",
                    album = "\x1b]52;c;aGk=\x07", comment = "\x1b[8mhidden";
  std::string name = "\x1b[2Jsong.mp3";
  write_file(at(name), noise(2000) + id3v1_block(title, artist, album, "\r\n99", comment, 9));
  write_file(at("list.m3u"), "\x1b[31mmissing.mp3\n");
  std::vector<std::string> sim = {"--reply", "03" + hex("ORV\x1b]0;x\x07-1")};
  const std::string safe_tag =
      "Title  : ?]0;owned??[2J                  Artist: ?[6n\n"
      "Album  : ?]52;c;aGk=?                    Year  : ??99\n"
      "Comment: ?[8mhidden                      Genre : Metal\n\n";
  for (int columns : {0, 100}) {
    SCOPED_TRACE(columns);
    run_options options;
    options.cwd = at("");
    options.terminal_columns = columns;
    run_result r = play({name, "list.m3u"}, sim, options);
    EXPECT_EQ(0, r.status);
    std::string shown = r.out + r.err;
    if (columns == 0) {
      EXPECT_NE(std::string::npos, r.out.find("Device ID: \"ORV\x1b]0;x\x07-1\"\n"));
      EXPECT_NE(std::string::npos, r.out.find("Playing " + name + " ...\nTitle  : " + title));
      EXPECT_NE(std::string::npos, r.err.find("\"\x1b[31mmissing.mp3\": No such file"));
      continue;
    }
    EXPECT_FALSE(has_control_byte(shown)) << shown;
    EXPECT_NE(std::string::npos, shown.find("Device ID: \"ORV?]0;x?-1\"\n"));
    EXPECT_NE(std::string::npos, shown.find("Playing ?[2Jsong.mp3 ...\n" + safe_tag));
    EXPECT_NE(std::string::npos, shown.find("  Playing ?[31mmissing.mp3 ...\n"));
    EXPECT_NE(std::string::npos, shown.find("\"?[31mmissing.mp3\": No such file"));
  }
  run_options options;
  options.terminal_columns = 100;
  run_result r = run_alone({"-\x1b"}, options);
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.out.find("unknown option ?\n")) << r.out;
}

// C1 controls, in UTF-8 or as raw bytes, in a tag, the device ID and a file name: on a
// terminal each shows as one '?', while UTF-8 ("ś" ends in 0x9B) and Latin-1 letters show as
// they are; a pipe gets every byte.
TEST_F(Terminal, C1ControlsCannotDriveIt) {
  const std::string csi = "\xc2\x9b", title = csi + "2J\xc5\x9bpiew",
                    artist = "\xc2\x9d" + std::string("0;PWNED\xc2\x9c"),
                    album = "Caf\xe9 \x9b" + std::string("2J"), comment = "\xe2\x82\xac 5";
  const std::string name = csi + "2Jcaf\xe9.mp3";
  write_file(at(name), noise(2000) + id3v1_block(title, artist, album, "2026", comment, 9));
  std::vector<std::string> sim = {"--reply", "03" + hex("ORV" + csi + "2J-1")};
  // The fields are padded by bytes: a C1 pair shown as one '?' leaves a field one byte
  // shorter, and one more blank keeps the columns.
  const std::string safe_tag =
      "Title  : ?2J\xc5\x9bpiew" + std::string(21, ' ') + "  Artist: ?0;PWNED?\n" +
      "Album  : Caf\xe9 ?2J" + std::string(22, ' ') + "  Year  : 2026\n" +
      "Comment: \xe2\x82\xac 5" + std::string(25, ' ') + "  Genre : Metal\n\n";
  for (int columns : {0, 100}) {
    SCOPED_TRACE(columns);
    run_options options;
    options.cwd = at("");
    options.terminal_columns = columns;
    run_result r = play({name}, sim, options);
    EXPECT_EQ(0, r.status);
    if (columns == 0) {
      EXPECT_NE(std::string::npos, r.out.find("Device ID: \"ORV" + csi + "2J-1\"\n"));
      EXPECT_NE(std::string::npos,
                r.out.find("Playing " + name + " ...\nTitle  : " + title + std::string(20, ' ') +
                           "  Artist: " + artist + "\nAlbum  : " + album));
      continue;
    }
    EXPECT_FALSE(has_control_byte(r.out)) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("Device ID: \"ORV?2J-1\"\n"));
    EXPECT_NE(std::string::npos, r.out.find("Playing ?2Jcaf\xe9.mp3 ...\n" + safe_tag)) << r.out;
  }
}

// Invisible characters in a tag and a file name: the soft hyphen, the Mongolian vowel
// separator, the Hangul filler that passes for a blank name, and the tag characters U+E0000 to
// U+E007F that can spell a hidden text. On a terminal each shows as one '?'; a pipe gets them.
TEST_F(Terminal, InvisibleCharactersShowAsQuestionMarks) {
  const std::string title = "Orv\u00adina\u3164", artist = "\u180e\U000E0041\U000E007F",
                    album = "Den\U000E0000", name = "song\U000E0020.mp3";
  write_file(at(name), noise(2000) + id3v1_block(title, artist, album, "2026", "x", 9));
  const std::string safe_tag = "Title  : Orv?ina?" + std::string(22, ' ') + "  Artist: ???\n" +
                               "Album  : Den?" + std::string(26, ' ') + "  Year  : 2026\n";
  for (int columns : {0, 100}) {
    SCOPED_TRACE(columns);
    run_options options;
    options.cwd = at("");
    options.terminal_columns = columns;
    run_result r = play({name}, {}, options);
    EXPECT_EQ(0, r.status);
    if (columns == 0) {
      EXPECT_NE(std::string::npos, r.out.find("Playing " + name + " ...\nTitle  : " + title))
          << r.out;
      EXPECT_NE(std::string::npos, r.out.find("Artist: " + artist + "\nAlbum  : " + album));
      continue;
    }
    EXPECT_NE(std::string::npos, r.out.find("Playing song?.mp3 ...\n" + safe_tag)) << r.out;
    EXPECT_EQ(std::string::npos, r.out.find("\xf3\xa0")) << r.out;
  }
}

// Builds the 8-bit locale en_US.ISO-8859-1 into `dir`, for LOCPATH: a test can't count on the
// machine having it. Returns false when localedef can't (the locales package is missing).
bool make_latin1_locale(const std::string& dir) {
  std::string command =
      "timeout 60 localedef -i en_US -f ISO-8859-1 '" + dir + "/en_US.ISO-8859-1' 2>&1";
  return std::system(command.c_str()) == 0 &&
         !read_file(dir + "/en_US.ISO-8859-1/LC_CTYPE").empty();
}

// What is a control on a terminal follows the character set of the locale: the hostile tag,
// file name and device ID below pass as UTF-8 ("\xc3\x9b" is a letter), but a terminal in an
// 8-bit locale takes every byte 0x80-0x9F for a C1 control, and one in the C locale knows no
// byte from 0x80. Each such byte shows as '?'; a pipe gets every byte, whatever the locale.
TEST_F(Terminal, WhatIsAControlFollowsTheLocale) {
  ASSERT_TRUE(make_latin1_locale(at(""))) << "localedef failed: scripts/install-deps installs "
                                             "the locales package it needs";
  const std::string title =
                        "\xc3\x9b"
                        "2J\xc3\x9b"
                        "c",
                    artist =
                        "\xc3\x9d"
                        "0;pwned\xc5\x9c",
                    name =
                        "\xc3\x9b"
                        "2Jcaf\xe9.mp3",
                    id = "ORV\xc3\x9b"
                         "2J-1";
  write_file(at(name), noise(2000) + id3v1_block(title, artist, "", "", "", 9));
  struct row {
    std::string locale;
    int columns;
    int hidden_from, hidden_to;  // the bytes that must not reach the terminal
    std::string title, artist, name, id;
  };
  const row rows[] = {
      {"en_US.ISO-8859-1", 100, 0x80, 0x9F, "\xc3?2J\xc3?c", "\xc3?0;pwned\xc5?",
       "\xc3?2Jcaf\xe9.mp3", "ORV\xc3?2J-1"},
      {"C", 100, 0x80, 0xFF, "??2J??c", "??0;pwned??", "??2Jcaf?.mp3", "ORV??2J-1"},
      {"C.UTF-8", 100, 0x100, 0x100, title, artist, name, id},
      {"en_US.ISO-8859-1", 0, 0x100, 0x100, title, artist, name, id},
      {"C", 0, 0x100, 0x100, title, artist, name, id},
  };
  for (const row& row : rows) {
    SCOPED_TRACE(row.locale + (row.columns ? " terminal" : " pipe"));
    forget_last_run();
    run_options options;
    options.locale = row.locale;
    options.env = {"LOCPATH=" + at("")};
    options.cwd = at("");
    options.terminal_columns = row.columns;
    run_result r = play({name}, {"--reply", "03" + hex(id)}, options);
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_TRUE(std::none_of(r.out.begin(), r.out.end(), [&](unsigned char c) {
      return c >= row.hidden_from && c <= row.hidden_to;
    })) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("Device ID: \"" + row.id + "\"\n")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("Playing " + row.name + " ...\nTitle  : " + row.title +
                                            std::string(30 - row.title.size(), ' ') +
                                            "  Artist: " + row.artist + "\n"))
        << r.out;
  }
}

// A window narrower than the status line: no redraw wraps, so nothing scrolls, and messages
// in the middle of the track start on a blanked row.
TEST_F(Terminal, NarrowWindowAndMessagesDuringATrack) {
  write_file(at("a.mp3"), noise(671 * 40));
  run_options options;
  options.cwd = at("");
  options.terminal_columns = 60;
  run_result r =
      play({"a.mp3", "a.mp3"},
           {"--at", "data:3=report:0x09", "--at", "data:5=send:ff", "--at", "track:2:data:4=close"},
           options);
  EXPECT_EQ(255, r.status);
  // Every redraw of the status line and every blanking fits in 59 columns.
  size_t drawn = 0;
  for (size_t start = r.out.find("  ["); start != std::string::npos;
       start = r.out.find("  [", start + 1)) {
    size_t end = r.out.find('\r', start);
    EXPECT_LE(end - start, 59u);
    ++drawn;
  }
  EXPECT_GE(drawn, 3u);  // paced on a terminal: the first, the volume and the last at least
  EXPECT_EQ(std::string::npos, r.out.find("\r" + std::string(60, ' ')));
  int wrapped;
  std::vector<std::string> rows = screen(r.out.substr(r.out.find("Playing a.mp3")), 60, &wrapped);
  EXPECT_EQ(0, wrapped);
  EXPECT_NE(rows.end(), std::find(rows.begin(), rows.end(), "Unknown command -1 from Orvina!"));
  // Found by a send or a receive: either way the line stands alone.
  const std::regex loss("Connection to the player lost: (Broken pipe|Connection reset by peer)");
  EXPECT_NE(rows.end(),
            std::find_if(rows.begin(), rows.end(),
                         [&](const std::string& row) { return std::regex_match(row, loss); }))
      << r.out;
}

}  // namespace
