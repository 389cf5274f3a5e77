// SPDX-License-Identifier: GPL-2.0-or-later

#include "cli/playlist.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Runs one line through playlist_entry_path with a fresh buffer and returns the joined bytes,
// counted by length so that embedded NULs survive.
std::string entry_path(const char* playlist, const std::string& line) {
  char* path = nullptr;
  size_t capacity = 0;
  ssize_t len = playlist_entry_path(playlist, line.data(), line.size(), &path, &capacity);
  std::string joined(path, static_cast<size_t>(len));
  free(path);
  return joined;
}

}  // namespace

// The directory part keeps its slash ("lists/"); a playlist without one adds nothing. An absolute
// line ignores it. Trailing \r, \t, \v and \f go, but leading blanks stay. A blank line gives the
// directory alone. "#EXTM3U" and "-" are kept as names. 0xA0 is not white space in the C locale.
TEST(PlaylistEntryPath, JoinsStripsAndKeepsAbsolutePaths) {
  struct {
    const char* playlist;
    const char* line;
    const char* path;
  } cases[] = {
      {"lists/rock.m3u", "a.mp3\n", "lists/a.mp3"},
      {"rock.m3u", "a.mp3\n", "a.mp3"},
      {"/srv/m/rock.m3u", "sub/a.mp3", "/srv/m/sub/a.mp3"},  // a last line without newline
      {"lists/rock.m3u", "/music/a.mp3\n", "/music/a.mp3"},
      {"rock.m3u", "/music/a.mp3\n", "/music/a.mp3"},
      {"lists/rock.m3u", "a.mp3\r\n", "lists/a.mp3"},
      {"lists/rock.m3u", "a b.mp3 \t \v\f\r\n", "lists/a b.mp3"},
      {"lists/rock.m3u", "  a.mp3\n", "lists/  a.mp3"},  // leading blanks are part of the name
      {"lists/rock.m3u", "\n", "lists/"},
      {"lists/rock.m3u", " \t\n", "lists/"},
      {"rock.m3u", "\n", ""},
      {"rock.m3u", "#EXTM3U\n", "#EXTM3U"},
      {"rock.m3u", "-\n", "-"},
      {"lists/rock.m3u", "caf\xc3\xa9\xa0\n", "lists/caf\xc3\xa9\xa0"},  // high bytes are no space
      {"a/b/c.m3u", "x.m3u\n", "a/b/x.m3u"},
  };
  for (const auto& c : cases) {
    // Failures name the playlist and the line, the newline included.
    SCOPED_TRACE(std::string(c.playlist) + " | " + c.line);
    EXPECT_EQ(c.path, entry_path(c.playlist, c.line));
  }
}

// 400 bytes plus ".mp3" are joined whole: only the buffer's growth bounds the path.
TEST(PlaylistEntryPath, KeepsLongLinesWhole) {
  std::string name(400, 'n');
  EXPECT_EQ("lists/" + name + ".mp3", entry_path("lists/x.m3u", name + ".mp3\n"));
}

// One buffer serves four lines of 10, 1001, 2 and 3 bytes. It grows on the second and is reused
// for the shorter ones. The last line holds a NUL that is copied like any byte.
TEST(PlaylistEntryPath, ReusesAndGrowsOneBuffer) {
  char* path = nullptr;
  size_t capacity = 0;
  const std::string lines[] = {"short.mp3\n", std::string(1000, 'l') + "\n", "s\n",
                               std::string("\0x\n", 3)};
  for (const auto& line : lines) {
    ssize_t len = playlist_entry_path("d/p.m3u", line.data(), line.size(), &path, &capacity);
    // "short.mp3\n" is 10 bytes and becomes "d/short.mp3", 11 bytes: two added, one dropped.
    ASSERT_EQ(static_cast<ssize_t>(line.size() + 1), len);  // "d/" in, the newline out
    EXPECT_EQ("d/" + line.substr(0, line.size() - 1), std::string(path, static_cast<size_t>(len)));
    EXPECT_EQ('\0', path[len]);
    // The capacity counts the terminating NUL, so it is always above the length.
    EXPECT_GT(capacity, static_cast<size_t>(len));
  }
  free(path);
}

// Each line as read from a list, and what the reader made of it.
TEST(ReadPlaylistLine, KeepsLinesUpToTheLongestPathAndDropsTheRest) {
  // A line of PLAYLIST_LINE_MAX bytes and its newline is one byte too many, so the newline is
  // dropped and the result is too_long. One byte less fits with its newline.
  const std::string max(PLAYLIST_LINE_MAX, 'm');
  struct {
    const char* what;
    std::string list;
    std::vector<std::pair<playlist_line, std::string>> lines;
  } cases[] = {
      {"empty", "", {}},
      {"two lines, the last without newline",
       "a.mp3\nb",
       {{playlist_line::line, "a.mp3\n"}, {playlist_line::line, "b"}}},
      {"zero bytes inside", std::string("a\0b\n", 4), {{playlist_line::line, {"a\0b\n", 4}}}},
      {"exactly the longest",
       max + "\nz\n",
       {{playlist_line::too_long, max}, {playlist_line::line, "z\n"}}},
      {"one byte short of it",
       max.substr(1) + "\nz\n",
       {{playlist_line::line, max.substr(1) + "\n"}, {playlist_line::line, "z\n"}}},
      {"far longer, then a line",
       max + std::string(100000, 'x') + "\nz\n",
       {{playlist_line::too_long, max}, {playlist_line::line, "z\n"}}},
      {"far longer, at the end", max + std::string(100000, 'x'), {{playlist_line::too_long, max}}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // fmemopen is given the size, so zero bytes inside the list are read like others.
    FILE* list = fmemopen(c.list.data(), c.list.size(), "r");
    ASSERT_NE(nullptr, list);
    char line[PLAYLIST_LINE_MAX];
    size_t len;
    playlist_line got;
    std::vector<std::pair<playlist_line, std::string>> lines;
    // end comes only from EOF with no byte read, so a last line without newline is still returned.
    while ((got = read_playlist_line(list, line, &len)) != playlist_line::end)
      lines.emplace_back(got, std::string(line, len));
    EXPECT_TRUE(c.lines == lines);
    fclose(list);
  }
}
