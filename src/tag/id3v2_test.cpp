// SPDX-License-Identifier: GPL-2.0-or-later

#include "tag/id3v2.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string big_endian(uint32_t value, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i)
    out += static_cast<char>(value >> (8 * i) & 0xFF);
  return out;
}

std::string synchsafe(uint32_t value) {
  std::string out;
  for (int i = 3; i >= 0; --i)
    out += static_cast<char>(value >> (7 * i) & 0x7F);
  return out;
}

// Frames of each version: ID, size, flags, body.
std::string frame22(const std::string& id, const std::string& body) {
  return id + big_endian(body.size(), 3) + body;
}
std::string frame23(const std::string& id, const std::string& body, unsigned char format = 0) {
  return id + big_endian(body.size(), 4) + '\0' + static_cast<char>(format) + body;
}
std::string frame24(const std::string& id, const std::string& body, unsigned char format = 0) {
  return id + synchsafe(body.size()) + '\0' + static_cast<char>(format) + body;
}
// A 2.4 frame whose size its writer put as a plain number.
std::string frame24_plain(const std::string& id, const std::string& body) {
  return id + big_endian(body.size(), 4) + std::string(2, '\0') + body;
}

// A text frame's body: ISO-8859-1 unless an encoding is given.
std::string text(const std::string& s, char encoding = 0) {
  return encoding + s;
}
std::string comment(const std::string& description, const std::string& s) {
  return std::string("\0eng", 4) + description + '\0' + s;
}

// A tag of `version` around `body` (frames, padding, an extended header), its size `size`
// when given.
std::string tag(int version, const std::string& body, unsigned char flags = 0, int64_t size = -1) {
  return "ID3" + std::string(1, static_cast<char>(version)) + '\0' + static_cast<char>(flags) +
         synchsafe(size < 0 ? body.size() : size) + body;
}

// The 0x00 that unsynchronisation puts after each 0xFF.
std::string unsynchronised(const std::string& bytes) {
  std::string out;
  for (char c : bytes) {
    out += c;
    if (c == '\xff')
      out += '\0';
  }
  return out;
}

const std::string NONE = "<none>";

struct fields {
  std::string title = NONE, artist = NONE, album = NONE, year = NONE, comment = NONE, genre = NONE;
  bool operator==(const fields&) const = default;
};

std::ostream& operator<<(std::ostream& out, const fields& f) {
  return out << "title=" << f.title << " artist=" << f.artist << " album=" << f.album
             << " year=" << f.year << " comment=" << f.comment << " genre=" << f.genre;
}

// Reads `bytes` as a file; nullopt-like "no tag" is reported through `found`.
fields read(const std::string& bytes, bool* found = nullptr) {
  FILE* file = std::tmpfile();
  EXPECT_NE(nullptr, file);
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  id3v2_tag tag;
  bool is_tag = read_id3v2(file, &tag);
  std::fclose(file);
  if (found)
    *found = is_tag;
  auto field = [&](tag_field f) { return tag.fields[f] ? std::string(tag.fields[f]) : NONE; };
  return {field(TITLE), field(ARTIST), field(ALBUM), field(YEAR), field(COMMENT), field(GENRE)};
}

fields title_artist(const std::string& title, const std::string& artist) {
  fields f;
  f.title = title;
  f.artist = artist;
  return f;
}

struct reader_case {
  const char* name;
  std::string bytes;
  fields expected;
};

void check(const std::vector<reader_case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool found = false;
    EXPECT_EQ(c.expected, read(c.bytes, &found));
    EXPECT_TRUE(found);
  }
}

TEST(Id3v2Reader, FramesOfEachVersion) {
  fields all{"Title", "Artist", "Album", "2024", "Note", "Jazz"};
  check({
      {"2.2",
       tag(2, frame22("TT2", text("Title")) + frame22("TP1", text("Artist")) +
                  frame22("TAL", text("Album")) + frame22("TYE", text("2024")) +
                  frame22("COM", comment("", "Note")) + frame22("TCO", text("(8)"))),
       all},
      {"2.3",
       tag(3, frame23("TIT2", text("Title")) + frame23("TPE1", text("Artist")) +
                  frame23("TALB", text("Album")) + frame23("TYER", text("2024")) +
                  frame23("COMM", comment("", "Note")) + frame23("TCON", text("Jazz"))),
       all},
      {"2.4, the year of a recording time",
       tag(4, frame24("TIT2", text("Title")) + frame24("TPE1", text("Artist")) +
                  frame24("TALB", text("Album")) + frame24("TDRC", text("2024-05-01T10:00")) +
                  frame24("COMM", comment("", "Note")) + frame24("TCON", text("8"))),
       all},
      {"frames of other versions and other frames are not read",
       tag(3, frame23("TDRC", text("2024")) + frame23("TT2X", text("x")) +
                  frame23("TPE2", text("Band")) + frame23("TIT2", text("Title"))),
       title_artist("Title", NONE)},
      {"2.4: the first value of a list", tag(4, frame24("TIT2", text(std::string("A\0B", 3)))),
       title_artist("A", NONE)},
  });
}

TEST(Id3v2Reader, Unsynchronisation) {
  // "ÿÿ" in ISO-8859-1 is FF FF, written FF 00 FF 00; a frame of 255 bytes has FF in its size.
  std::string yy = "\xff\xff";
  std::string long_title(254, 'x');
  fields both = title_artist("\xc3\xbf\xc3\xbf", "Artist");
  check({
      {"2.3, the whole tag",
       tag(3, unsynchronised(frame23("TIT2", text(yy)) + frame23("TPE1", text("Artist"))), 0x80),
       both},
      {"2.2, the whole tag",
       tag(2, unsynchronised(frame22("TT2", text(yy)) + frame22("TP1", text("Artist"))), 0x80),
       both},
      {"2.3, a size that holds FF",
       tag(3,
           unsynchronised(frame23("TIT2", std::string(1, '\0') + long_title) +
                          frame23("TPE1", text("Artist"))),
           0x80),
       title_artist(long_title, "Artist")},
      {"2.4, one frame: its size counts the bytes as written",
       tag(4, frame24("TIT2", unsynchronised(text(yy)), 0x02) + frame24("TPE1", text("Artist"))),
       both},
      {"2.4, flagged in the header: every frame, sizes as written",
       tag(4, frame24("TIT2", unsynchronised(text(yy))) + frame24("TPE1", text("Artist")), 0x80),
       both},
      {"2.4, not flagged: FF 00 stands", tag(4, frame24("TIT2", text(std::string("\xff\0A", 3)))),
       title_artist("\xc3\xbf", NONE)},
  });
}

TEST(Id3v2Reader, ExtendedHeader) {
  std::string frames = frame23("TIT2", text("Title"));
  std::string frames24 = frame24("TIT2", text("Title"));
  fields title = title_artist("Title", NONE);
  check({
      // 2.3: the size counts what follows it: flags, padding size and an optional CRC.
      {"2.3", tag(3, big_endian(6, 4) + std::string(6, '\0') + frames, 0x40), title},
      {"2.3 with a CRC", tag(3, big_endian(10, 4) + std::string(10, '\x01') + frames, 0x40), title},
      // 2.4: the synchsafe size counts the whole header: size, flag bytes, flag data.
      {"2.4", tag(4, synchsafe(6) + std::string("\x01\0", 2) + frames24, 0x40), title},
      {"2.4 with a CRC",
       tag(4, synchsafe(12) + "\x01\x20\x05" + std::string(5, '\x01') + frames24, 0x40), title},
      // A flag with no header: the first frame's ID stands where the size belongs.
      {"2.3, flagged with none", tag(3, frames, 0x40), title},
      {"2.3 unsynchronised, flagged with none",
       tag(3, unsynchronised(frame23("TIT2", text("\xff")) + frames), 0x40 | 0x80),
       title_artist("\xc3\xbf", NONE)},
      {"2.4, flagged with none", tag(4, frames24, 0x40), title},
  });
}

TEST(Id3v2Reader, PlainSizesIn24) {
  std::string title(255, 'x');  // 256 bytes: plain 00 00 01 00, synchsafe 00 00 02 00
  std::string big(199, 'y');    // 200 bytes: plain 00 00 00 C8, which no synchsafe size has
  std::string artist = frame24("TPE1", text("Artist"));
  std::string album = frame24("TALB", text("Album"));
  std::string a130(130, 'A');
  std::string utf16be, utf16le, a_macron130;  // "A" in UTF-16BE; U+0100 in UTF-16LE: 00 01
  for (int i = 0; i < 130; ++i) {
    utf16be += std::string("\0A", 2);
    utf16le += std::string("\0\x01", 2);
    a_macron130 += "\xc4\x80";
  }
  check({
      {"only the plain reading lands on a frame",
       tag(4, frame24_plain("TIT2", text(title)) + artist), title_artist(title, "Artist")},
      {"a byte with its high bit set", tag(4, frame24_plain("TIT2", text(big)) + artist),
       title_artist(big, "Artist")},
      {"only the plain reading lands on the padding",
       tag(4, frame24_plain("TIT2", text(title)) + std::string(300, '\0')),
       title_artist(title, NONE)},
      {"only the plain reading lands on the tag's end", tag(4, frame24_plain("TIT2", text(title))),
       title_artist(title, NONE)},
      // 263 bytes: plain 00 00 01 07, which read as synchsafe ends 128 bytes early, on a zero
      // byte of the text or the data, which is no padding: more follows it.
      {"UTF-16 with a byte-order mark, big-endian",
       tag(4, frame24_plain("TIT2", "\x01\xfe\xff" + utf16be) + artist + album),
       {a130, "Artist", "Album", NONE, NONE, NONE}},
      {"UTF-16BE",
       tag(4, frame24_plain("TIT2", "\x02" + utf16be + std::string("\0B", 2)) + artist + album),
       {a130 + "B", "Artist", "Album", NONE, NONE, NONE}},
      {"UTF-16, little-endian",
       tag(4, frame24_plain("TIT2", "\x01\xff\xfe" + utf16le) + artist + album),
       {a_macron130, "Artist", "Album", NONE, NONE, NONE}},
      {"binary",
       tag(4, frame24_plain("PRIV", std::string(262, '\0') + "x") + artist + album),
       {NONE, "Artist", "Album", NONE, NONE, NONE}},
      // A synchsafe 256 (00 00 02 00) reads 512 as plain: a frame follows at 256, the padding
      // at 512.
      {"both land: synchsafe",
       tag(4, frame24("TIT2", text(title)) + artist + std::string(300, '\0')),
       title_artist(title, "Artist")},
  });
}

TEST(Id3v2Reader, PaddingCompressionAndEncryption) {
  std::string artist23 = frame23("TPE1", text("Artist"));
  std::string artist24 = frame24("TPE1", text("Artist"));
  fields artist = title_artist(NONE, "Artist");
  check({
      {"padding", tag(3, artist23 + std::string(1000, '\0')), artist},
      {"padding shorter than a frame header", tag(3, artist23 + std::string(3, '\0')), artist},
      {"padding, then what looks like a frame",
       tag(3, artist23 + std::string(20, '\0') + frame23("TIT2", text("Lost"))), artist},
      {"2.3 compressed", tag(3, frame23("TIT2", big_endian(6, 4) + "xxxxx", 0x80) + artist23),
       artist},
      {"2.3 encrypted", tag(3, frame23("TIT2", "\x80" + text("Title"), 0x40) + artist23), artist},
      {"2.4 compressed", tag(4, frame24("TIT2", synchsafe(6) + "xxxxx", 0x08 | 0x01) + artist24),
       artist},
      {"2.4 encrypted", tag(4, frame24("TIT2", "\x80" + text("Title"), 0x04) + artist24), artist},
      {"2.3 grouped", tag(3, frame23("TPE1", "\x07" + text("Artist"), 0x20)), artist},
      {"2.4 grouped, with a data length",
       tag(4, frame24("TPE1", "\x07" + synchsafe(7) + text("Artist"), 0x40 | 0x01)), artist},
  });
}

TEST(Id3v2Reader, SizesPastTheEnd) {
  std::string title = frame23("TIT2", text("Title"));
  std::string artist = frame23("TPE1", text("Artist"));
  std::string picture = frame23("APIC", std::string(100, 'p'));
  fields first = title_artist("Title", NONE);
  check({
      // The tag ends 3 bytes into the artist's text; the file goes on with the rest of it.
      {"a frame past the tag's end", tag(3, title + artist, 0, title.size() + 13) + "ist", first},
      {"a frame not shown past the tag's end",
       tag(3, title + picture + artist, 0, title.size() + 50), first},
      {"a frame past the file's end", tag(3, title + artist.substr(0, 14), 0, 1000), first},
      {"a frame not shown past the file's end",
       tag(3, title + picture.substr(0, 50), 0, title.size() + picture.size()), first},
      {"a tag size past the file's end", tag(3, title + artist, 0, 100000),
       title_artist("Title", "Artist")},
      {"a frame header cut by the tag's end", tag(3, title + artist.substr(0, 6)), first},
  });
}

TEST(Id3v2Reader, DuplicatesAndTheComment) {
  auto with_comment = [](const std::string& c) {
    fields f;
    f.comment = c;
    return f;
  };
  check({
      {"the first of two titles",
       tag(3, frame23("TIT2", text("One")) + frame23("TIT2", text("Two"))),
       title_artist("One", NONE)},
      {"an empty description first",
       tag(3, frame23("COMM", comment("iTunNORM", " 0000")) + frame23("COMM", comment("d", "D")) +
                  frame23("COMM", comment("", "Plain")) + frame23("COMM", comment("", "Later"))),
       with_comment("Plain")},
      {"else the first not of iTunes",
       tag(3, frame23("COMM", comment("iTunSMPB", " 0000")) +
                  frame23("COMM", comment("Songs-DB", "D")) + frame23("COMM", comment("x", "X"))),
       with_comment("D")},
      {"only iTunes comments", tag(3, frame23("COMM", comment("iTunNORM", " 0000"))), fields{}},
      {"a comment cut short", tag(3, frame23("COMM", std::string("\0en", 3))), fields{}},
      {"UTF-16 descriptions with their own byte-order marks",
       tag(3, frame23("COMM", std::string("\x01"
                                          "eng\xff\xfe\0\0\xff\xfeN\0",
                                          12))),
       with_comment("N")},
  });
}

TEST(Id3v2Reader, TextFramesOver64KiBAreSkipped) {
  std::string artist = frame24("TPE1", text("Artist"));
  std::string most(MAX_TEXT_FRAME - 1, 'a');
  check({
      {"64 KiB", tag(4, frame24("TIT2", text(most)) + artist), title_artist(most, "Artist")},
      {"one byte more", tag(4, frame24("TIT2", text(most + "a")) + artist),
       title_artist(NONE, "Artist")},
  });
}

TEST(Id3v2Reader, NotATag) {
  std::string frames = frame23("TIT2", text("Title"));
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"no tag", std::string(200, '\0')},
      {"lower case", "id3" + tag(3, frames).substr(3)},
      {"version 2.5", tag(5, frames)},
      {"version 2.1", tag(1, frames)},
      {"revision FF", "ID3\x03\xff" + tag(3, frames).substr(5)},
      {"a size that is not synchsafe", std::string("ID3\x03\0\0\0\0\x80\x10", 10) + frames},
      {"shorter than a header", std::string("ID3\x03\0\0\0\0\0", 9)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool found = true;
    EXPECT_EQ(fields{}, read(c.bytes, &found));
    EXPECT_FALSE(found);
  }
}

TEST(Id3v2Reader, HasFields) {
  const struct {
    std::string bytes;
    bool has;
  } cases[] = {
      {tag(3, ""), false},
      {tag(3, frame23("TIT2", text("")) + frame23("TCON", text(""))), false},
      {tag(3, frame23("APIC", "xx")), false},
      {tag(2, frame22("TT2", text("T")), 0x40), false},  // 2.2 compressed: never read
      {tag(3, frame23("TCON", text("0"))), true},
  };
  for (const auto& c : cases) {
    FILE* file = std::tmpfile();
    ASSERT_NE(nullptr, file);
    std::fwrite(c.bytes.data(), 1, c.bytes.size(), file);
    id3v2_tag tag;
    EXPECT_TRUE(read_id3v2(file, &tag));
    EXPECT_EQ(c.has, has_fields(tag)) << c.bytes;
    std::fclose(file);
  }
}

// A file of a tag whose middle is `pattern` many times over (a picture, a run of frames),
// made up as it is read so that the test holds none of it; counts the bytes read from it and
// the calls that a real file would make system calls of.
struct made_up_file {
  std::string head;  // the tag's header and the first frames
  std::string pattern;
  int64_t repeats = 0;
  std::string tail;  // the last frames
  int64_t pos = 0;
  int64_t bytes_read = 0;
  int64_t calls = 0;

  int64_t middle() const { return static_cast<int64_t>(pattern.size()) * repeats; }
  int64_t size() const { return head.size() + middle() + tail.size(); }
  char at(int64_t i) const {
    if (i < static_cast<int64_t>(head.size()))
      return head[i];
    i -= head.size();
    return i < middle() ? pattern[i % pattern.size()] : tail[i - middle()];
  }
};

ssize_t read_made_up_file(void* cookie, char* buf, size_t n) {
  auto* f = static_cast<made_up_file*>(cookie);
  ++f->calls;
  size_t i = 0;
  for (; i < n && f->pos < f->size(); ++i)
    buf[i] = f->at(f->pos++);
  f->bytes_read += i;
  return i;
}

int seek_made_up_file(void* cookie, off64_t* offset, int whence) {
  auto* f = static_cast<made_up_file*>(cookie);
  ++f->calls;
  int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->pos : f->size();
  f->pos = base + *offset;
  *offset = f->pos;
  return 0;
}

// Reads the tag of `f`; the title and the artist are expected.
void read_title_and_artist(made_up_file& f, void (*every_while)() = nullptr) {
  FILE* file = fopencookie(&f, "r", {read_made_up_file, nullptr, seek_made_up_file, nullptr});
  ASSERT_NE(nullptr, file);
  id3v2_tag tag;
  EXPECT_TRUE(read_id3v2(file, &tag, every_while));
  std::fclose(file);
  ASSERT_NE(nullptr, tag.fields[TITLE]);
  ASSERT_NE(nullptr, tag.fields[ARTIST]);
  EXPECT_STREQ("Title", tag.fields[TITLE]);
  EXPECT_STREQ("Artist", tag.fields[ARTIST]);
}

TEST(Id3v2Reader, APictureIsPassedOverUnread) {
  made_up_file f;
  f.pattern = "p";
  f.repeats = 20 * 1000 * 1000;
  std::string picture_header = "APIC" + synchsafe(f.middle()) + std::string(2, '\0');
  std::string title = frame24("TIT2", text("Title"));
  f.tail = frame24("TPE1", text("Artist"));
  f.head = tag(4, "", 0, title.size() + picture_header.size() + f.middle() + f.tail.size()) +
           title + picture_header;
  read_title_and_artist(f);
  EXPECT_LT(f.bytes_read, 64 * 1024);  // a few buffers, not the picture
}

int checks = 0;

// Many frames between the title and the artist are walked in memory: a read per buffer, not a
// seek per frame, each byte read about once, and the caller given a turn at least every
// READ_CHECK_BYTES of them.
TEST(Id3v2Reader, ManyFramesAreWalkedThroughABuffer) {
  const struct {
    const char* name;
    int version;
    std::string frame;
    int64_t repeats;
  } cases[] = {
      {"a million empty 2.3 frames", 3, frame23("TXXX", ""), 1000 * 1000},
      {"a million empty 2.4 frames", 4, frame24("TXXX", ""), 1000 * 1000},
      // Each size read as synchsafe lands inside the frame: the plain reading is looked for.
      {"2.4 frames of plain sizes", 4, frame24_plain("TXXX", std::string(256, 'x')), 40 * 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    made_up_file f;
    f.pattern = c.frame;
    f.repeats = c.repeats;
    std::string title =
        c.version == 3 ? frame23("TIT2", text("Title")) : frame24("TIT2", text("Title"));
    f.tail = c.version == 3 ? frame23("TPE1", text("Artist")) : frame24("TPE1", text("Artist"));
    f.head = tag(c.version, "", 0, title.size() + f.middle() + f.tail.size()) + title;
    checks = 0;
    read_title_and_artist(f, [] { ++checks; });
    EXPECT_LT(f.calls, c.repeats / 10);
    EXPECT_LT(f.bytes_read, f.size() + 64 * 1024);
    EXPECT_GE(checks, f.middle() / READ_CHECK_BYTES);
  }
}

}  // namespace
