// SPDX-License-Identifier: GPL-2.0-or-later
// Files tagged by other programs (python3-mutagen, eyeD3 and id3v2, as Debian packages them)
// with an ID3v2 tag and no ID3v1 tag: trackfeed shows what those programs read back from them.
// The files are made here, at run time, by the taggers themselves, which run on the host even
// where trackfeed runs under an emulator.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "harness.h"

namespace {

// Debian's own Python, where python3-mutagen and python3-eyed3 are installed.
const std::string PYTHON = "/usr/bin/python3";

// Arguments go to Python as hexadecimal UTF-8, so no locale can change them on the way.
std::string hex(const std::string& bytes) {
  static const char DIGITS[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += DIGITS[c >> 4];
    out += DIGITS[c & 15];
  }
  return out;
}

// Writes the six fields with mutagen: args path, version (3 or 4), encoding (0-3), then the
// title, artist, album, year, comment and genre in hexadecimal.
const char* const MUTAGEN_WRITE = R"(
import sys
from mutagen.id3 import ID3, TIT2, TPE1, TALB, TYER, TDRC, COMM, TCON
path, version, enc = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
title, artist, album, year, comment, genre = [bytes.fromhex(a).decode() for a in sys.argv[4:10]]
tag = ID3()
tag.add(TIT2(encoding=enc, text=title))
tag.add(TPE1(encoding=enc, text=artist))
tag.add(TALB(encoding=enc, text=album))
tag.add((TDRC if version == 4 else TYER)(encoding=enc, text=year))
tag.add(COMM(encoding=enc, lang="eng", desc="iTunNORM", text=" 00000A10 00000B20"))
tag.add(COMM(encoding=enc, lang="eng", desc="", text=comment))
tag.add(TCON(encoding=enc, text=genre))
tag.save(path, v1=0, v2_version=version)
)";

// Prints the six fields as mutagen reads them back, one a line.
const char* const MUTAGEN_READ = R"(
import sys
from mutagen.id3 import ID3
tag = ID3(sys.argv[1])
def text(id):
    frames = tag.getall(id)
    return str(frames[0].text[0]) if frames and frames[0].text else ""
comments = [c.text[0] for c in tag.getall("COMM") if c.desc == "" and c.text]
genres = tag.getall("TCON")
fields = [text("TIT2"), text("TPE1"), text("TALB"), text("TDRC")[:4],
          comments[0] if comments else "", genres[0].genres[0] if genres else ""]
sys.stdout.buffer.write("".join(f + "\n" for f in fields).encode())
)";

// Prints the six fields as eyeD3 reads them back, one a line.
const char* const EYED3_READ = R"(
import sys, eyed3
eyed3.log.setLevel("ERROR")
tag = eyed3.load(sys.argv[1]).tag
date = tag.recording_date or tag.getBestDate()
comments = [c.text for c in tag.comments if c.description == ""]
fields = [tag.title or "", tag.artist or "", tag.album or "", str(date.year) if date else "",
          comments[0] if comments else "", tag.genre.name if tag.genre else ""]
sys.stdout.buffer.write("".join(f + "\n" for f in fields).encode())
)";

struct tag_fields {
  std::string title, artist, album, year, comment, genre;
};

tag_fields from_lines(const std::string& text) {
  std::vector<std::string> lines = split_lines(text);
  lines.resize(6);
  return {lines[0], lines[1], lines[2], lines[3], lines[4], lines[5]};
}

// What `id3v2 -l` lists: "TIT2 (Title/songname/content description): Title",
// "COMM (Comments): (DESCRIPTION)[LANGUAGE]: TEXT", "TCON (Content type): Rock (17)".
tag_fields from_id3v2_list(const std::string& text) {
  tag_fields f;
  for (const auto& line : split_lines(text)) {
    size_t colon = line.find("): ");
    if (line.size() < 4 || colon == std::string::npos)
      continue;
    std::string id = line.substr(0, 4), value = line.substr(colon + 3);
    if (id == "TIT2")
      f.title = value;
    else if (id == "TPE1")
      f.artist = value;
    else if (id == "TALB")
      f.album = value;
    else if (id == "TYER")
      f.year = value;
    else if (id == "COMM" && value.rfind("()", 0) == 0)
      f.comment = value.substr(value.find("]: ") + 3);
    else if (id == "TCON")
      f.genre = value.substr(0, value.rfind(" ("));
  }
  return f;
}

// The columns a text takes: one a character, two for the wide East Asian ones these tests use.
size_t columns(const std::string& utf8) {
  size_t n = 0;
  for (size_t i = 0; i < utf8.size(); ++i) {
    auto c = static_cast<unsigned char>(utf8[i]);
    if ((c & 0xC0) == 0x80)
      continue;
    bool wide = (c == 0xE3 || (c >= 0xE4 && c <= 0xE9) || c == 0xEA || c == 0xEF || c == 0xF0) &&
                !(c == 0xEF && i + 1 < utf8.size() &&
                  static_cast<unsigned char>(utf8[i + 1]) == 0xBF);  // but U+FFFD
    n += wide ? 2 : 1;
  }
  return n;
}

std::string padded(const std::string& text, size_t width) {
  size_t used = columns(text);
  return text + std::string(used < width ? width - used : 0, ' ');
}

std::string tag_lines(const tag_fields& f) {
  size_t year = columns(f.year);
  return "Title  : " + padded(f.title, 30) + "  Artist: " + f.artist +
         "\nAlbum  : " + padded(f.album, 30) +
         "  Year  : " + std::string(year < 4 ? 4 - year : 0, ' ') + f.year +
         "\nComment: " + padded(f.comment, 30) + "  Genre : " + f.genre + "\n\n";
}

// Text that every encoding holds, and text that only Unicode does: ideographs, kana, a
// full-width letter, a character beyond the 16-bit plane.
const tag_fields LATIN1_TEXT = {"Caf\u00e9 \u00d1and\u00fa", "Bj\u00f6rk & \u00c6",
                                "\u00bfQu\u00e9?",           "1999",
                                "Ol\u00e9 \u00b7 \u00df",    "(17)"};
const tag_fields UNICODE_TEXT = {"\u65e5\u672c\u8a9e\u306e\u6b4c \U0001f3b5",
                                 "\u0411\u0430\u043d\u0434",
                                 "\uff21lbum \u2013 \u4e8c",
                                 "2024",
                                 "\u00e9\u00e8 \u4e00 \u20ac",
                                 "Trip-Hop"};

class Taggers : public EndToEnd {
 protected:
  // Plays `path` and checks that its tag shows `read_back`, and that the whole file goes to
  // the player unchanged.
  void expect_shown(const std::string& path, const tag_fields& read_back) {
    std::string file = read_file(path);
    ASSERT_GT(file.size(), 3000u);
    ASSERT_EQ("ID3", file.substr(0, 3));
    ASSERT_NE("TAG", file.substr(file.size() - 128, 3));  // no ID3v1 tag
    forget_last_run();
    run_result r = play({path});
    EXPECT_EQ(0, r.status) << r.err;
    std::string shown = "Playing " + path + " ...\n" + tag_lines(read_back) + "  [";
    EXPECT_NE(std::string::npos, r.out.find(shown)) << "wanted:\n" << shown << "\ngot:\n" << r.out;
    EXPECT_TRUE(file == received(1));
  }

  // A file that taggers take for MP3 audio: an MPEG audio frame header, then noise.
  std::string audio_file(const std::string& name) {
    write_file(at(name), "\xff\xfb\x90\x64" + noise(2996, 7));
    return at(name);
  }
};

TEST_F(Taggers, MutagenEveryVersionAndEncoding) {
  const struct {
    int version, encoding;
    const tag_fields& text;
  } cases[] = {
      {3, 0, LATIN1_TEXT},  {3, 1, UNICODE_TEXT}, {4, 0, LATIN1_TEXT},
      {4, 1, UNICODE_TEXT}, {4, 2, UNICODE_TEXT}, {4, 3, UNICODE_TEXT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("ID3v2." + std::to_string(c.version) + ", encoding " + std::to_string(c.encoding));
    std::string path = audio_file("mutagen.mp3");
    const tag_fields& t = c.text;
    run_host({PYTHON, "-c", MUTAGEN_WRITE, path, std::to_string(c.version),
              std::to_string(c.encoding), hex(t.title), hex(t.artist), hex(t.album), hex(t.year),
              hex(t.comment), hex(t.genre)});
    tag_fields read_back = from_lines(run_host({PYTHON, "-c", MUTAGEN_READ, path}));
    EXPECT_EQ(t.title, read_back.title);  // the tagger wrote what it was given
    expect_shown(path, read_back);
  }
}

TEST_F(Taggers, EyeD3) {
  const struct {
    const char* version;
    const char* encoding;
    const tag_fields& text;
  } cases[] = {
      {"--to-v2.4", "utf8", UNICODE_TEXT},
      {"--to-v2.4", "utf16-be", UNICODE_TEXT},
      {"--to-v2.3", "utf16", UNICODE_TEXT},
      {"--to-v2.3", "latin1", LATIN1_TEXT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " " + c.encoding);
    std::string path = audio_file("eyed3.mp3");
    const tag_fields& t = c.text;
    // Genre names: eyeD3 writes those of the table as their numbers.
    std::string genre = t.genre == "(17)" ? "Rock" : t.genre;
    run_host({"eyeD3", "--no-color", c.version, "--encoding", c.encoding, "-t", t.title, "-a",
              t.artist, "-A", t.album, "--recording-date", t.year, "-c", t.comment, "-G", genre,
              path});
    tag_fields read_back = from_lines(run_host({PYTHON, "-c", EYED3_READ, path}));
    EXPECT_EQ(t.title, read_back.title);
    expect_shown(path, read_back);
  }
}

TEST_F(Taggers, Id3v2Tool) {
  std::string path = audio_file("id3v2.mp3");
  const tag_fields& t = LATIN1_TEXT;
  run_host({"id3v2", "--id3v2-only", "-t", t.title, "-a", t.artist, "-A", t.album, "-y", t.year,
            "-c", t.comment, "-g", "17", path});
  tag_fields read_back = from_id3v2_list(run_host({"id3v2", "-l", path}));
  EXPECT_EQ(t.title, read_back.title);
  EXPECT_EQ("Rock", read_back.genre);
  expect_shown(path, read_back);
}

}  // namespace
