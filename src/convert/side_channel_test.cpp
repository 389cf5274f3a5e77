// SPDX-License-Identifier: GPL-2.0-or-later

#include "convert/side_channel.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string line(const std::string& key, const std::string& text, size_t room = 4096) {
  std::string out(room, '\0');
  size_t len = 0;
  append_side_line(out.data(), room, &len, key.c_str(), text.c_str());
  return out.substr(0, len);
}

// A tag stays one line, whatever it holds, and is cut at a character's start.
TEST(SideChannel, OneLineATag) {
  EXPECT_EQ("title Gévaudan\n", line("title", "Gévaudan"));
  EXPECT_EQ("comment a b c  \n", line("comment",
                                      "a\nb\x01"
                                      "c\r\x7f"));
  std::string long_text = std::string(SIDE_TEXT_MAX - 1, 'x') + "é";
  std::string cut = line("title", long_text);
  EXPECT_EQ("title " + std::string(SIDE_TEXT_MAX - 1, 'x') + "\n", cut) << "not half of é";
  EXPECT_EQ("", line("title", "too long for the room", 16));
}

}  // namespace
