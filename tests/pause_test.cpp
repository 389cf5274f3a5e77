// SPDX-License-Identifier: GPL-2.0-or-later
// The space bar pauses: no data packet goes while paused, the keys and the player's reports
// are taken meanwhile, and playing on sends the very next byte. The player logs each event
// with its time, so the pause shows as a gap in the data it got.

#include <signal.h>

#include <filesystem>
#include <regex>

#include "cbr_stream.h"
#include "harness.h"
#include "stamped_log.h"

namespace {

// The link kept small (a send buffer of the kernel's least, 8 ACL buffers), so what it holds
// when the pause begins reaches the player within a fraction of a second at its rate.
const std::vector<std::string> SMALL_LINK = {"L2SIM_WMEM_MAX=2048", "L2SIM_ACL_MTU=1021"};
constexpr int PAUSE_MS = 1500;
// Of the pause, the player sees at least this much with no data: the rest goes in draining
// what the link held (some 13 KB at 40 KB/s).
constexpr long long QUIET_MS = 1000;

class Pause : public EndToEnd {
 protected:
  void SetUp() override {
    EndToEnd::SetUp();
    signal(SIGPIPE, SIG_IGN);
    a = cbr_frames(240, 5);  // some 100 KB, 2.5 s at the player's rate
    write_file(at("a.mp3"), a.bytes);
    long_one = cbr_frames(480, 6);  // 12.5 s: a seek of 10 s lands in it
    write_file(at("long.mp3"), long_one.bytes);
    write_file(at("b.mp3"), noise(3000, 4));
  }

  run_result play_at_terminal(const std::vector<std::string>& args,
                              std::vector<person_action> actions,
                              std::vector<std::string> sim = {}) {
    run_options options;
    options.terminal_input = true;
    options.terminal_columns = 100;
    options.actions = std::move(actions);
    options.env = SMALL_LINK;
    options.env.push_back("XDG_STATE_HOME=" + at("state"));
    sim.insert(sim.end(), {"--rate", "40000", "--stamps", "1"});
    return play(args, sim, options);
  }

  person_action typed_after(size_t packets, const std::string& keys) const {
    return {at("player.log"), "data ", packets, keys};
  }
  // Typing `keys` once the screen has shown `text` `count` times, `after_ms` later.
  static person_action typed_when_shown(const std::string& text, size_t count,
                                        const std::string& keys, int after_ms = 0) {
    person_action action = {"", text, count, keys};
    action.after_ms = after_ms;
    return action;
  }

  std::vector<stamped_event> events() const { return stamped_events(player_log()); }

  // The longest time between two data packets.
  long long longest_gap_ms() const {
    auto gaps = data_gaps_ms(events());
    return gaps.empty() ? 0 : gaps[0];
  }

  // The time from the `nth` event that begins with `what` to the next data packet; -1 when
  // there is none.
  long long quiet_after_ms(const std::string& what, size_t nth) const {
    long long since = -1;
    size_t seen = 0;
    for (const stamped_event& e : events()) {
      if (since < 0 && e.what.rfind(what, 0) == 0 && ++seen == nth)
        since = e.us;
      else if (since >= 0 && e.what.rfind("data ", 0) == 0)
        return (e.us - since) / 1000;
    }
    return -1;
  }

  // The time between the first and the last data packet, in seconds.
  long long data_span_s() const {
    long long first = -1, last = -1;
    for (const stamped_event& e : events()) {
      if (e.what.rfind("data ", 0) != 0)
        continue;
      if (first < 0)
        first = e.us;
      last = e.us;
    }
    return (last - first) / 1000000;
  }

  cbr_stream a, long_one;
};

// The last status line's clock of a track, in seconds.
long long last_clock_s(const std::string& out) {
  static const std::regex clock(R"(\] (\d+):(\d\d), )");
  long long seconds = -1;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), clock); it != std::sregex_iterator();
       ++it)
    seconds = std::stoll((*it)[1]) * 60 + std::stoll((*it)[2]);
  return seconds;
}

// Paused at the third packet, on again 1.5 s after the screen says so: the player gets no
// data meanwhile and every byte once, and the clock leaves the pause out.
TEST_F(Pause, NoDataWhilePausedAndEveryByteOnce) {
  run_result r =
      play_at_terminal({at("a.mp3"), at("b.mp3")},
                       {typed_after(3, " "), typed_when_shown(", paused", 1, " ", PAUSE_MS)});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_TRUE(r.terminal_kept);
  EXPECT_TRUE(a.bytes == received(1)) << received(1).size();
  EXPECT_TRUE(noise(3000, 4) == received(2));
  EXPECT_GE(longest_gap_ms(), QUIET_MS);
  // The data took the track's time and the pause; the clock shows the former alone.
  std::string first_track = r.out.substr(0, r.out.find("b.mp3 ..."));
  EXPECT_LE(last_clock_s(first_track), data_span_s() - PAUSE_MS / 1000 + 1) << first_track;
}

// While paused the volume keys send the volume, and a seek lands and stays paused: after the
// seek's restart no data goes until the space bar.
TEST_F(Pause, KeysActWhilePausedAndASeekStaysPaused) {
  run_result r = play_at_terminal({at("long.mp3"), at("b.mp3")},
                                  {typed_after(3, " "),
                                   typed_when_shown(", paused", 1, "+"),
                                   {at("player.log"), "volume 0 0", 1, "."},
                                   [this] {
                                     person_action on = {at("player.log"), "reset", 2, " "};
                                     on.after_ms = PAUSE_MS;
                                     return on;
                                   }()});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, read_file(at("player.log")).find(" volume 0 0\n"));
  std::string after = received(2);
  ASSERT_FALSE(after.empty());
  ASSERT_LT(after.size(), long_one.bytes.size());
  size_t from = long_one.bytes.size() - after.size();
  EXPECT_TRUE(long_one.bytes.substr(from) == after);
  EXPECT_TRUE(long_one.is_frame_start(from)) << from;
  EXPECT_GE(quiet_after_ms("reset", 2), PAUSE_MS - 100);
  EXPECT_TRUE(noise(3000, 4) == received(3));
}

// A player lost while paused is waited for (-w) and the track stays paused once it is back,
// as it does when the space bar is typed during the wait: after the reconnect's restart no
// data goes until the space bar, and then the player gets the track whole from its frame.
TEST_F(Pause, ALostPlayerIsWaitedForAndTheTrackStaysPaused) {
  // Before the loss the player stops reading for a second after the third packet: the space
  // bar typed then comes before the loss, whatever the machine's load.
  struct {
    const char* what;
    person_action pause;
    std::vector<std::string> sim;
  } cases[] = {
      {"paused before the loss",
       typed_after(3, " "),
       {"--at", "data:3=pause:1000", "--at", "data:4=away:300"}},
      {"paused during the wait",
       typed_when_shown("waiting for the player: ", 1, " "),
       {"--at", "data:18=away:1000"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    forget_last_run();
    person_action on = {at("player.log"), "reset", 2, " "};
    on.after_ms = PAUSE_MS;
    run_result r = play_at_terminal({"-w10", at("a.mp3"), at("b.mp3")}, {c.pause, on}, c.sim);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(1u, count_of(r.out, "Connection to the player lost: ")) << r.out;
    EXPECT_GE(quiet_after_ms("reset", 2), PAUSE_MS - 100);
    std::string before = received(1), after = received(2);
    ASSERT_LE(after.size(), a.bytes.size());
    size_t from = a.bytes.size() - after.size();
    EXPECT_TRUE(a.bytes.substr(0, before.size()) == before);
    EXPECT_TRUE(a.bytes.substr(from) == after);
    EXPECT_LE(from, before.size());
    EXPECT_TRUE(a.is_frame_start(from)) << from;
    EXPECT_TRUE(noise(3000, 4) == received(3));
  }
}

// q while paused records where the track stopped, as any stop does: -c goes on from there.
TEST_F(Pause, AStopWhilePausedIsGoneOnFromWithC) {
  std::filesystem::create_directory(at("state"));
  play_at_terminal({"-c", at("long.mp3")},
                   {typed_after(30, " "), typed_when_shown(", paused", 1, "q")});
  size_t first_got = received(1).size();
  ASSERT_LT(first_got, long_one.bytes.size());
  forget_last_run();
  run_result r = play_at_terminal({"-c", at("long.mp3")}, {});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("Going on from ")) << r.out;
  std::string got = received(1);
  ASSERT_LT(got.size(), long_one.bytes.size());
  size_t from = long_one.bytes.size() - got.size();
  EXPECT_TRUE(long_one.bytes.substr(from) == got);
  EXPECT_LE(from, first_got);
  EXPECT_GT(from, 0u);
  EXPECT_TRUE(long_one.is_frame_start(from)) << from;
}

}  // namespace
