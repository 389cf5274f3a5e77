// SPDX-License-Identifier: GPL-2.0-or-later
// Playlists: every line an entry, resolved against the playlist's directory.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "harness.h"

namespace {

// Fixture for the playlist tests: each test starts with an empty `lists` directory under the test
// root, so a playlist and its entries can sit one level below the files named directly.
class Playlist : public EndToEnd {
 protected:
  void SetUp() override {
    EndToEnd::SetUp();
    std::filesystem::create_directories(at("lists"));
  }
};

TEST_F(Playlist, EntriesResolveAgainstThePlaylistsDirectory) {
  write_file(at("lists/a.mp3"), noise(300, 1));
  write_file(at("lists/ b.mp3"), noise(300, 2));
  write_file(at("c.mp3"), noise(300, 3));
  // The playlist mixes a CRLF line, a line with a leading blank and trailing blanks, an absolute
  // path, a missing file, and a last line with no newline; the expectations below want the `\r`
  // and trailing blanks dropped and the leading blank kept.
  write_file(at("lists/rock.m3u"), "a.mp3\r\n b.mp3 \t\n" + at("c.mp3") + "\nmissing.mp3\na.mp3");
  run_result r = play({at("lists/rock.m3u"), at("c.mp3")});
  EXPECT_EQ(0, r.status);
  EXPECT_NE(std::string::npos, r.out.find("Playlist " + at("lists/rock.m3u") + ":\n  Playing " +
                                          at("lists/a.mp3") + " ...\n"));
  for (const auto& entry : {"lists/ b.mp3", "c.mp3", "lists/missing.mp3"})
    EXPECT_EQ(1u, count_of(r.out, "  Playing " + at(entry) + " ...\n")) << entry;
  // `a.mp3` is both the first and the last line, so its Playing line shows up twice.
  EXPECT_EQ(2u, count_of(r.out, "  Playing " + at("lists/a.mp3") + " ...\n"));
  EXPECT_EQ("Error opening file \"" + at("lists/missing.mp3") + "\": No such file or directory\n",
            r.err);
  EXPECT_EQ(noise(300, 1), received(1));
  EXPECT_EQ(noise(300, 2), received(2));
  EXPECT_EQ(noise(300, 3), received(3));
  // The missing entry still gets a Playing line and uses up track number 4, which stays empty.
  EXPECT_EQ("", received(4));
  EXPECT_EQ(noise(300, 1), received(5));  // a last line without newline
  EXPECT_EQ(noise(300, 3), received(6));  // the next argument
}

TEST_F(Playlist, WithoutDirectoryEntriesAreRelativeToTheWorkingDirectory) {
  write_file(at("a.mp3"), noise(200));
  write_file(at("lists/a.mp3"), noise(300));
  write_file(at("top.m3u"), "a.mp3\n");
  write_file(at("lists/rock.m3u"), "a.mp3\n");
  run_options options;
  // With the working directory at the test root, `top.m3u` has no directory part, and
  // `lists/rock.m3u` puts `lists/` in front of its entries; the two `a.mp3` files differ in size,
  // so `received` shows which one was opened.
  options.cwd = at("");
  run_result r = play({"top.m3u", "lists/rock.m3u"}, {}, options);
  EXPECT_EQ(0, r.status);
  EXPECT_NE(std::string::npos, r.out.find("Playlist top.m3u:\n  Playing a.mp3 ...\n"));
  EXPECT_NE(std::string::npos, r.out.find("Playlist lists/rock.m3u:\n  Playing lists/a.mp3 ...\n"));
  EXPECT_EQ(noise(200), received(1));
  EXPECT_EQ(noise(300), received(2));
}

TEST_F(Playlist, CommentsBlankLinesAndOtherPlaylistsAreEntriesToo) {
  write_file(at("lists/a.mp3"), noise(200));
  // No line is skipped: `#EXTM3U` is taken as a file name, the empty line and the all-blank line
  // both become the bare directory, and `other.m3u` is opened as a file, not read as a playlist;
  // that makes five entries, so `a.mp3` is track 5.
  write_file(at("lists/rock.m3u"), "#EXTM3U\n\n  \t\nother.m3u\na.mp3\n");
  run_result r = play({at("lists/rock.m3u")});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("Error opening file \"" + at("lists/#EXTM3U") + "\": No such file or directory\n" +
                "Error opening file \"" + at("lists/") + "\": Is a directory\n" +
                "Error opening file \"" + at("lists/") + "\": Is a directory\n" +
                "Error opening file \"" + at("lists/other.m3u") + "\": No such file or directory\n",
            r.err);
  EXPECT_EQ(2u, count_of(r.out, "  Playing " + at("lists/") + " ...\n"));
  EXPECT_EQ(noise(200), received(5));
}

TEST_F(Playlist, MissingUnreadableOrEmptyPlaylists) {
  write_file(at("a.mp3"), noise(200));
  write_file(at("empty.m3u"), "");
  std::filesystem::create_directories(at("x.m3u"));
  // A missing playlist fails to open and a directory fails to read, yet the run ends with 0; each
  // of the three still gets its header, and `a.mp3`, given directly, plays as track 1 with no
  // indent.
  run_result r = play({at("none.m3u"), at("x.m3u"), at("empty.m3u"), at("a.mp3")});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("Error opening file \"" + at("none.m3u") + "\": No such file or directory\n" +
                "Error reading file \"" + at("x.m3u") + "\": Is a directory\n",
            r.err);
  EXPECT_NE(std::string::npos,
            r.out.find("Playlist " + at("none.m3u") + ":\nPlaylist " + at("x.m3u") +
                       ":\nPlaylist " + at("empty.m3u") + ":\nPlaying " + at("a.mp3")));
  EXPECT_EQ(noise(200), received(1));
}

// A line longer than any path (here 64 MiB of zero bytes) names no file: it is reported as
// too long, the next line plays, and the line is never held in memory whole.
TEST_F(Playlist, EndlessLineIsReportedWithinBoundedMemory) {
  write_file(at("a.mp3"), noise(200));
  // 64 << 20 is 67108864 bytes. `ftruncate` fills the file with zero bytes up to that length, and
  // `pwrite` then appends the line's end and one more entry.
  const off_t line = 64 << 20;
  int fd = open(at("big.m3u").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(0, ftruncate(fd, line));
  ASSERT_EQ(7, pwrite(fd, "\na.mp3\n", 7, line));
  close(fd);
  run_result r = play({at("big.m3u")});
  EXPECT_EQ(0, r.status);
  // Only the playlist's directory is reported as the name.
  EXPECT_EQ("Error opening file \"" + at("") + "\": File name too long\n", r.err);
  EXPECT_NE(std::string::npos,
            r.out.find("  Playing " + at("") + " ...\n  Playing " + at("a.mp3") + " ...\n"));
  EXPECT_EQ(noise(200), received(1));
  // 48 * 1024 KB is 48 MiB, below the 64 MiB line, so the whole line can never have been held in
  // memory.
  EXPECT_LT(r.max_rss_kb, 48 * 1024);
}

TEST_F(Playlist, LongLinesAndAbsolutePathsNameOneFile) {
  std::string folders;
  for (int i = 0; i < 30; ++i)
    folders += "folder-" + std::to_string(i) + "/";
  std::filesystem::create_directories(at("lists/" + folders));
  std::string long_name = folders + "a.mp3";  // a line of over 300 characters
  write_file(at("lists/" + long_name), noise(2000, 7));
  write_file(at("abs.mp3"), noise(200, 8));
  write_file(at("lists/rock.m3u"), long_name + "\n" + at("abs.mp3") + "\n");
  run_result r = play({at("lists/rock.m3u")});
  EXPECT_EQ(0, r.status);
  // An empty error stream means both the long relative path and the absolute path opened.
  EXPECT_EQ("", r.err);
  EXPECT_EQ(noise(2000, 7), received(1));
  EXPECT_EQ(noise(200, 8), received(2));
}

TEST_F(Playlist, VolumeKeysCarryIntoTheNextEntry) {
  write_file(at("lists/a.mp3"), noise(671 * 30));
  write_file(at("lists/rock.m3u"), "a.mp3\na.mp3\n");
  run_result r =
      play({at("lists/rock.m3u")}, {"--at", "track:1:data:2=report:0x04", "--rate", "300000"});
  EXPECT_EQ(0, r.status);
  // The first entry's volume, the one changed by the report, then that same changed volume again
  // for the second entry: the change is kept when the next entry starts.
  EXPECT_EQ(std::vector<std::string>({"volume 10 10", "volume 20 20", "volume 20 20"}),
            player_log("volume"));
}

TEST_F(Playlist, DashIsStandardInputOnlyWithoutDirectory) {
  write_file(at("std.m3u"), "-\n");
  write_file(at("lists/std.m3u"), "-\n");
  run_options options;
  options.input = noise(1000);
  options.cwd = at("");
  run_result r = play({"std.m3u", "lists/std.m3u"}, {}, options);
  EXPECT_EQ(0, r.status);
  EXPECT_NE(std::string::npos, r.out.find("Playlist std.m3u:\n  Playing - ...\n"));
  EXPECT_EQ(noise(1000), received(1));
  // Only the playlist with no directory treats `-` as standard input; under `lists/` it is the
  // file `lists/-`.
  EXPECT_EQ("Error opening file \"lists/-\": No such file or directory\n", r.err);
}

// A playlist that is a FIFO is waited for inside the loop's wait, as a track is: with no writer
// yet, the person's skip moves on to the next argument and a signal stops the run at once; with
// a writer that sent one line and stays, the entry plays and Ctrl-C stops the run while the
// next line is awaited.
TEST_F(Playlist, AFifoPlaylistNeverHoldsTheRunUp) {
  write_file(at("a.mp3"), noise(3000, 1));
  write_file(at("b.mp3"), noise(3000, 2));
  ASSERT_EQ(0, mkfifo(at("fifo.m3u").c_str(), 0600));
  struct {
    const char* what;
    bool writer;
    person_action action;
    int status;
    std::string first_track;
  } cases[] = {
      {"no writer, n", false, {"", "Playlist ", 1, "n"}, 0, noise(3000, 2)},
      {"no writer, SIGTERM", false, {"", "Playlist ", 1, "", SIGTERM}, 128 + SIGTERM, ""},
      {"a writer that stays, Ctrl-C",
       true,
       {at("player.log"), "data ", 5, "\x03"},
       128 + SIGINT,
       noise(3000, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    forget_last_run();
    // A writer of the test's own, kept open for the whole run: the playlist never ends.
    int writer = c.writer ? open(at("fifo.m3u").c_str(), O_RDWR | O_CLOEXEC) : -1;
    if (c.writer) {
      ASSERT_GE(writer, 0);
      ASSERT_EQ(6, write(writer, "a.mp3\n", 6));
    }
    run_options options;
    options.terminal_input = true;
    options.actions = {c.action};
    run_result r = play({at("fifo.m3u"), at("b.mp3")}, {}, options);
    // The test's writer is closed only after the run has returned.
    if (writer >= 0)
      close(writer);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(c.status, r.status) << r.out;
    EXPECT_TRUE(r.terminal_kept);
    EXPECT_EQ(c.first_track, received(1));
    // One reset when a track was sent (the writer case, or `n` with status 0), and none after the
    // early SIGTERM.
    EXPECT_EQ(c.writer ? 1u : c.status == 0 ? 1u : 0u, player_log("reset").size());
    // `eof` is the last thing logged in every case, even after a signal.
    EXPECT_EQ("eof", player_log().back());
  }
}

}  // namespace
