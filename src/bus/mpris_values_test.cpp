// SPDX-License-Identifier: GPL-2.0-or-later

#include "bus/mpris_values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

// The widest pid tested is the largest int. Its name is 32 characters of MPRIS_NAME, 9 of
// ".instance" and 10 digits, so 52 bytes with the terminator, within the 65 of MPRIS_NAME_MAX.
TEST(MprisValues, NameOfAnotherInstance) {
  char name[MPRIS_NAME_MAX];
  mpris_instance_name(name, 4242);
  EXPECT_STREQ("org.mpris.MediaPlayer2.trackfeed.instance4242", name);
  mpris_instance_name(name, 2147483647);
  EXPECT_STREQ("org.mpris.MediaPlayer2.trackfeed.instance2147483647", name);
}

// The is_socket callback for these cases: only this one path counts as a socket, so
// "/run/user/1000" finds its bus and "/run/user/1001" does not.
bool socket_there(const char* path) {
  return strcmp(path, "/run/user/1000/bus") == 0;
}

// A session bus is there as sd-bus finds one: its address, else the runtime folder's socket.
TEST(MprisValues, SessionBusNamedAsSdBusFindsIt) {
  // A non-empty address decides alone, even with a runtime folder that has no socket ("/nowhere").
  // An empty address falls through to the runtime folder just as a null one does.
  struct {
    const char* address;
    const char* runtime_dir;
    bool named;
  } cases[] = {
      {"unix:path=/tmp/bus", nullptr, true},
      {"unix:path=/tmp/bus", "/nowhere", true},
      {"", "/run/user/1000", true},
      {nullptr, "/run/user/1000", true},
      {nullptr, "/run/user/1001", false},  // no socket there
      {"", "", false},
      {nullptr, nullptr, false},
  };
  for (const auto& c : cases) {
    // Null is shown as "(unset)" because building a std::string from a null pointer is undefined.
    SCOPED_TRACE(std::string(c.address ? c.address : "(unset)") + " " +
                 (c.runtime_dir ? c.runtime_dir : "(unset)"));
    EXPECT_EQ(c.named, session_bus_named(c.address, c.runtime_dir, socket_there));
  }
}

TEST(MprisValues, StatusNames) {
  EXPECT_STREQ("Stopped", mpris_status_name(mpris_status::stopped));
  EXPECT_STREQ("Playing", mpris_status_name(mpris_status::playing));
  EXPECT_STREQ("Paused", mpris_status_name(mpris_status::paused));
}

// The Volume is the channels' mean; setting one sets both, rounded and clamped.
TEST(MprisValues, VolumeBothWays) {
  EXPECT_DOUBLE_EQ(0.9, mpris_volume(90, 90));
  // 100 and 50 have the mean 75, which is 0.75 as a Volume.
  EXPECT_DOUBLE_EQ(0.75, mpris_volume(100, 50));
  EXPECT_DOUBLE_EQ(0.0, mpris_volume(0, 0));
  EXPECT_DOUBLE_EQ(1.0, mpris_volume(100, 100));
  // Rounding is to the nearest percent: 0.504 gives 50 and 0.505 gives 51. A NaN gives 0, and the
  // infinities clamp to 0 and 100 like any value out of range.
  struct {
    double volume;
    int percent;
  } cases[] = {{0.5, 50},  {0.504, 50}, {0.505, 51},  {0.0, 0}, {1.0, 100},      {-0.3, 0},
               {1.7, 100}, {0.001, 0},  {0.999, 100}, {NAN, 0}, {INFINITY, 100}, {-INFINITY, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.volume);
    EXPECT_EQ(c.percent, mpris_volume_percent(c.volume));
  }
  // For equal channels, each percent survives the round trip, so writing back the Volume just read
  // leaves both channels where they were.
  for (int percent = 0; percent <= 100; ++percent)
    EXPECT_EQ(percent, mpris_volume_percent(mpris_volume(percent, percent)));
}

// Halves round away from zero: 500 gives 1 and -500 gives -1, while 499 and -499 give 0. At
// INT64_MAX the remainder 807 rounds up without overflow, and at INT64_MIN + 1 the remainder -807
// rounds down.
TEST(MprisValues, MicrosecondsToMilliseconds) {
  struct {
    int64_t us;
    int64_t ms;
  } cases[] = {{0, 0},
               {499, 0},
               {500, 1},
               {1000, 1},
               {30000000, 30000},
               {-499, 0},
               {-500, -1},
               {-10000000, -10000},
               {INT64_MAX, INT64_MAX / 1000 + 1},
               {INT64_MIN + 1, (INT64_MIN + 1) / 1000 - 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.us);
    EXPECT_EQ(c.ms, mpris_us_to_ms(c.us));
  }
}

// UINT64_MAX has 20 digits; after the 17 characters of "/trackfeed/track/" the id takes 38 bytes
// with its terminator, within the 48 of MPRIS_TRACK_ID_MAX.
TEST(MprisValues, TrackIds) {
  char id[MPRIS_TRACK_ID_MAX];
  mpris_track_id(id, 1);
  EXPECT_STREQ("/trackfeed/track/1", id);
  mpris_track_id(id, UINT64_MAX);
  EXPECT_STREQ("/trackfeed/track/18446744073709551615", id);
}

// Only the unreserved characters and "/" stand as they are.
TEST(MprisValues, FileUris) {
  struct {
    const char* path;
    size_t size;
    const char* uri;
  } cases[] = {
      {"/music/a.mp3", 64, "file:///music/a.mp3"},
      {"/music/My Song #1 100%.mp3", 64, "file:///music/My%20Song%20%231%20100%25.mp3"},
      {"/m/\xC3\xA9t\xC3\xA9?.mp3", 64, "file:///m/%C3%A9t%C3%A9%3F.mp3"},
      {"/m/a~b_c-d.e", 64, "file:///m/a~b_c-d.e"},
      {"relative.mp3", 64, ""},
      {"/12345", 14, "file:///12345"},  // just fits
      {"/123456", 14, ""},
      {"/1234 ", 14, ""},  // the escape does not fit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    char uri[64];
    // The result and the text are checked together: a false return must also leave uri empty.
    EXPECT_EQ(c.uri[0] != '\0', mpris_file_uri(c.path, uri, c.size));
    EXPECT_STREQ(c.uri, uri);
  }
}

// D-Bus takes only well-formed UTF-8: an ID3v1 tag that is not is read as ISO 8859-1, and
// broken sequences in text meant as UTF-8 become U+FFFD.
TEST(MprisValues, TextMadeWellFormed) {
  // size is what mpris_text is told it may write. An empty expected out is checked as text too, so
  // even a size of 1 must get its terminator.
  struct {
    const char* what;
    const char* text;
    bool latin1_unless_utf8;
    size_t size;
    const char* out;
  } cases[] = {
      {"ASCII", "Song", true, 64, "Song"},
      {"UTF-8 kept", "Caf\xC3\xA9", true, 64, "Caf\xC3\xA9"},
      {"ISO 8859-1", "Caf\xE9 \xB5", true, 64, "Caf\xC3\xA9 \xC2\xB5"},
      {"broken UTF-8", "Caf\xE9!", false, 64, "Caf\xEF\xBF\xBD!"},
      {"a lone continuation byte", "a\x80z", false, 64, "a\xEF\xBF\xBDz"},
      {"U+FFFD itself is well-formed", "\xEF\xBF\xBD\xC3\xA9", true, 64, "\xEF\xBF\xBD\xC3\xA9"},
      {"cut at a character", "ab\xC3\xA9", true, 4, "ab"},
      {"cut, ISO 8859-1", "ab\xE9", true, 4, "ab"},
      {"empty", "", true, 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // out always has 64 bytes, but only c.size is passed, so the cut cases test the limit the
    // function is told. With size 4, "ab" and a two-byte character would need 5 bytes, so the
    // character is dropped whole rather than split.
    char out[64];
    mpris_text(c.text, c.latin1_unless_utf8, out, c.size);
    EXPECT_STREQ(c.out, out);
  }
}

}  // namespace
