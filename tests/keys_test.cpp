// SPDX-License-Identifier: GPL-2.0-or-later
// A person at the terminal: keys that steer the run, the terminal's settings kept whatever
// ends it, and a clean stop on Ctrl-C, SIGTERM, SIGHUP and a kill -SEGV. The program runs in a
// terminal that is its controlling terminal; keys are typed once the player has received some
// packets.

#include <signal.h>

#include <filesystem>
#include <regex>

#include "harness.h"

namespace {

class Keys : public EndToEnd {
 protected:
  // A file that takes about a second at the player's rate, so keys typed early find it playing.
  void SetUp() override {
    EndToEnd::SetUp();
    write_file(at("a.mp3"), noise(FILE_SIZE, 3));
    write_file(at("b.mp3"), noise(3000, 4));
  }

  // Plays `args` in the terminal, doing `actions` meanwhile.
  run_result play_at_terminal(const std::vector<std::string>& args,
                              std::vector<person_action> actions,
                              std::vector<std::string> sim = {}) {
    run_options options;
    options.terminal_input = true;
    options.terminal_columns = 100;
    options.actions = std::move(actions);
    sim.insert(sim.end(), {"--rate", "40000"});
    return play(args, sim, options);
  }

  // Typing `keys` once the player has received `packets` data packets.
  person_action typed_after(size_t packets, const std::string& keys) const {
    return {at("player.log"), "data ", packets, keys};
  }

  static constexpr size_t FILE_SIZE = 671 * 60;
};

// Whether the terminal's last row, as `out` leaves it, shows nothing: the status line was
// blanked.
bool last_row_blank(const std::string& out) {
  std::string row;
  size_t column = 0;
  for (char c : out.substr(out.rfind('\n') + 1)) {
    if (c == '\r') {
      column = 0;
      continue;
    }
    if (row.size() <= column)
      row.resize(column + 1, ' ');
    row[column++] = c;
  }
  return row.find_first_not_of(' ') == std::string::npos;
}

// Each key's effect on the player's commands and on the screen, through the same code as the
// player's reports: the volume moves by 10 and shows, the track ends, or the help shows.
TEST_F(Keys, EachKeyActsAsThePlayersReport) {
  struct {
    const char* what;
    std::vector<std::string> typed;    // one read each, a packet apart
    std::vector<std::string> volumes;  // the commands: each track's first, and a key's
    std::string shown;
    bool skipped;
  } cases[] = {
      {"+", {"+"}, {"volume 10 10", "volume 0 0", "volume 0 0"}, "volume: 100/100", false},
      {"=", {"="}, {"volume 10 10", "volume 0 0", "volume 0 0"}, "volume: 100/100", false},
      {"Up", {"\x1b[A"}, {"volume 10 10", "volume 0 0", "volume 0 0"}, "volume: 100/100", false},
      {"Up in application mode",
       {"\x1bOA"},
       {"volume 10 10", "volume 0 0", "volume 0 0"},
       "volume: 100/100",
       false},
      {"Up split over three reads",
       {"\x1b", "[", "A"},
       {"volume 10 10", "volume 0 0", "volume 0 0"},
       "volume: 100/100",
       false},
      {"-", {"-"}, {"volume 10 10", "volume 20 20", "volume 20 20"}, "volume: 80/80", false},
      {"_", {"_"}, {"volume 10 10", "volume 20 20", "volume 20 20"}, "volume: 80/80", false},
      {"Down split",
       {"\x1bO", "B"},
       {"volume 10 10", "volume 20 20", "volume 20 20"},
       "volume: 80/80",
       false},
      {"n", {"n"}, {"volume 10 10", "volume 10 10"}, "", true},
      {"Right split", {"\x1b[", "C"}, {"volume 10 10", "volume 10 10"}, "", true},
      {"h", {"h"}, {"volume 10 10", "volume 10 10"}, "Keys: + or Up volume up", false},
      {"other keys", {"x\r\x1b[1;5A"}, {"volume 10 10", "volume 10 10"}, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    forget_last_run();
    std::vector<person_action> actions;
    for (size_t i = 0; i < c.typed.size(); ++i)
      actions.push_back(typed_after(3 + i, c.typed[i]));
    run_result r = play_at_terminal({at("a.mp3"), at("b.mp3")}, actions);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_TRUE(r.terminal_kept);
    EXPECT_EQ(c.volumes, player_log("volume"));
    if (!c.shown.empty()) {
      EXPECT_NE(std::string::npos, r.out.find(c.shown)) << r.out;
    }
    EXPECT_EQ(c.skipped, received(1).size() < FILE_SIZE);
    EXPECT_EQ(noise(3000, 4), received(2));
    // Nothing typed was echoed.
    EXPECT_EQ(std::string::npos, r.out.find("^[")) << r.out;
  }
}

// q in the middle of a playlist: the track ends, nothing more of the list or the arguments
// plays, the status line is blanked and the link closed as at a normal end.
TEST_F(Keys, QuitMidPlaylist) {
  write_file(at("list.m3u"), "a.mp3\nb.mp3\n");
  run_result r = play_at_terminal({at("list.m3u"), at("b.mp3")}, {typed_after(3, "q")});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_TRUE(r.terminal_kept);
  EXPECT_EQ(1u, player_log("reset").size());
  EXPECT_LT(received(1).size(), FILE_SIZE);
  EXPECT_EQ("eof", player_log().back());
  EXPECT_TRUE(last_row_blank(r.out)) << r.out;
  EXPECT_EQ(std::string::npos, r.out.find("b.mp3 ...")) << r.out;
}

// Every key typed counts: the keys after one that ends a track act on the next ones, and a
// lone Escape is ignored once no byte has followed it for a while, never taking the next key.
TEST_F(Keys, EveryKeyTypedCounts) {
  struct {
    const char* what;
    std::vector<person_action> typed;
    std::vector<std::string> volumes;  // each track's first command, and a key's
    size_t whole_from;                 // the first track that plays whole
  } cases[] = {
      {"nnn in one read", {typed_after(3, "nnn")}, std::vector<std::string>(4, "volume 10 10"), 4},
      {"n+ in one read",
       {typed_after(3, "n+")},
       {"volume 10 10", "volume 10 10", "volume 0 0", "volume 0 0", "volume 0 0"},
       2},
      // The pause is the person's, not a wait for an event: the Escape's end is a matter of time.
      {"Escape, a pause, then +",
       {typed_after(3, "\x1b"), {at("player.log"), "data ", 3, "+", 0, false, 400}},
       {"volume 10 10", "volume 0 0", "volume 0 0", "volume 0 0", "volume 0 0"},
       1},
  };
  write_file(at("c.mp3"), noise(3000, 5));
  write_file(at("d.mp3"), noise(3000, 6));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    forget_last_run();
    run_result r = play_at_terminal({at("a.mp3"), at("b.mp3"), at("c.mp3"), at("d.mp3")}, c.typed);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_TRUE(r.terminal_kept);
    EXPECT_EQ(c.volumes, player_log("volume"));
    EXPECT_EQ(c.whole_from > 1, received(1).size() < FILE_SIZE);
    const std::string tracks[] = {noise(FILE_SIZE, 3), noise(3000, 4), noise(3000, 5),
                                  noise(3000, 6)};
    for (size_t k = 2; k <= 4; ++k)
      EXPECT_EQ(k >= c.whole_from, tracks[k - 1] == received(static_cast<int>(k))) << k;
  }
}

// Ctrl-C (typed as 0x03) and the stop signals end the run cleanly wherever it is: the status
// line blanked, the link closed, the terminal as it was, and death by the signal.
TEST_F(Keys, StopSignalsEndTheRunCleanly) {
  struct {
    const char* what;
    person_action action;
    std::vector<std::string> env;
    bool console_stopped;  // Ctrl-S
    int status;
    bool streaming;
  } cases[] = {
      {"Ctrl-C while streaming", typed_after(3, "\x03"), {}, false, 128 + SIGINT, true},
      {"Ctrl-C while connecting to a player that never answers",
       {"", "trackfeed - V", 1, "\x03"},
       {"L2SIM_CONNECT_HANG=1"},
       false,
       128 + SIGINT,
       false},
      {"Ctrl-C while the console is stopped", typed_after(3, "\x03"), {}, true, 128 + SIGINT, true},
      {"SIGHUP while streaming",
       {at("player.log"), "data ", 3, "", SIGHUP},
       {},
       false,
       128 + SIGHUP,
       true},
      {"SIGTERM while streaming",
       {at("player.log"), "data ", 3, "", SIGTERM},
       {},
       false,
       128 + SIGTERM,
       true},
      {"Ctrl-\\ while streaming", typed_after(3, "\x1c"), {}, false, 128 + SIGQUIT, true},
      {"SIGUSR1 while streaming",
       {at("player.log"), "data ", 3, "", SIGUSR1},
       {},
       false,
       128 + SIGUSR1,
       true},
      {"SIGALRM while streaming",
       {at("player.log"), "data ", 3, "", SIGALRM},
       {},
       false,
       128 + SIGALRM,
       true},
      // A fault signal that another process sends is no fault of the run's.
      {"kill -SEGV while streaming",
       {at("player.log"), "data ", 3, "", SIGSEGV},
       {},
       false,
       128 + SIGSEGV,
       true},
      {"kill -ABRT while streaming",
       {at("player.log"), "data ", 3, "", SIGABRT},
       {},
       false,
       128 + SIGABRT,
       true},
      {"kill -BUS while streaming",
       {at("player.log"), "data ", 3, "", SIGBUS},
       {},
       false,
       128 + SIGBUS,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    forget_last_run();
    run_options options;
    options.terminal_input = true;
    options.terminal_columns = 100;
    options.actions = {c.action};
    options.env = c.env;
    if (c.console_stopped) {
      options.hold_output_until = "never shown";
      options.hold_output_path = at("never");
    }
    run_result r = play({at("a.mp3"), at("b.mp3")}, {"--rate", "40000"}, options);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(c.status, r.status);
    EXPECT_TRUE(r.terminal_kept);
    if (!c.streaming)
      continue;
    EXPECT_EQ(1u, player_log("reset").size());
    EXPECT_EQ("eof", player_log().back());
    if (!c.console_stopped) {
      EXPECT_TRUE(last_row_blank(r.out)) << r.out;
    }
  }
}

// SIGTERM while standard output is read late: every line written before the signal comes out,
// in order, though the outbox held them, before the run ends by the signal. The output soon
// outgrows the pipe and the outbox, so the signal may find the run waiting for room in the
// outbox: the line it was writing comes out whole too. A console that never reads is given up.
TEST_F(Keys, StopWritesOutEveryLine) {
  std::string list;
  const int TRACKS = 1500;
  for (int i = 0; i < TRACKS; ++i) {
    std::string name = "t" + std::to_string(1000 + i) + ".mp3";
    write_file(at(name), noise(3000, static_cast<unsigned>(i)));
    list += name + "\n";
  }
  write_file(at("list.m3u"), list);
  run_options options;
  options.hold_output_until = "never shown";
  options.hold_output_path = at("never");
  // Never read: the stop gives the console up after 2 s.
  options.actions = {{at("player.log"), "reset ", 300, "", SIGTERM, false, 0}};
  run_result r = play({at("list.m3u")}, {}, options);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(128 + SIGTERM, r.status);

  forget_last_run();
  options.actions = {{at("player.log"), "reset ", 300, "", SIGTERM, true, 0}};
  r = play({at("list.m3u")}, {}, options);
  EXPECT_EQ(128 + SIGTERM, r.status);
  size_t tracks = player_log("reset").size();
  ASSERT_LT(tracks, static_cast<size_t>(TRACKS)) << "the signal came after the end";
  // Each announcement follows a blanked status line on the same row: a pipe gets them as the
  // terminal would.
  std::vector<std::string> announced;
  const std::string playing = "  Playing ";
  for (size_t at = r.out.find(playing); at != std::string::npos; at = r.out.find(playing, at + 1))
    announced.push_back(r.out.substr(at, r.out.find('\n', at) - at));
  ASSERT_GE(announced.size(), tracks);
  for (size_t i = 0; i < announced.size(); ++i)
    ASSERT_EQ(playing + at("t" + std::to_string(1000 + i) + ".mp3") + " ...", announced[i]);
}

// A job started in the background by a shell with job control plays whole: it never reads
// the terminal nor sets its mode, so SIGTTIN and SIGTTOU never stop it.
TEST_F(Keys, BackgroundJobPlaysWhole) {
#ifdef TRACKFEED_EMULATOR
  GTEST_SKIP() << "the shell would run under the emulator";
#endif
  run_options options;
  options.terminal_input = true;
  options.shell_script = "set -m; \"$0\" \"$@\" & wait $!";
  run_result r = play({at("a.mp3")}, {"--rate", "200000"}, options);
  EXPECT_EQ(0, r.status) << r.err << r.out;
  EXPECT_TRUE(r.terminal_kept);
  EXPECT_EQ(noise(FILE_SIZE, 3), received(1));
}

// Ctrl-Z in a shell with job control, then fg: the run stops (the shell says so), goes on
// with its keys working, and leaves the terminal as it was.
TEST_F(Keys, CtrlZThenFgGoesOnWithTheKeys) {
#ifdef TRACKFEED_EMULATOR
  GTEST_SKIP() << "the shell would run under the emulator";
#endif
  run_options options;
  options.terminal_input = true;
  options.terminal_columns = 100;
  options.shell_script = "set -m; \"$0\" \"$@\"; fg >/dev/null";
  options.actions = {typed_after(3, "\x1a"), typed_after(6, "+")};
  run_result r = play({at("a.mp3")}, {"--rate", "40000"}, options);
  EXPECT_EQ(0, r.status) << r.err << r.out;
  EXPECT_NE(std::string::npos, r.out.find("Stopped")) << r.out;
  EXPECT_TRUE(r.terminal_kept);
  EXPECT_EQ((std::vector<std::string>{"volume 10 10", "volume 0 0"}), player_log("volume"));
  EXPECT_EQ(noise(FILE_SIZE, 3), received(1));
  EXPECT_TRUE(last_row_blank(r.out)) << r.out;
}

// A shell's fg of a job running in the background sends it no signal: the run finds out by
// itself that it is the foreground job, and its keys work. In the background it drew no status
// line over the shell's prompt.
TEST_F(Keys, FgOfARunningJobTurnsTheKeysOn) {
#ifdef TRACKFEED_EMULATOR
  GTEST_SKIP() << "the shell would run under the emulator";
#endif
  run_options options;
  options.terminal_input = true;
  options.terminal_columns = 100;
  options.shell_script = "set -m; \"$0\" \"$@\" & until grep -q 'data ' '" + at("player.log") +
                         "'; do sleep 0.05; done; echo FG-NOW; fg >/dev/null";
  options.actions = {{"", "FG-NOW", 1, "+"}};
  run_result r = play({at("a.mp3")}, {"--rate", "40000"}, options);
  EXPECT_EQ(0, r.status) << r.err << r.out;
  EXPECT_TRUE(r.terminal_kept);
  EXPECT_EQ((std::vector<std::string>{"volume 10 10", "volume 0 0"}), player_log("volume"));
  EXPECT_EQ(noise(FILE_SIZE, 3), received(1));
  size_t fg = r.out.find("FG-NOW");
  ASSERT_NE(std::string::npos, fg) << r.out;
  EXPECT_EQ(std::string::npos, r.out.rfind("  [", fg)) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("volume: 100/100", fg)) << r.out;
}

// With the terminal's tostop set, a run in the background, started there or sent there by
// Ctrl-Z and bg, writes nothing to the terminal and is never stopped for it: it plays whole,
// and its lines come out once it is in the foreground again.
TEST_F(Keys, UnderTostopTheBackgroundGetsNothingAndNeverStops) {
#ifdef TRACKFEED_EMULATOR
  GTEST_SKIP() << "the shell would run under the emulator";
#endif
  const std::string until_done =
      "until grep -q eof '" + at("player.log") + "'; do sleep 0.05; done; echo FG-NOW; ";
  struct {
    const char* what;
    std::string script;
    std::vector<person_action> actions;
  } cases[] = {
      {"started in the background", "\"$0\" \"$@\" & " + until_done, {}},
      {"Ctrl-Z, then bg", "\"$0\" \"$@\"; bg >/dev/null; " + until_done, {typed_after(3, "\x1a")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    forget_last_run();
    run_options options;
    options.terminal_input = true;
    options.terminal_columns = 100;
    options.shell_script = "set -m; stty tostop; " + c.script + "fg >/dev/null; stty -tostop";
    options.actions = c.actions;
    run_result r = play({at("a.mp3")}, {"--rate", "40000"}, options);
    EXPECT_EQ(0, r.status) << r.err << r.out;
    EXPECT_FALSE(r.timed_out);
    EXPECT_TRUE(r.terminal_kept);
    EXPECT_EQ(noise(FILE_SIZE, 3), received(1));
    EXPECT_EQ(c.actions.size(), count_of(r.out, "Stopped")) << r.out;  // by Ctrl-Z alone
    size_t fg = r.out.find("FG-NOW");
    ASSERT_NE(std::string::npos, fg) << r.out;
    size_t played = r.out.find("Playing " + at("a.mp3"));
    EXPECT_TRUE(c.actions.empty() ? played > fg : played < fg) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("No ID3 tag\n", played)) << r.out;
  }
}

// A terminal paused by Ctrl-S while the person types 5,000 h: the help lines beyond what the
// run holds give way, the player's bytes flow all along, and once the terminal takes output
// again one line says how many were not shown.
TEST_F(Keys, APausedTerminalNeverHoldsThePlayerUp) {
  run_options options;
  options.terminal_input = true;
  options.terminal_columns = 100;
  options.hold_output_until = "eof";
  options.hold_output_path = at("player.log");
  const size_t TYPED = 5000;
  options.actions = {typed_after(3, std::string(TYPED, 'h'))};
  run_result r = play({at("a.mp3")}, {"--rate", "40000"}, options);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(noise(FILE_SIZE, 3), received(1));
  std::smatch notice;
  ASSERT_TRUE(std::regex_search(r.out, notice, std::regex("\\[(\\d+) lines not shown\\]\n")))
      << r.out.substr(0, 2000);
  // The oldest lines gave way: the announcement and the tag may be among them.
  size_t shown = count_of(r.out, "Keys: "), not_shown = std::stoul(notice[1]);
  EXPECT_LT(shown, TYPED);
  EXPECT_GE(shown + not_shown, TYPED);
  EXPECT_LE(shown + not_shown, TYPED + 4);
  EXPECT_EQ(0u, r.out.find("trackfeed - V")) << "the first line stays";
}

// Keys are off when standard input is no terminal, or is played with "-": what is typed is
// then the track's bytes, and the terminal keeps its mode.
TEST_F(Keys, OffWithoutATerminalOrWithStandardInput) {
  run_options piped;
  piped.terminal_columns = 100;
  piped.input = "+++n";
  run_result r = play({at("b.mp3")}, {}, piped);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(std::vector<std::string>{"volume 10 10"}, player_log("volume"));

  forget_last_run();
  run_options typed;
  typed.terminal_input = true;
  typed.actions = {{at("player.log"), "reset ", 1, "+n\n\x04"}};
  r = play({"-"}, {}, typed);
  EXPECT_EQ(0, r.status);
  EXPECT_TRUE(r.terminal_kept);
  EXPECT_EQ(std::vector<std::string>{"volume 10 10"}, player_log("volume"));
  EXPECT_EQ("+n\n", received(1));
}

}  // namespace

namespace {

class KeysBeside : public Keys {};

// The keys' mode lets other readers of the terminal read it: a read still waits for a byte
// (VMIN 1) during the run and after a SIGKILL, so `cat /dev/tty` beside the run keeps reading
// instead of seeing an end, and a shell after the kill can still read its commands.
TEST_F(KeysBeside, OtherReadersOfTheTerminalStillRead) {
#ifdef TRACKFEED_EMULATOR
  GTEST_SKIP() << "the shell would run under the emulator";
#endif
  run_options options;
  options.terminal_input = true;
  options.terminal_columns = 100;
  // cat starts reading once the run is under way, in the keys' mode.
  options.shell_script = "(until grep -q 'data ' '" + at("player.log") +
                         "'; do sleep 0.05; done; exec cat /dev/tty >/dev/null) & c=$!; "
                         "\"$0\" \"$@\"; kill -0 $c 2>/dev/null && echo CAT-READS; kill $c";
  options.actions = {{at("player.log"), "data ", 3, "", 0, false, 0, true}};
  run_result r = play({at("a.mp3")}, {"--rate", "10000"}, options);
  EXPECT_EQ(0, r.status) << r.err << r.out;
  EXPECT_EQ(1, r.terminal_vmin_during);
  EXPECT_TRUE(r.terminal_kept);
  EXPECT_NE(std::string::npos, r.out.find("CAT-READS")) << r.out;
  EXPECT_EQ(noise(FILE_SIZE, 3), received(1));

  forget_last_run();
  options = {};
  options.terminal_input = true;
  options.actions = {{at("player.log"), "data ", 3, "", SIGKILL}};
  r = play({at("a.mp3")}, {"--rate", "40000"}, options);
  EXPECT_EQ(128 + SIGKILL, r.status);
  EXPECT_EQ(1, r.terminal_vmin);
}

// `trackfeed ... | less`: a stand-in pager that puts the terminal in raw mode before the run
// starts, and ends first, putting back what it found. The terminal is the pager's to restore:
// the run's end leaves it as the pager left it, not raw, and so as it was before both.
TEST_F(KeysBeside, APagerThatEndsFirstRestoresTheTerminal) {
#ifdef TRACKFEED_EMULATOR
  GTEST_SKIP() << "the shell would run under the emulator";
#endif
  run_options options;
  options.terminal_input = true;
  options.terminal_columns = 100;
  options.shell_script =
      "saved=$(stty -g); stty raw -echo; \"$0\" \"$@\" | { head -c 20 "
      ">/dev/null; stty \"$saved\" </dev/tty; echo restored >'" +
      at("pager") + "'; }; exit ${PIPESTATUS[0]}";
  // Once the pager is gone, h and q end the run: typed as a line, as the terminal is back in
  // its usual mode. The help line is a write to the pager gone, whatever was written before.
  options.actions = {{at("pager"), "restored", 1, "hq\n"}};
  run_result r = play({at("a.mp3"), at("a.mp3"), at("a.mp3")}, {"--rate", "10000"}, options);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(1, r.status) << "standard output's reader went: " << r.err;
  EXPECT_TRUE(r.terminal_kept) << "the terminal after the run is not as the pager left it";
  EXPECT_EQ(1u, player_log("reset").size()) << r.out;
}

// Standard input played as a track, from a pipe that `cat` reads too: whichever takes the
// bytes that both were told of, the run never waits in a read, and SIGTERM ends it at once
// while the pipe stays silent. A read that could wait waits only where cat took the last
// bytes, in some runs of ten: hence the many runs.
TEST_F(KeysBeside, AStandardInputSharedWithAnotherReaderNeverHoldsUpTheSignals) {
#ifdef TRACKFEED_EMULATOR
  GTEST_SKIP() << "the shell would run under the emulator";
#endif
  for (int run = 0; run < 25; ++run) {
    SCOPED_TRACE(run);
    forget_last_run();
    run_options options;
    options.input = noise(64 * 1024, static_cast<unsigned>(run));
    options.input_chunk = 256;
    options.input_chunk_ms = 1;
    options.input_pause_at = options.input.size() / 2;
    options.input_resume_on = "never shown";  // the producer goes silent for good
    options.shell_script = "cat >/dev/null 2>&1 <&0 & exec \"$0\" \"$@\"";
    // Once the track has begun, after a person's delay: the producer is silent by then. (cat
    // may have taken so much that no packet went.)
    options.actions = {{at("player.log"), "reset ", 1, "", SIGTERM, false, 400}};
    options.timeout_s = 10;
    run_result r = play({"-"}, {}, options);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(128 + SIGTERM, r.status) << r.err << r.out;
  }
}

}  // namespace
