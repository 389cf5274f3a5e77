#include "cli/playlist.h"

#include <gtest/gtest.h>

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
    SCOPED_TRACE(std::string(c.playlist) + " | " + c.line);
    EXPECT_EQ(c.path, playlist_entry_path(c.playlist, c.line));
  }
}

TEST(PlaylistEntryPath, KeepsLongLinesWhole) {
  std::string name(400, 'n');
  EXPECT_EQ("lists/" + name + ".mp3", playlist_entry_path("lists/x.m3u", name + ".mp3\n"));
}
