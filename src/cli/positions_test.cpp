// SPDX-License-Identifier: GPL-2.0-or-later

#include "cli/positions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

std::string formatted(const position_list& list) {
  size_t len;
  char* text = format_positions(list, &len);
  std::string s(text, len);
  free(text);
  return s;
}

position at(const char* path, int64_t offset, long entry = 0) {
  position p;
  p.path = const_cast<char*>(path);
  p.size = 1000;
  p.mtime_ns = 1700000000123456789;
  p.entry = entry;
  p.entry_size = 900;
  p.entry_mtime_ns = 5;
  p.offset = offset;
  return p;
}

TEST(Positions, FormatsAndParsesBack) {
  position_list list;
  ASSERT_TRUE(put_position(&list, at("/music/book one/ch 1.mp3", 4096)));
  ASSERT_TRUE(put_position(&list, at("/music/list%\n\x01\xc3\xa9.m3u", 77, 3)));
  std::string text = formatted(list);
  EXPECT_EQ(
      "trackfeed positions 1\n"
      "1000 1700000000123456789 3 900 5 77 /music/list%25%0A%01%C3%A9.m3u\n"
      "1000 1700000000123456789 0 900 5 4096 /music/book%20one/ch%201.mp3\n",
      text);
  position_list back;
  ASSERT_TRUE(parse_positions(text.data(), text.size(), &back));
  ASSERT_EQ(2, back.count);
  EXPECT_STREQ("/music/list%\n\x01\xc3\xa9.m3u", back.items[0].path);
  EXPECT_EQ(3, back.items[0].entry);
  EXPECT_EQ(77, back.items[0].offset);
  EXPECT_EQ(1700000000123456789, back.items[1].mtime_ns);
  EXPECT_EQ(formatted(list), formatted(back));
  free_positions(&list);
  free_positions(&back);
}

// A converted file's place is a time, in a field of its own that a record without it needs
// not have.
TEST(Positions, KeepsATimeWhereThereIsOne) {
  position_list list;
  position p = at("/books/a.m4b", 0);
  p.time_ms = 3723456;
  ASSERT_TRUE(put_position(&list, p));
  ASSERT_TRUE(put_position(&list, at("/music/b.mp3", 4096)));
  std::string text = formatted(list);
  EXPECT_EQ(
      "trackfeed positions 1\n"
      "1000 1700000000123456789 0 900 5 4096 /music/b.mp3\n"
      "1000 1700000000123456789 0 900 5 0 @3723456 /books/a.m4b\n",
      text);
  position_list back;
  ASSERT_TRUE(parse_positions(text.data(), text.size(), &back));
  ASSERT_EQ(2, back.count);
  EXPECT_EQ(-1, back.items[0].time_ms);
  EXPECT_EQ(3723456, back.items[1].time_ms);
  EXPECT_STREQ("/books/a.m4b", back.items[1].path);
  free_positions(&list);
  free_positions(&back);
}

// Anything but a whole record is refused as a whole.
TEST(Positions, RefusesWhatIsNoRecord) {
  const char* head = "trackfeed positions 1\n";
  struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"another header", "trackfeed positions 2\n"},
      {"foreign", "[positions]\nbook=1\n"},
      {"a line cut short", std::string(head) + "1 2 0 1 2 30 /a.mp3"},
      {"a missing field", std::string(head) + "1 2 0 1 30 /a.mp3\n"},
      {"a negative number", std::string(head) + "1 2 0 1 2 -30 /a.mp3\n"},
      {"a number too big", std::string(head) + "1 2 0 1 2 99999999999999999999 /a.mp3\n"},
      {"a relative path", std::string(head) + "1 2 0 1 2 30 a.mp3\n"},
      {"a raw blank in the path", std::string(head) + "1 2 0 1 2 30 /a b.mp3\n"},
      {"a bad escape", std::string(head) + "1 2 0 1 2 30 /a%4.mp3\n"},
      {"an escaped NUL", std::string(head) + "1 2 0 1 2 30 /a%00.mp3\n"},
      {"a time with no number", std::string(head) + "1 2 0 1 2 0 @ /a.flac\n"},
      {"a time with no path", std::string(head) + "1 2 0 1 2 0 @5\n"},
      {"a negative time", std::string(head) + "1 2 0 1 2 0 @-5 /a.flac\n"},
      {"the same path twice", std::string(head) + "1 2 0 1 2 30 /a\n1 2 0 1 2 31 /a\n"},
      {"binary", std::string("\x00\xff\x01", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    position_list list;
    EXPECT_FALSE(parse_positions(c.text.data(), c.text.size(), &list));
    EXPECT_EQ(0, list.count);
  }
  std::string many = head;
  for (int i = 0; i <= POSITIONS_MAX; ++i)
    many += "1 2 0 1 2 3 /" + std::to_string(i) + "\n";
  position_list list;
  EXPECT_FALSE(parse_positions(many.data(), many.size(), &list));
}

// The newest first, one per path, the oldest dropped past POSITIONS_MAX.
TEST(Positions, KeepsTheNewestHundred) {
  position_list list;
  std::vector<std::string> paths;
  for (int i = 0; i < POSITIONS_MAX + 5; ++i)
    paths.push_back("/" + std::to_string(i));
  for (const auto& p : paths)
    ASSERT_TRUE(put_position(&list, at(p.c_str(), 1)));
  EXPECT_EQ(POSITIONS_MAX, list.count);
  EXPECT_EQ(nullptr, find_position(list, "/4"));
  EXPECT_NE(nullptr, find_position(list, "/5"));
  ASSERT_TRUE(put_position(&list, at("/50", 9)));
  EXPECT_EQ(POSITIONS_MAX, list.count);
  EXPECT_STREQ("/50", list.items[0].path);
  EXPECT_EQ(9, find_position(list, "/50")->offset);
  EXPECT_TRUE(remove_position(&list, "/50"));
  EXPECT_FALSE(remove_position(&list, "/50"));
  EXPECT_EQ(POSITIONS_MAX - 1, list.count);
  free_positions(&list);
}

}  // namespace
