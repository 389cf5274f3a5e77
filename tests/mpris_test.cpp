// SPDX-License-Identifier: GPL-2.0-or-later
// The run as an MPRIS player on a session bus of the test's own (a D-Bus daemon), steered by
// playerctl as a person's second shell would: a script runs trackfeed in the background and
// the client's commands beside it, each once the player's log or the bus shows what it waits
// for; dbus-monitor records the signals.

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "cbr_stream.h"
#include "harness.h"
#include "side_process.h"
#include "stamped_log.h"

namespace {

constexpr int SIDE_LIMIT_S = 120;

#ifdef TRACKFEED_EMULATOR
const std::vector<std::string> EMULATOR = {TRACKFEED_EMULATOR};
#else
const std::vector<std::string> EMULATOR;
#endif

// The simulated player's command for the script, under the emulator where there is one.
std::string player_command() {
  std::string command;
  for (const auto& word : EMULATOR)
    command += word + " ";
  return command + PLAYER_SIM;
}
// The link kept small, so that what it holds when a pause begins reaches the player in a
// fraction of a second (see pause_test.cpp).
const std::vector<std::string> SMALL_LINK = {"L2SIM_WMEM_MAX=2048", "L2SIM_ACL_MTU=1021"};

// The client's tools, for the script: playerctl's answers and errors go to $CTL, one line
// each; the waits poll the player's log ($LOG) or the bus. The test transport is for
// trackfeed alone.
const char* const CLIENT = R"sh(
ctl() { env -u LD_PRELOAD playerctl -p trackfeed "$@" >>"$CTL" 2>&1; }
send() {
  env -u LD_PRELOAD dbus-send --session --print-reply=literal --dest="$1" \
    /org/mpris/MediaPlayer2 "${@:2}" >>"$CTL" 2>&1
}
count() { grep -cE "(^| )$1" "$LOG" 2>/dev/null; }
until_count() { until [ "$(count "$1")" -ge "$2" ]; do sleep 0.01; done; }
listed() { env -u LD_PRELOAD playerctl -l 2>/dev/null | grep -c trackfeed; }
until_listed() { until [ "$(listed)" -ge "${1:-1}" ]; do sleep 0.01; done; }
status() { env -u LD_PRELOAD playerctl -p trackfeed status 2>/dev/null; }
until_status() { until [ "$(status)" = "$1" ]; do sleep 0.01; done; }
monitor() {
  env -u LD_PRELOAD dbus-monitor --session "type='signal',path='/org/mpris/MediaPlayer2'" \
    >"$SIGNALS" 2>&1 &
  until grep -q member=NameLost "$SIGNALS" 2>/dev/null; do sleep 0.01; done
}
)sh";

class Mpris : public EndToEnd {
 protected:
  void SetUp() override {
    EndToEnd::SetUp();
    signal(SIGPIPE, SIG_IGN);
    bus_address_ = "unix:path=" + at("bus");
    ASSERT_TRUE(start_session_bus(&bus_, bus_address_, SIDE_LIMIT_S, at("bus.log")))
        << "the D-Bus daemon did not start";
    v1 = cbr_frames(240, 5);
    v1.bytes += id3v1_block("Caf\xE9 Song", "The Band", "First Record", "1999", "", 17);
    write_file(at("v1.mp3"), v1.bytes);
    v2 = cbr_frames(240, 6,
                    id3v2_tag({{"TIT2", "Zw\xC3\xB6lf"},
                               {"TPE1", "Other Band"},
                               {"TALB", "Second"},
                               {"TCON", "Jazz"}}));
    write_file(at("v2.mp3"), v2.bytes);
    long_one = cbr_frames(480, 7);  // 12.5 s
    write_file(at("long.mp3"), long_one.bytes);
  }

  void TearDown() override {
    stop_side_process(&bus_);
    EndToEnd::TearDown();
  }

  // An ID3v2.4 tag of UTF-8 text frames.
  static std::string id3v2_tag(const std::vector<std::pair<std::string, std::string>>& frames) {
    std::string body;
    for (const auto& [id, text] : frames) {
      size_t size = text.size() + 1;
      body += id;
      for (int shift = 21; shift >= 0; shift -= 7)
        body += static_cast<char>((size >> shift) & 0x7F);
      body += std::string(2, '\0') + '\x03' + text;
    }
    std::string tag = "ID3\x04";
    tag += std::string(2, '\0');
    for (int shift = 21; shift >= 0; shift -= 7)
      tag += static_cast<char>((body.size() >> shift) & 0x7F);
    return tag + body;
  }

  std::vector<std::string> session() const { return {"DBUS_SESSION_BUS_ADDRESS=" + bus_address_}; }

  // Runs `args` with `client` beside it (`before` runs before the run starts), in a script
  // that then waits for the run's end and ends with its status; the session bus is the
  // test's unless `with_bus` is false.
  run_result play_with_client(const std::vector<std::string>& args, const std::string& client,
                              std::vector<std::string> sim = {},
                              std::vector<std::string> extra_env = {}, bool with_bus = true,
                              const std::string& before = "") {
    run_options options;
    options.env = {"LOG=" + at("player.log"),      "CTL=" + at("ctl.log"),
                   "SIGNALS=" + at("signals.log"), "D=" + at(""),
                   "SIM=" + player_command(),      "DAEMON=" + std::to_string(bus_.pid)};
    if (with_bus)
      options.env.push_back(session()[0]);
    options.env.insert(options.env.end(), extra_env.begin(), extra_env.end());
    options.shell_script =
        std::string(CLIENT) + before + "\n\"$0\" \"$@\" & tf=$!\n" + client + "\nwait $tf";
    options.timeout_s = 40;
    sim.insert(sim.end(), {"--rate", "40000"});
    return play(args, sim, options);
  }

  std::vector<std::string> answers() const { return split_lines(read_file(at("ctl.log"))); }
  std::string signals() const { return read_file(at("signals.log")); }

  side_process bus_;
  std::string bus_address_;
  cbr_stream v1, v2, long_one;
};

// Listed, its status, and each track's Metadata from its ID3v1 or ID3v2 tag, with its id, its
// length and its file: read while paused, so that each track stays long enough.
TEST_F(Mpris, ListedWithStatusAndMetadata) {
  const std::string format =
      "{{mpris:trackid}}|{{xesam:title}}|{{xesam:artist}}|{{xesam:album}}|{{xesam:genre}}|"
      "{{xesam:url}}|{{mpris:length}}";
  run_result r = play_with_client({at("v1.mp3"), at("v2.mp3")},
                                  "until_listed; until_count 'data ' 3\n"
                                  "env -u LD_PRELOAD playerctl -l >>\"$CTL\"\n"
                                  "ctl status; ctl pause; until_status Paused; ctl status\n"
                                  "ctl metadata --format '" +
                                      format +
                                      "'\n"
                                      "ctl next; until_count reset 2\n"
                                      "ctl metadata --format '" +
                                      format +
                                      "'\n"
                                      "ctl status; ctl play; ctl status");
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.err);
  // 240 frames of 1152 samples at 44.1 kHz, 6.269 s; the ID3v1 tag's 128 bytes count as audio
  // at the frames' 16 kB/s, as for the seek keys.
  EXPECT_EQ((std::vector<std::string>{
                "trackfeed", "Playing", "Paused",
                "'/trackfeed/track/1'|Caf\xC3\xA9 Song|The Band|First Record|Rock|file://" +
                    at("v1.mp3") + "|6277000",
                "'/trackfeed/track/2'|Zw\xC3\xB6lf|Other Band|Second|Jazz|file://" + at("v2.mp3") +
                    "|6269000",
                "Paused", "Playing"}),
            answers());
  EXPECT_TRUE(v2.bytes == received(2));
}

// Pause, Play and PlayPause: no data while paused, the status following, and every byte once.
TEST_F(Mpris, PausePlayAndPlayPause) {
  run_result r = play_with_client({at("long.mp3")},
                                  "until_count 'data ' 3; ctl pause; until_status Paused\n"
                                  "status >>\"$CTL\"; sleep 1.5; ctl play; status >>\"$CTL\"\n"
                                  "n=$(count 'data '); until_count 'data ' $((n + 3))\n"
                                  "ctl play-pause; until_status Paused; status >>\"$CTL\"\n"
                                  "sleep 1.5; ctl play-pause; status >>\"$CTL\"",
                                  {"--stamps", "1"}, SMALL_LINK);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ((std::vector<std::string>{"Paused", "Playing", "Paused", "Playing"}), answers());
  EXPECT_TRUE(long_one.bytes == received(1)) << received(1).size();
  auto gaps = data_gaps_ms(stamped_events(player_log()));
  ASSERT_GE(gaps.size(), 2u);
  EXPECT_GE(gaps[1], 1000) << "both pauses held the data back";
}

// Position is where the track is as the link has taken it: still while paused once the link
// has drained, and at the frame a SetPosition landed on.
TEST_F(Mpris, PositionStandsStillWhilePausedAndFollowsASeek) {
  run_result r = play_with_client({at("long.mp3")},
                                  "until_count 'data ' 3; ctl pause; until_status Paused\n"
                                  "sleep 0.6; ctl position; sleep 0.3; ctl position\n"
                                  "ctl position 5; until_count reset 2; ctl position; ctl stop",
                                  {}, SMALL_LINK);
  EXPECT_EQ(0, r.status) << r.err;
  auto got = answers();
  ASSERT_EQ(3u, got.size()) << read_file(at("ctl.log"));
  EXPECT_EQ(got[0], got[1]);
  EXPECT_GT(std::stod(got[0]), 0.0);
  EXPECT_GE(std::stod(got[2]), 5.0);
  EXPECT_LE(std::stod(got[2]), 5.0 + CBR_FRAME_US / 1e6);
}

// Next and Previous as the keys n and p, also while paused: each track begins paused, and
// plays on from there.
TEST_F(Mpris, NextAndPrevious) {
  run_result r =
      play_with_client({at("v1.mp3"), at("v2.mp3"), at("long.mp3")},
                       "until_count 'data ' 3; ctl pause; until_status Paused\n"
                       "ctl next; until_count reset 2; ctl previous; until_count reset 3\n"
                       "ctl play; n=$(count 'data '); until_count 'data ' $((n + 3))\n"
                       "ctl stop");
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(3u, player_log("reset").size());
  std::string first = received(1), again = received(3);
  EXPECT_TRUE(received(2).empty()) << "the next track began paused";
  ASSERT_FALSE(again.empty());
  EXPECT_TRUE(v1.bytes.substr(0, first.size()) == first);
  EXPECT_TRUE(v1.bytes.substr(0, again.size()) == again) << "the track before, from its start";
}

// Where a part of `track` that the player received begins, or npos.
size_t found_at(const cbr_stream& track, const std::string& part) {
  return part.size() < 64 ? std::string::npos : track.bytes.find(part.substr(0, 64));
}

// SetPosition lands on the frame at that time from the track's start, Seek on a frame that
// far from where it is; each sends Seeked; SetPosition for another track does nothing.
TEST_F(Mpris, SetPositionAndSeekLandOnFramesAndSendSeeked) {
  run_result r = play_with_client(
      {at("long.mp3")},
      "monitor; until_count 'data ' 3; ctl position 5; until_count reset 2\n"
      "n=$(count 'data '); until_count 'data ' $((n + 3))\n"
      "ctl position 2+; until_count reset 3; n=$(count 'data '); until_count 'data ' $((n + 3))\n"
      "send org.mpris.MediaPlayer2.trackfeed org.mpris.MediaPlayer2.Player.SetPosition "
      "objpath:/trackfeed/track/9 int64:1000000\n"
      "ctl stop");
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(3u, player_log("reset").size());
  std::string at_5 = received(2), later = received(3);
  size_t from_5 = found_at(long_one, at_5), from_later = found_at(long_one, later);
  ASSERT_NE(std::string::npos, from_5);
  ASSERT_NE(std::string::npos, from_later);
  EXPECT_TRUE(long_one.bytes.substr(from_5, at_5.size()) == at_5);
  // 5 s are 191.4 frames: the frame at or after that time.
  EXPECT_EQ(long_one.frame_starts[192], from_5);
  EXPECT_TRUE(long_one.is_frame_start(from_later)) << from_later;
  EXPECT_GT(from_later, from_5 + 70 * 418) << "2 s on from some 5 s";
  std::string seen = signals();
  EXPECT_EQ(2u, count_of(seen, "member=Seeked")) << seen;
  // The first tells the time at the frame it landed on: 192 frames of 26.122 ms.
  size_t told = seen.find("int64 ", seen.find("member=Seeked"));
  ASSERT_NE(std::string::npos, told) << seen;
  long long us = std::stoll(seen.substr(told + 6));
  EXPECT_GE(us, 5000000);
  EXPECT_LE(us, 5000000 + CBR_FRAME_US) << seen;
}

#ifdef CONVERTER_BINARY
// A file of another format, converted as it plays, shows its own tags and length, and
// SetPosition starts its converter again there.
TEST_F(Mpris, AConvertedFileShowsItsTagsAndSeeks) {
  run_host({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
            "sine=frequency=440:duration=12", "-metadata", "title=Sinus", "-metadata",
            "artist=The Sines", "-metadata", "album=Tones", "-metadata", "genre=Test", "-c:a",
            "flac", at("a.flac")});
  run_result r =
      play_with_client({at("a.flac")},
                       "until_listed; until_count 'data ' 3\n"
                       "ctl metadata --format '{{xesam:title}}|{{xesam:artist}}|{{xesam:album}}|"
                       "{{xesam:genre}}|{{mpris:length}}'\n"
                       "ctl position 5; until_count reset 2\n"
                       "n=$(count 'data '); until_count 'data ' $((n + 3))\n"
                       "ctl stop");
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ((std::vector<std::string>{"Sinus|The Sines|Tones|Test|12000000"}), answers());
  ASSERT_EQ(2u, player_log("reset").size());
  std::string after = received(2);
  ASSERT_GE(after.size(), 4u);
  EXPECT_EQ("\xFF\xFB", after.substr(0, 2)) << "MP3 frames from the seek on";
}
#endif

// Volume both ways: set on the bus it sets both channels and sends the volume command; the
// player's volume report changes it and the bus is told.
TEST_F(Mpris, VolumeBothWays) {
  run_result r = play_with_client({at("v1.mp3"), at("v2.mp3")},
                                  "monitor; until_count 'data ' 3; ctl volume 0.5\n"
                                  "until_count 'volume 50 50' 1; ctl volume; ctl next\n"
                                  "until_count 'volume 40 40' 1\n"
                                  "until grep -q 'double 0.6' \"$SIGNALS\"; do sleep 0.01; done\n"
                                  "ctl volume; ctl stop",
                                  {"--at", "reset:2=report:0x01"});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ((std::vector<std::string>{"0.500000", "0.600000"}), answers());
  EXPECT_EQ(
      (std::vector<std::string>{"volume 10 10", "volume 50 50", "volume 50 50", "volume 40 40"}),
      player_log("volume"));
  EXPECT_NE(std::string::npos, signals().find("double 0.5")) << signals();
}

// While the run waits for a lost player it is Stopped, and calls are taken at once: a pause
// and a volume asked for then hold once the player is back, which gets the new volume and no
// data until Play.
TEST_F(Mpris, CallsWhileWaitingForALostPlayer) {
  run_result r =
      play_with_client({"-w20", at("long.mp3")},
                       "until_count 'data ' 5; until_status Stopped; ctl pause\n"
                       "ctl volume 0.3; status >>\"$CTL\"; until_count reset 2\n"
                       "until_status Paused; status >>\"$CTL\"\n"
                       "until_count 'volume 70 70' 1; n=$(count 'data ')\n"
                       "sleep 0.5; [ \"$(count 'data ')\" = \"$n\" ] && echo held >>\"$CTL\"\n"
                       "ctl play",
                       {"--at", "data:5=away:4000"}, SMALL_LINK);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ((std::vector<std::string>{"Stopped", "Paused", "held"}), answers());
  std::string after = received(2);
  ASSERT_LE(after.size(), long_one.bytes.size());
  EXPECT_TRUE(long_one.bytes.substr(long_one.bytes.size() - after.size()) == after);
  EXPECT_TRUE(long_one.is_frame_start(long_one.bytes.size() - after.size()));
}

// Stop and the root interface's Quit end the run as q does, with status 0.
TEST_F(Mpris, StopAndQuitEndTheRun) {
  struct {
    const char* what;
    std::string call;
  } cases[] = {
      {"Stop", "ctl stop"},
      {"Quit", "send org.mpris.MediaPlayer2.trackfeed org.mpris.MediaPlayer2.Quit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    forget_last_run();
    run_result r =
        play_with_client({at("long.mp3"), at("v1.mp3")}, "until_count 'data ' 3; " + c.call);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(1u, player_log("reset").size());
    EXPECT_LT(received(1).size(), long_one.bytes.size());
    EXPECT_EQ("eof", player_log().back());
  }
}

// Two runs at once are two players: the second to come takes the name with its process id.
TEST_F(Mpris, TwoRunsAreTwoPlayers) {
  run_result r = play_with_client(
      {at("long.mp3")},
      "mkdir -p \"$D/received2\"\n"
      "$SIM --listen \"$D/player2.sock\" --out \"$D/received2\" --timeout 30 --rate 40000 "
      ">/dev/null 2>&1 & until [ -S \"$D/player2.sock\" ]; do sleep 0.01; done\n"
      "L2SIM_PLAYER=\"$D/player2.sock\" \"$0\" \"$@\" >/dev/null 2>&1 & second=$!\n"
      "until_listed 2; env -u LD_PRELOAD playerctl -l >>\"$CTL\"\n"
      "echo \"$tf $second\" >>\"$CTL\"; env -u LD_PRELOAD playerctl -a stop\n"
      "wait $second; echo \"second: $?\" >>\"$CTL\"");
  EXPECT_EQ(0, r.status) << r.err;
  auto lines = answers();
  ASSERT_EQ(4u, lines.size()) << read_file(at("ctl.log"));
  std::string pids = lines[2];
  std::string first_pid = pids.substr(0, pids.find(' ')),
              second_pid = pids.substr(pids.find(' ') + 1);
  std::vector<std::string> names = {lines[0], lines[1]};
  std::sort(names.begin(), names.end());
  bool second_has_instance = names[1] == "trackfeed.instance" + second_pid;
  bool first_has_instance = names[1] == "trackfeed.instance" + first_pid;
  EXPECT_EQ("trackfeed", names[0]);
  EXPECT_TRUE(first_has_instance || second_has_instance) << names[1] << " " << pids;
  EXPECT_EQ("second: 0", lines[3]);
}

// Without a session bus nothing is said or loaded and the stream is as ever; a bus that can't
// be reached, or one that hangs up, is told in one line and the run goes on. A session bus
// found as XDG_RUNTIME_DIR's socket is used as sd-bus finds it.
TEST_F(Mpris, NoBusOrADeadOneChangesNothing) {
  const std::string looks =
      "until_count 'data ' 3; grep -c libsystemd /proc/$tf/maps >>\"$CTL\"; listed >>\"$CTL\"";
  struct {
    const char* what;
    std::vector<std::string> env;
    bool with_bus;
    std::string client;
    std::string err;
    std::vector<std::string> answers;  // libsystemd's mappings, the players listed
  } cases[] = {
      {"no bus", {}, false, looks, "", {"0", "0"}},
      {"a runtime folder without a bus",
       {"XDG_RUNTIME_DIR=/nonexistent"},
       false,
       looks,
       "",
       {"0", "0"}},
      {"-m0", {}, true, looks, "", {"0", "0"}},
      {"the runtime folder's bus",
       {"XDG_RUNTIME_DIR=" + at("")},
       false,
       "until_listed; " + looks,
       "",
       {"*", "1"}},
      {"a bus not there",
       {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus"},
       false,
       "until_count 'data ' 3",
       "The session bus can't be reached (No such file or directory): no MPRIS player for this "
       "run.\n",
       {}},
      {"a bus that hangs up",
       {},
       true,
       "until_listed; kill $DAEMON",
       "The session bus hung up (Connection reset by peer): no MPRIS player for this run.\n",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    forget_last_run();
    std::filesystem::remove(at("ctl.log"));
    std::vector<std::string> args = {at("v1.mp3")};
    if (std::string(c.what) == "-m0")
      args.insert(args.begin(), "-m0");
    run_result r = play_with_client(args, c.client, {}, c.env, c.with_bus);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(c.err, r.err);
    EXPECT_TRUE(v1.bytes == received(1));
    auto got = answers();
    ASSERT_EQ(c.answers.size(), got.size());
    for (size_t i = 0; i < got.size(); ++i) {
      if (c.answers[i] == "*")
        EXPECT_NE("0", got[i]) << "libsystemd is loaded";
      else
        EXPECT_EQ(c.answers[i], got[i]);
    }
  }
}

// A bus whose policy keeps the player's names from the run: one line, and the run goes on.
TEST_F(Mpris, ABusThatRefusesTheNameIsOneLine) {
  write_file(at("refusing.conf"),
             "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
             "<busconfig><type>session</type><listen>unix:path=" +
                 at("refusing") +
                 "</listen><auth>EXTERNAL</auth>\n"
                 "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                 "<allow eavesdrop=\"true\"/><allow own=\"*\"/>"
                 "<deny own_prefix=\"org.mpris.MediaPlayer2.trackfeed\"/></policy></busconfig>\n");
  side_process refusing;
  ASSERT_TRUE(start_side_process(&refusing,
                                 {"/usr/bin/dbus-daemon", "--config-file=" + at("refusing.conf"),
                                  "--nofork", "--print-address"},
                                 {}, "", SIDE_LIMIT_S, at("refusing.log")))
      << "the refusing D-Bus daemon did not start";
  // The client watches the bus's errors from before the run starts, and waits for the refusal.
  run_result r = play_with_client(
      {at("v1.mp3")}, "until grep -q '^error' \"$SIGNALS\"; do sleep 0.01; done; listed >>\"$CTL\"",
      {}, {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + at("refusing")}, false,
      "env -u LD_PRELOAD dbus-monitor --session \"type='error'\" >\"$SIGNALS\" 2>&1 &\n"
      "until grep -q member=NameLost \"$SIGNALS\"; do sleep 0.01; done");
  stop_side_process(&refusing);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(0u, r.err.rfind("The session bus refused the player's name (", 0)) << r.err;
  EXPECT_EQ(1u, count_of(r.err, "\n")) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("): no MPRIS player for this run.\n")) << r.err;
  EXPECT_EQ((std::vector<std::string>{"0"}), answers());
  EXPECT_TRUE(v1.bytes == received(1));
}

// A client flooding the player with Position reads is answered, and the stream goes on whole.
TEST_F(Mpris, AFloodOfPositionReadsLeavesTheStreamWhole) {
  run_result r =
      play_with_client({at("long.mp3")},
                       "until_listed; for round in 1 2 3 4 5; do for i in $(seq 20); do\n"
                       "  env -u LD_PRELOAD dbus-send --session --print-reply=literal "
                       "--dest=org.mpris.MediaPlayer2.trackfeed /org/mpris/MediaPlayer2 "
                       "org.freedesktop.DBus.Properties.Get string:org.mpris.MediaPlayer2.Player "
                       "string:Position >>\"$CTL\" 2>&1 &\n"
                       "done; wait $(jobs -p | grep -v \"^$tf$\"); done");
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_TRUE(long_one.bytes == received(1));
  auto got = answers();
  EXPECT_EQ(100u, got.size());
  for (const auto& line : got)
    EXPECT_NE(std::string::npos, line.find("int64 ")) << line;
}

}  // namespace
