// SPDX-License-Identifier: GPL-2.0-or-later
// Waiting for a lost player (-w): the player goes away and comes back, and the track goes on
// where the player lost it, at a frame; the person keeps the keys meanwhile.

#include <signal.h>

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
// between the files: the track starts again or goes on, and a handshake lost is waited
// through like any loss.
TEST_F(Resume, LossAtATracksStartInTheReconnectsHandshakeOrAfterALateW) {
  struct {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> sim;
    size_t lost_lines;
  } cases[] = {
      {"at the second track's reset",
       {"-w10", at("a.mp3"), at("b.mp3")},
       {"--at", "reset:2=away:300"},
       1},
      {"in the handshake of the reconnect",
       {"-w10", at("a.mp3"), at("b.mp3")},
       {"--at", "track:2:data:5=away:300", "--at", "firmware:2=away:300"},
       2},
      {"-w after the first file",
       {at("a.mp3"), "-w10", at("b.mp3")},
       {"--at", "track:2:data:30=away:300"},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    forget_last_run();
    run_result r = play(c.args, c.sim, small_link());
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(c.lost_lines, count_of(r.err, "Connection to the player lost")) << r.err;
    EXPECT_EQ(2u, count_of(r.out, "Device ID: ")) << r.out;
    EXPECT_TRUE(a.bytes == received(1)) << "the first track";
    expect_resumed(b, received(2), received(3));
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
  const std::string waiting = "waiting up to 10 s for it";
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
    EXPECT_NE(std::string::npos, r.out.find("[waiting for the player: ")) << r.out;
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

}  // namespace
