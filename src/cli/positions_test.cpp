// SPDX-License-Identifier: GPL-2.0-or-later

#include "cli/positions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Copies the malloc'd text by its returned length rather than up to a NUL, then frees it, so
// callers compare plain strings.
std::string formatted(const position_list& list) {
  size_t len;
  char* text = format_positions(list, &len);
  std::string s(text, len);
  free(text);
  return s;
}

// The position points at the caller's `path` without copying it here, so the string must outlive
// the list. Both stamps are fixed (file 1000 bytes at 1700000000 s and 123456789 ns; entry file
// 900 bytes at 0 s and 5 ns), and they show up in the expected text below.
position at(const char* path, int64_t offset, long entry = 0) {
  position p;
  p.path = const_cast<char*>(path);
  p.file = {1000, 1700000000, 123456789};
  p.entry = entry;
  p.entry_file = {900, 0, 5};
  p.offset = offset;
  return p;
}

TEST(Positions, FormatsAndParsesBack) {
  position_list list;
  ASSERT_TRUE(put_position(&list, at("/music/book one/ch 1.mp3", 4096)));
  // A path holding '%', a newline, a control byte and two non-ASCII bytes, each of which must be
  // escaped as %XX.
  ASSERT_TRUE(put_position(&list, at("/music/list%\n\x01\xc3\xa9.m3u", 77, 3)));
  std::string text = formatted(list);
  // The later put comes first: the text lists the newest position first. Spaces become %20 and '%'
  // becomes %25, so no raw blank or newline is left in a path.
  EXPECT_EQ(
      "trackfeed positions 2\n"
      "size=1000 mtime=1700000000 mtime_ns=123456789 entry=3 entry_size=900 entry_mtime=0 "
      "entry_mtime_ns=5 offset=77 path=/music/list%25%0A%01%C3%A9.m3u\n"
      "size=1000 mtime=1700000000 mtime_ns=123456789 entry=0 entry_size=900 entry_mtime=0 "
      "entry_mtime_ns=5 offset=4096 path=/music/book%20one/ch%201.mp3\n",
      text);
  position_list back;
  // Parsing keeps the file's order, so items[0] is the second path put.
  ASSERT_TRUE(parse_positions(text.data(), text.size(), &back));
  ASSERT_EQ(2, back.count);
  EXPECT_STREQ("/music/list%\n\x01\xc3\xa9.m3u", back.items[0].path);
  EXPECT_EQ(3, back.items[0].entry);
  EXPECT_EQ(77, back.items[0].offset);
  EXPECT_EQ(1700000000, back.items[1].file.mtime_s);
  EXPECT_EQ(123456789, back.items[1].file.mtime_ns);
  // Formatting the parsed list again gives the same bytes, so nothing was lost on the way through.
  EXPECT_EQ(formatted(list), formatted(back));
  free_positions(&list);
  free_positions(&back);
}

// Modification times of any value, before 1970 and after 2262 (past 64-bit nanoseconds), are
// written and read back as they were.
TEST(Positions, KeepsTimesOfAnyValue) {
  // The first field only tells the stamps apart. The times are kept as separate seconds and
  // nanoseconds; version 1's single nanosecond count (see ReadsOtherVersionsLines) could not hold
  // INT64_MAX seconds.
  const file_stamp stamps[] = {
      {0, -315619200, 0},         // 1960
      {1, -1, 999999999},         // the last nanosecond of 1969
      {2, 10413792000, 5},        // 2300
      {3, INT64_MAX, 999999999},  // the farthest there is
      {4, INT64_MIN, 0},
  };
  position_list list;
  // All the strings are made before any c_str() is taken: a later push_back could move them and
  // leave the stored path pointers dangling.
  std::vector<std::string> paths;
  for (size_t i = 0; i < std::size(stamps); ++i)
    paths.push_back("/" + std::to_string(i) + ".mp3");
  for (size_t i = 0; i < std::size(stamps); ++i) {
    position p = at(paths[i].c_str(), 10);
    p.file = stamps[i];
    p.entry_file = stamps[i];
    ASSERT_TRUE(put_position(&list, p));
  }
  std::string text = formatted(list);
  position_list back;
  ASSERT_TRUE(parse_positions(text.data(), text.size(), &back)) << text;
  ASSERT_EQ(list.count, back.count) << text;
  for (size_t i = 0; i < std::size(stamps); ++i) {
    // Looked up by path, not index, since the parsed order is newest first and not the order of
    // `stamps`.
    const position* p = find_position(back, paths[i].c_str());
    ASSERT_NE(nullptr, p) << paths[i];
    EXPECT_EQ(stamps[i].mtime_s, p->file.mtime_s) << paths[i];
    EXPECT_EQ(stamps[i].mtime_ns, p->file.mtime_ns) << paths[i];
    EXPECT_EQ(stamps[i].mtime_s, p->entry_file.mtime_s) << paths[i];
  }
  free_positions(&list);
  free_positions(&back);
}

// A line that can't be read costs that line alone: the good lines around it are kept.
TEST(Positions, ABadLineCostsThatLineAlone) {
  // A whole line up to "path=", so that each case only appends its path or swaps one field.
  const std::string good =
      "size=1 mtime=2 mtime_ns=3 entry=0 entry_size=1 entry_mtime=2 "
      "entry_mtime_ns=3 offset=30 path=";
  struct {
    const char* what;
    std::string line;
  } cases[] = {
      {"a missing field",
       "size=1 mtime=2 entry=0 entry_size=1 entry_mtime=2 entry_mtime_ns=3 "
       "offset=30 path=/x"},
      {"a negative offset", good.substr(0, good.find("offset=")) + "offset=-30 path=/x"},
      {"nanoseconds out of range",
       "size=1 mtime=2 mtime_ns=1000000000 entry=0 entry_size=1 entry_mtime=2 "
       "entry_mtime_ns=3 offset=30 path=/x"},
      {"a number too big",
       good.substr(0, good.find("offset=")) + "offset=99999999999999999999 path=/x"},
      {"a number that is none", good.substr(0, good.find("offset=")) + "offset=3x path=/x"},
      {"a field twice", good + "/x offset=31"},
      {"a relative path", good + "x"},
      {"a raw blank in the path", good + "/a b"},
      {"a bad escape", good + "/a%4"},
      {"an escaped NUL", good + "/a%00"},
      {"no fields", "garbage"},
      {"binary", std::string("\x00\xff\x01", 3)},
  };
  // Each bad line sits between two good ones. The parse must still succeed with exactly those two,
  // in order.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text =
        "trackfeed positions 2\n" + good + "/before\n" + c.line + "\n" + good + "/after\n";
    position_list list;
    ASSERT_TRUE(parse_positions(text.data(), text.size(), &list));
    ASSERT_EQ(2, list.count);
    EXPECT_STREQ("/before", list.items[0].path);
    EXPECT_STREQ("/after", list.items[1].path);
    free_positions(&list);
  }
}

// Fields of a later version are passed over; the first version's lines are read as they
// were written; the newest of a path twice is kept.
TEST(Positions, ReadsOtherVersionsLines) {
  // The first line adds an unknown field before and after the known ones, which are skipped. It
  // also has a negative mtime. Its path /a appears again on the next line, and the earlier line
  // (offset 8) is the one kept, not offset 99.
  std::string text =
      "trackfeed positions 2\n"
      "time_ms=5000 size=1 mtime=-2 mtime_ns=3 entry=4 entry_size=5 entry_mtime=6 "
      "entry_mtime_ns=7 offset=8 path=/a later=x\n"
      "size=1 mtime=2 mtime_ns=3 entry=0 entry_size=1 entry_mtime=2 "
      "entry_mtime_ns=3 offset=99 path=/a\n";
  position_list list;
  ASSERT_TRUE(parse_positions(text.data(), text.size(), &list));
  ASSERT_EQ(1, list.count);
  EXPECT_EQ(-2, list.items[0].file.mtime_s);
  EXPECT_EQ(4, list.items[0].entry);
  EXPECT_EQ(8, list.items[0].offset);
  free_positions(&list);

  // A version 1 line gives its fields by position: size, mtime in nanoseconds, entry, entry size,
  // entry mtime in nanoseconds, offset, path. 1700000000123456789 splits into 1700000000 s and
  // 123456789 ns.
  std::string first = "trackfeed positions 1\n1000 1700000000123456789 3 900 5 77 /b%20c\n";
  ASSERT_TRUE(parse_positions(first.data(), first.size(), &list));
  ASSERT_EQ(1, list.count);
  EXPECT_STREQ("/b c", list.items[0].path);
  EXPECT_EQ(1700000000, list.items[0].file.mtime_s);
  EXPECT_EQ(123456789, list.items[0].file.mtime_ns);
  EXPECT_EQ(5, list.items[0].entry_file.mtime_ns);
  EXPECT_EQ(77, list.items[0].offset);
  free_positions(&list);
}

// What is no record is refused as a whole: another header, or lines none of which can be
// read. A record with no lines is an empty one; past POSITIONS_MAX lines the rest go.
TEST(Positions, RefusesWhatIsNoRecord) {
  const char* head = "trackfeed positions 2\n";
  struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"another header", "trackfeed positions 3\n"},
      {"foreign", "[positions]\nbook=1\n"},
      {"no line readable", std::string(head) + "1 2 0 1 2 30 /a.mp3\ngarbage\n"},
      {"binary", std::string("\x00\xff\x01", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    position_list list;
    // A refused text leaves the list with no items.
    EXPECT_FALSE(parse_positions(c.text.data(), c.text.size(), &list));
    EXPECT_EQ(0, list.count);
  }
  position_list list;
  // A header with no lines is an empty record, which is accepted.
  EXPECT_TRUE(parse_positions(head, strlen(head), &list));
  EXPECT_EQ(0, list.count);
  std::string many = head;
  // The loop runs POSITIONS_MAX + 1 times, so the last line, "/" + POSITIONS_MAX, is past the
  // limit and dropped.
  for (int i = 0; i <= POSITIONS_MAX; ++i)
    many +=
        "size=1 mtime=2 mtime_ns=3 entry=0 entry_size=1 entry_mtime=2 entry_mtime_ns=3 "
        "offset=3 path=/" +
        std::to_string(i) + "\n";
  EXPECT_TRUE(parse_positions(many.data(), many.size(), &list));
  EXPECT_EQ(POSITIONS_MAX, list.count);
  EXPECT_EQ(nullptr, find_position(list, ("/" + std::to_string(POSITIONS_MAX)).c_str()));
  free_positions(&list);
}

// The newest first, one per path, the oldest dropped past POSITIONS_MAX.
TEST(Positions, KeepsTheNewestHundred) {
  position_list list;
  std::vector<std::string> paths;
  for (int i = 0; i < POSITIONS_MAX + 5; ++i)
    paths.push_back("/" + std::to_string(i));
  // The paths are put oldest first. At POSITIONS_MAX + 5 the five oldest, /0 to /4, are pushed
  // out, while /5 stays.
  for (const auto& p : paths)
    ASSERT_TRUE(put_position(&list, at(p.c_str(), 1)));
  EXPECT_EQ(POSITIONS_MAX, list.count);
  EXPECT_EQ(nullptr, find_position(list, "/4"));
  EXPECT_NE(nullptr, find_position(list, "/5"));
  // Putting a path that is already there replaces its offset and moves it to the front without
  // growing the count.
  ASSERT_TRUE(put_position(&list, at("/50", 9)));
  EXPECT_EQ(POSITIONS_MAX, list.count);
  EXPECT_STREQ("/50", list.items[0].path);
  EXPECT_EQ(9, find_position(list, "/50")->offset);
  // Removal reports whether the path was there, so a second removal is false.
  EXPECT_TRUE(remove_position(&list, "/50"));
  EXPECT_FALSE(remove_position(&list, "/50"));
  EXPECT_EQ(POSITIONS_MAX - 1, list.count);
  free_positions(&list);
}

}  // namespace
