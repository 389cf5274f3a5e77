// SPDX-License-Identifier: GPL-2.0-or-later

#include "bus/mpris_metadata.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// An entry as text: "key type value", a list's value in brackets.
std::vector<std::string> shown(const mpris_track& track) {
  char id[MPRIS_TRACK_ID_MAX];
  metadata_entry entries[METADATA_MAX];
  size_t n = metadata_entries(track, id, entries);
  std::vector<std::string> lines;
  for (size_t i = 0; i < n; ++i) {
    const metadata_entry& e = entries[i];
    std::string value = e.type == 'x' ? std::to_string(e.number) : std::string(e.text);
    lines.push_back(std::string(e.key) + " " + (e.list ? "as" : std::string(1, e.type)) + " " +
                    (e.list ? "[" + value + "]" : value));
  }
  return lines;
}

TEST(MprisMetadata, NothingBeforeTheFirstTrack) {
  EXPECT_TRUE(shown(mpris_track{}).empty());
}

// The id always, the length where known, and the fields the tag has: the artist and genre as
// lists of one, as the xesam keys are defined.
TEST(MprisMetadata, EntriesOfATrack) {
  mpris_track whole;
  whole.number = 3;
  whole.length_us = 215000000;
  strcpy(whole.title, "Song");
  strcpy(whole.artist, "Band");
  strcpy(whole.album, "Record");
  strcpy(whole.genre, "Rock");
  strcpy(whole.url, "file:///m/a.mp3");
  EXPECT_EQ((std::vector<std::string>{"mpris:trackid o /trackfeed/track/3",
                                      "mpris:length x 215000000", "xesam:title s Song",
                                      "xesam:artist as [Band]", "xesam:album s Record",
                                      "xesam:genre as [Rock]", "xesam:url s file:///m/a.mp3"}),
            shown(whole));

  mpris_track bare;  // standard input: no tag, no length, no file
  bare.number = 1;
  EXPECT_EQ((std::vector<std::string>{"mpris:trackid o /trackfeed/track/1"}), shown(bare));

  mpris_track some;
  some.number = 2;
  some.length_us = 0;
  strcpy(some.artist, "Band");
  EXPECT_EQ((std::vector<std::string>{"mpris:trackid o /trackfeed/track/2", "mpris:length x 0",
                                      "xesam:artist as [Band]"}),
            shown(some));
}

}  // namespace
