// SPDX-License-Identifier: GPL-2.0-or-later
// Waiting for a lost player (-w): the player goes away and comes back, and the track goes on
// where the player lost it, at a frame; the person keeps the keys meanwhile.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "cbr_stream.h"
#include "harness.h"

namespace {

// The transport's send buffer is kept at the kernel's least, 4608 bytes (what SO_SNDBUF grants
// is limited to twice 2048, below that), and the controller's ACL buffers are 8 of 1021
// bytes, so that the bytes a resume may send twice are bounded tightly.
const int WMEM_MAX = 2048;
const int ACL_MTU = 1021;
const int ACL_PACKETS = 8;  // what the transport's hci_devinfo reports
const size_t LEAST_SEND_BUFFER = 4608;
const size_t LONGEST_FRAME = 2881;
// What the link could hold when it went: the send buffer as granted and the controller's
// buffers.
const size_t RESEND_BOUND = LEAST_SEND_BUFFER + ACL_PACKETS * ACL_MTU;

// An ID3v2.3 tag of `size` bytes after its header, all padding.
std::string id3v2_tag(size_t size) {
  std::string tag = "ID3\x03";
  tag += std::string(2, '\0');
  for (int shift = 21; shift >= 0; shift -= 7)
    tag += static_cast<char>((size >> shift) & 0x7F);
  return tag + std::string(size, '\0');
}

class Resume : public EndToEnd {
 protected:
  void SetUp() override {
    EndToEnd::SetUp();
    signal(SIGPIPE, SIG_IGN);
    a = cbr_frames(300, 5, id3v2_tag(3000));
    b = cbr_frames(120, 6);
    write_file(at("a.mp3"), a.bytes);
    write_file(at("b.mp3"), b.bytes);
    write_file(at("list.m3u"), "a.mp3\nb.mp3\n");
  }

  run_options small_link() const {
    run_options options;
    options.env = {"L2SIM_WMEM_MAX=" + std::to_string(WMEM_MAX),
                   "L2SIM_ACL_MTU=" + std::to_string(ACL_MTU)};
    return options;
  }

  // Checks that track `before` as the player got it before the loss, and `after` from the
  // resume on, make `track` whole: the resume at a frame (or the audio's first byte) at or
  // before the first byte missed, and what came twice within the bound.
  void expect_resumed(const cbr_stream& track, const std::string& before,
                      const std::string& after) const {
    ASSERT_LE(after.size(), track.bytes.size());
    size_t resumed_at = track.bytes.size() - after.size();
    EXPECT_TRUE(track.bytes.substr(resumed_at) == after) << "the resumed part";
    EXPECT_TRUE(track.bytes.substr(0, before.size()) == before) << "the part before the loss";
    EXPECT_LE(resumed_at, before.size()) << "bytes missed";
    EXPECT_LE(before.size() - std::min(before.size(), resumed_at), RESEND_BOUND + LONGEST_FRAME)
        << "bytes sent twice";
    EXPECT_TRUE(std::count(track.frame_starts.begin(), track.frame_starts.end(), resumed_at))
        << "resumed at " << resumed_at << ", not at a frame";
  }

  cbr_stream a, b;
};

// The player goes away for a while after 60 data packets of the first track (40 KB: more
// than the link holds), wherever the track comes from: it gets the rest from the frame it lost, and
// the run goes on.
TEST_F(Resume, LossMidTrackGoesOnAtTheFrameThePlayerLost) {
  struct {
    const char* what;
    std::vector<std::string> args;
    bool from_stdin;
    int away_ms;
  } cases[] = {
      {"a file, the player back at once", {"-w10", at("a.mp3"), at("b.mp3")}, false, 0},
      {"a file, the player back after 1.5 s", {"-w10", at("a.mp3"), at("b.mp3")}, false, 1500},
      {"standard input", {"-w10", "-", at("b.mp3")}, true, 300},
      {"a playlist", {"-w10", at("list.m3u")}, false, 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    forget_last_run();
    run_options options = small_link();
    if (c.from_stdin)
      options.input = a.bytes;
    run_result r = play(c.args, {"--at", "data:60=away:" + std::to_string(c.away_ms)}, options);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(1u, count_of(r.err, "Connection to the player lost: ")) << r.err;
    EXPECT_EQ(1u, count_of(r.err, "; waiting up to 10 s for it\n")) << r.err;
    EXPECT_EQ(2u, count_of(r.out, "Device ID: ")) << r.out;
    expect_resumed(a, received(1), received(2));
    EXPECT_TRUE(b.bytes == received(3)) << "the next track";
    // The resume starts as a track does: the reset, then the volume.
    auto resets = player_log("reset ");
    EXPECT_EQ(3u, resets.size());
  }
}

// A loss as a track starts, one in the handshake of the reconnect, and one after a -w given
// between the files: a handshake lost is waited through like any loss, and the track goes on,
// after the end of the one before when the link may still have held it (the next track then
// from its start).
TEST_F(Resume, LossAtATracksStartInTheReconnectsHandshakeOrAfterALateW) {
  struct {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> sim;
    size_t lost_lines;
    int tail_track;  // the track the player got the first one's end in again; 0: none
  } cases[] = {
      {"at the second track's reset",
       {"-w10", at("a.mp3"), at("b.mp3")},
       {"--at", "reset:2=away:300"},
       1,
       3},
      {"in the handshake of the reconnect",
       {"-w10", at("a.mp3"), at("b.mp3")},
       {"--at", "track:2:data:5=away:300", "--at", "firmware:2=away:300"},
       2,
       3},
      {"-w after the first file",
       {at("a.mp3"), "-w10", at("b.mp3")},
       {"--at", "track:2:data:30=away:300"},
       1,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    forget_last_run();
    run_result r = play(c.args, c.sim, small_link());
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(c.lost_lines, count_of(r.err, "Connection to the player lost")) << r.err;
    EXPECT_EQ(2u, count_of(r.out, "Device ID: ")) << r.out;
    EXPECT_TRUE(a.bytes == received(1)) << "the first track";
    if (c.tail_track == 0) {
      expect_resumed(b, received(2), received(3));
      continue;
    }
    std::string tail = received(c.tail_track);
    EXPECT_TRUE(!tail.empty() && a.bytes.ends_with(tail)) << "the first track's end";
    EXPECT_LE(tail.size(), RESEND_BOUND + LONGEST_FRAME);
    EXPECT_TRUE(
        std::count(a.frame_starts.begin(), a.frame_starts.end(), a.bytes.size() - tail.size()))
        << "the end again from a frame";
    EXPECT_TRUE(b.bytes == received(c.tail_track + 1)) << "the second track, from its start";
  }
}

// Lost again as the resumed track starts: it goes on from the same frame, not from further
// back, as the player holds every byte before it.
TEST_F(Resume, LossAsTheResumeStartsGoesOnFromTheSameFrame) {
  run_result r = play({"-w10", at("a.mp3")},
                      {"--at", "data:60=away:300", "--at", "reset:2=away:300"}, small_link());
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(2u, count_of(r.err, "Connection to the player lost")) << r.err;
  EXPECT_EQ(3u, count_of(r.out, "Device ID: ")) << r.out;
  expect_resumed(a, received(1), received(3));
}

// A player that never comes back ends the run with the loss's line and one more, status 255;
// without -w the loss ends the run as ever.
TEST_F(Resume, PlayerThatDoesNotComeBackEndsTheRun) {
  struct {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> lines;  // of standard error, "..." for the reason
    const char* player_s;            // how long the player runs, away to the end
  } cases[] = {
      {"waiting 2 s",
       {"-w2", at("a.mp3"), at("b.mp3")},
       {"Connection to the player lost: ...; waiting up to 2 s for it",
        "Connection to the player lost: ...", "The player did not come back within 2 s."},
       "4"},
      {"not waiting", {at("a.mp3"), at("b.mp3")}, {"Connection to the player lost: ..."}, "1"},
      {"waiting turned off again",
       {"-w5", "-w0", at("a.mp3"), at("b.mp3")},
       {"Connection to the player lost: ..."},
       "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    forget_last_run();
    run_result r =
        play(c.args, {"--timeout", c.player_s, "--at", "data:20=away:60000"}, small_link());
    EXPECT_EQ(255, r.status);
    // The reason is the system's, as the link went: a reset or a broken pipe.
    std::vector<std::string> lines = split_lines(r.err);
    ASSERT_EQ(c.lines.size(), lines.size()) << r.err;
    for (size_t i = 0; i < lines.size(); ++i) {
      std::string expected = c.lines[i];
      size_t dots = expected.find("...");
      if (dots != std::string::npos) {
        std::string after = expected.substr(dots + 3);
        EXPECT_EQ(0u, lines[i].find(expected.substr(0, dots))) << lines[i];
        EXPECT_TRUE(lines[i].ends_with(after) &&
                    lines[i].find(';') ==
                        (after.empty() ? std::string::npos : lines[i].size() - after.size()))
            << lines[i];
      } else {
        EXPECT_EQ(expected, lines[i]);
      }
    }
    EXPECT_EQ(1u, count_of(r.out, "Device ID: "));
    EXPECT_EQ(1u, player_log("reset ").size());
  }
}

// With -w before the first file, a player switched on 3 s after the run starts gets the run.
TEST_F(Resume, PlayerOffAtTheStartIsWaitedFor) {
  run_result r = play({"-w10", at("b.mp3")}, {"--at", "start=away:3000"}, small_link());
  EXPECT_EQ(0, r.status) << r.out << r.err;
  EXPECT_NE(std::string::npos, r.out.find("Waiting up to 10 s for a lost player.\n")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("Can't connect. Connection refused(111)\n"
                                          "Waiting up to 10 s for the player.\n"))
      << r.out;
  EXPECT_TRUE(b.bytes == received(1)) << "the track";
}

// What the person does while the run waits for the player acts at once: a volume key sets the
// volume the resume sends, q ends the run with 0, Ctrl-C stops it.
TEST_F(Resume, KeysAndSignalsWhileWaiting) {
  // Typed once the wait shows on the status line: the wait has begun for certain.
  const std::string waiting = "[waiting for the player: ";
  struct {
    const char* what;
    std::string keys;
    int away_ms;
    const char* player_s;  // how long the player runs
    int status;
    size_t resets;  // the player got: 1 before the loss, 3 when the run went on
  } cases[] = {
      {"a volume key", "+", 3000, "10", 0, 3},
      {"q", "q", 60000, "3", 0, 1},
      {"Ctrl-C", "\x03", 60000, "3", 128 + SIGINT, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    forget_last_run();
    run_options options = small_link();
    options.terminal_input = true;
    options.terminal_columns = 100;
    options.actions = {{"", waiting, 1, c.keys}};
    run_result r = play(
        {"-w10", at("a.mp3"), at("b.mp3")},
        {"--timeout", c.player_s, "--at", "data:20=away:" + std::to_string(c.away_ms)}, options);
    EXPECT_EQ(c.status, r.status) << r.out;
    EXPECT_EQ(c.resets, player_log("reset ").size()) << r.out;
    EXPECT_EQ(1u, count_of(r.out, "waiting up to 10 s for it")) << r.out;
    if (c.keys == "+") {
      // The volume started at 90/90: attenuation 10, and after the key 0.
      auto volumes = player_log("volume ");
      ASSERT_EQ(3u, volumes.size());
      EXPECT_EQ("volume 10 10", volumes[0]);
      EXPECT_EQ("volume 0 0", volumes[1]);
      expect_resumed(a, received(1), received(2));
    }
  }
}

// A player that accepts the connection and never answers the firmware request is one more
// failed attempt: the window ends the run, at the start and after a loss alike.
TEST_F(Resume, SilentPlayerIsGivenUpAtTheWindowsEnd) {
  struct {
    const char* what;
    std::vector<std::string> sim;
    std::string line;  // of standard output or error
    size_t err_lines;
  } cases[] = {
      {"at the start", {"--at", "firmware:1=hang"}, "The player did not answer within 2 s.\n", 1},
      {"after a loss",
       {"--at", "data:20=away:0", "--at", "firmware:2=hang"},
       "The player did not come back within 2 s.\n",
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    forget_last_run();
    run_options options = small_link();
    options.timeout_s = 10;  // a run held for good fails here
    std::vector<std::string> sim = {"--timeout", "5"};
    sim.insert(sim.end(), c.sim.begin(), c.sim.end());
    run_result r = play({"-w2", at("a.mp3")}, sim, options);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(255, r.status) << r.out << r.err;
    EXPECT_EQ(1u, count_of(r.out + r.err, c.line)) << r.out << r.err;
    EXPECT_EQ(c.err_lines, split_lines(r.err).size()) << r.err;
  }
}

// A player that hangs up as each handshake begins is tried about once a second, and the wait
// tells of it in a line or two, not one per attempt; once it stays, the track goes on.
TEST_F(Resume, PlayerHangingUpAtOnceIsTriedAboutOnceASecond) {
  std::vector<std::string> sim = {"--stamps", "1", "--at", "data:20=away:0"};
  for (int request = 2; request <= 5; ++request)
    sim.insert(sim.end(), {"--at", "firmware:" + std::to_string(request) + "=away:0"});
  run_result r = play({"-w10", at("a.mp3")}, sim, small_link());
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(2u, count_of(r.err, "Connection to the player lost")) << r.err;
  EXPECT_EQ(2u, split_lines(r.err).size()) << r.err;
  // The firmware requests of the attempts, each at least a quarter of a second after the one
  // before (the attempts are paced at about a second).
  std::vector<long long> requests;
  for (const std::string& line : player_log()) {
    size_t blank = line.find(' ');
    if (blank != std::string::npos && line.substr(blank + 1) == "firmware")
      requests.push_back(std::stoll(line.substr(0, blank)));
  }
  ASSERT_EQ(6u, requests.size());
  for (size_t i = 2; i < requests.size(); ++i)
    EXPECT_GE(requests[i] - requests[i - 1], 250000) << "attempt " << i;
  expect_resumed(a, received(1), received(2));
}

// Every way the link can go is waited for with -w: in the first handshake, while a FIFO
// playlist waits for its next line, with the own adapter down (-i) as the player comes back;
// q during a handshake ends the run as q does.
TEST_F(Resume, EveryLossIsWaitedForAndQInAHandshakeIsQ) {
  write_file(at("tiny.mp3"), noise(500, 9));
  ASSERT_EQ(0, mkfifo(at("fifo.m3u").c_str(), 0600));
  struct {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> sim;
    std::vector<std::string> env;
    person_action action;
    int status;
    size_t device_ids;
  } cases[] = {
      {"the first handshake", {"-w10", at("b.mp3")}, {"--at", "firmware:1=away:300"}, {}, {}, 0, 1},
      {"a FIFO playlist's wait",
       {"-w10", at("fifo.m3u")},
       {"--at", "data:1=away:0"},
       {},
       {"", "Device ID: ", 2, "", SIGTERM},
       128 + SIGTERM,
       2},
      {"the adapter down with -i",
       {"-ihci0", "-w10", at("a.mp3")},
       {"--at", "data:20=away:0"},
       {"L2SIM_ADAPTER_DOWN=2-3"},
       {},
       0,
       2},
      {"q in a handshake",
       {"-w10", at("a.mp3"), at("b.mp3")},
       {"--at", "data:20=away:0", "--at", "firmware:2=hang"},
       {},
       {at("player.log"), "hang", 1, "q"},
       0,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    forget_last_run();
    // A writer of the test's own, kept open for the whole run: the playlist never ends.
    int writer = open(at("fifo.m3u").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(9, write(writer, "tiny.mp3\n", 9));
    run_options options = small_link();
    options.env.insert(options.env.end(), c.env.begin(), c.env.end());
    options.timeout_s = 15;
    if (!c.action.text.empty()) {
      options.terminal_input = true;
      options.actions = {c.action};
    }
    std::vector<std::string> sim = {"--timeout", "8"};
    sim.insert(sim.end(), c.sim.begin(), c.sim.end());
    run_result r = play(c.args, sim, options);
    close(writer);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(c.status, r.status) << r.out << r.err;
    EXPECT_EQ(c.device_ids, count_of(r.out, "Device ID: ")) << r.out;
    if (c.status == 0 && c.device_ids == 2)
      expect_resumed(a, received(1), received(2));
  }
}

// Standard input is resumed with the count its own: lost inside its leading ID3v2 tag, it goes
// on at the audio's first frame, and a later loss in the track at its frame; a player that
// comes back offering a larger MTU holds more, and the ring keeps enough for it.
TEST_F(Resume, StandardInputLostInItsTagOrAfterALargerMtu) {
  struct {
    const char* what;
    std::vector<std::string> sim;
    std::vector<std::string> env;
  } cases[] = {
      {"inside the tag, then later",
       {"--at", "data:2=away:0", "--at", "track:2:data:60=away:0"},
       {"L2SIM_WMEM_MAX=2048"}},
      {"a larger MTU, then lost again",
       {"--rate", "40000", "--at", "data:20=away:0", "--at", "track:2:data:30=away:0"},
       {"L2SIM_OMTU_LATER=65535"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    forget_last_run();
    run_options options;
    options.env = c.env;
    options.input = a.bytes;
    run_result r = play({"-w10", "-"}, c.sim, options);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(3u, count_of(r.out, "Device ID: ")) << r.out;
    // Each part goes on at a frame (or the audio's first byte) no later than the part before
    // it ended, and the last one ends the track.
    std::string parts[] = {received(1), received(2), received(3)};
    size_t ended = 0;
    for (const std::string& part : parts) {
      size_t at = a.bytes.find(part);
      ASSERT_NE(std::string::npos, at) << "a part that is no piece of the track";
      if (ended > 0) {
        EXPECT_LE(at, std::max<size_t>(ended, 3010)) << "bytes missed (the tag is never resent)";
        EXPECT_TRUE(at == 3010 || std::count(a.frame_starts.begin(), a.frame_starts.end(), at))
            << "went on at " << at;
      }
      ended = at + part.size();
    }
    EXPECT_EQ(a.bytes.size(), ended);
    if (c.sim[1] == "data:2=away:0") {
      EXPECT_EQ(3010u, a.bytes.find(parts[1].substr(0, 100))) << "the audio's first frame";
    }
  }
}

// The player goes while the first track's last packet is still in the link, the program past
// it: at the next track's start, or as the run ends. The track's end comes again from its
// frame, then the next track whole; without -w the loss at the end is the loss as ever.
TEST_F(Resume, EndOfATrackTheLinkStillHeldComesAgain) {
  // The player stops reading before the first track's last packet, long enough for the
  // program to get past it, then goes.
  size_t packets = (a.bytes.size() + 670) / 671;
  std::string last = "track:1:data:" + std::to_string(packets - 1);
  std::vector<std::string> sim = {"--at", last + "=pause:300", "--at", last + "=away:0"};
  struct {
    const char* what;
    std::vector<std::string> args;
    int status;
    bool second_track;
  } cases[] = {
      {"the next track begun", {"-w10", at("a.mp3"), at("b.mp3")}, 0, true},
      {"the run's end", {"-w10", at("a.mp3")}, 0, false},
      {"the run's end, not waiting", {at("a.mp3")}, 255, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    forget_last_run();
    run_result r = play(c.args, sim, small_link());
    EXPECT_EQ(c.status, r.status) << r.err;
    EXPECT_EQ(1u, count_of(r.err, "Connection to the player lost: ")) << r.err;
    if (c.status != 0) {
      EXPECT_EQ(1u, split_lines(r.err).size()) << r.err;
      continue;
    }
    expect_resumed(a, received(1), received(2));
    if (c.second_track) {
      EXPECT_TRUE(b.bytes == received(3)) << "the second track, from its start";
    }
  }
}

// Waiting for the player is a state of the loop's one wait: a shell's fg of the run, waiting
// in the background, turns its keys on (q ends it), with nothing drawn on the terminal before;
// a lone Escape typed while waiting is dropped after a while, the next key its own.
TEST_F(Resume, WaitingFollowsTheTerminalAndTheEscapeRule) {
#ifdef TRACKFEED_EMULATOR
  GTEST_SKIP() << "the shell would run under the emulator";
#endif
  const std::string waiting = "waiting up to 10 s for it";
  struct {
    const char* what;
    std::string script;
    std::vector<person_action> actions;
  } cases[] = {
      {"fg while waiting",
       "set -m; \"$0\" \"$@\" & until grep -q '^away' '" + at("player.log") +
           "'; do sleep 0.05; done; echo FG-NOW; fg >/dev/null",
       {{"", "FG-NOW", 1, "q"}}},
      // The pause is the person's, not a wait for an event: the Escape's end is a matter of time.
      {"a lone Escape, a pause, then +",
       "",
       {{"", waiting, 1, "\x1b"},
        {"", waiting, 1, "+", 0, false, 400},
        {"", "Using volume 100/100", 1, "q"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    forget_last_run();
    run_options options = small_link();
    options.terminal_input = true;
    options.terminal_columns = 100;
    options.shell_script = c.script;
    options.actions = c.actions;
    options.timeout_s = 15;
    run_result r =
        play({"-w10", at("a.mp3")}, {"--timeout", "5", "--at", "data:20=away:60000"}, options);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(0, r.status) << r.out;
    EXPECT_TRUE(r.terminal_kept);
    size_t fg = r.out.find("FG-NOW");
    if (fg != std::string::npos) {
      EXPECT_EQ(std::string::npos, r.out.rfind("[waiting for the player", fg)) << r.out;
    }
  }
}

// Standard input that is a regular file is closed once played: its end is given the time to
// reach the player like any track's, and nothing tries to read it again.
TEST_F(Resume, StandardInputFromAFileEndsCleanly) {
  for (const char* wait : {"-w10", "-w0"}) {
    SCOPED_TRACE(wait);
    forget_last_run();
    run_options options = small_link();
    options.shell_script = "exec \"$0\" \"$@\" <'" + at("b.mp3") + "'";
    run_result r = play({wait, "-"}, {}, options);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.err);
    EXPECT_TRUE(b.bytes == received(1));
  }
}

}  // namespace
