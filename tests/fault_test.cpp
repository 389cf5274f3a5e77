// SPDX-License-Identifier: GPL-2.0-or-later
// Faults from the player and from the inputs: whatever happens, trackfeed reports it clearly,
// ends with the right status, loses no byte it could have sent and never spins.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

const std::string BLANK_LINE = "\r" + std::string(78, ' ') + "\r";
const size_t PAYLOAD = 671;  // MP3 bytes per data packet at the transport's MTU of 672
// A run that waits about 2 s uses a small fraction of that in CPU time unless it spins.
const double SPIN_CPU_S = 0.5;

class Faults : public EndToEnd {
 protected:
  void SetUp() override {
    EndToEnd::SetUp();
    signal(SIGPIPE, SIG_IGN);  // a FIFO's writer may outlive its reader
  }

  // Runs `action` on another thread once the player has logged a line starting with `prefix`.
  // `done` tells whether it ran; the thread gives up after 15 s.
  std::thread when_logged(const std::string& prefix, std::function<void()> action,
                          std::atomic<bool>& done) {
    done = false;
    return std::thread([this, prefix, action, &done] {
      for (auto deadline = steady::now() + 15s; steady::now() < deadline;) {
        if (!player_log(prefix).empty()) {
          action();
          done = true;
          return;
        }
        std::this_thread::sleep_for(10ms);
      }
    });
  }

  // The status line as it was last drawn, without its carriage return.
  static std::string last_status_line(const std::string& out) {
    size_t start = out.rfind("  [");
    if (start == std::string::npos)
      return "";
    size_t cr = out.find('\r', start);
    return out.substr(start, cr == std::string::npos ? std::string::npos : cr - start);
  }

  // The volume commands the player received, as left and right attenuation.
  std::vector<std::pair<int, int>> volume_commands() const {
    std::vector<std::pair<int, int>> commands;
    for (const auto& line : player_log("volume ")) {
      int left = -1, right = -1;
      sscanf(line.c_str(), "volume %d %d", &left, &right);
      commands.emplace_back(left, right);
    }
    return commands;
  }
};

void expect_one_loss_line(const run_result& r) {
  EXPECT_EQ(255, r.status);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(0u, r.err.rfind("Connection to the player lost: ", 0)) << r.err;
  EXPECT_EQ(1u, count_of(r.err, "\n")) << r.err;
  EXPECT_EQ(std::string::npos, r.out.find("Unexpected firware reply!")) << r.out;
}

TEST_F(Faults, PlayerClosingTheLinkIsOneLineAndExit255WithoutSpinning) {
  write_file(at("a.mp3"), noise(PAYLOAD * 60));
  write_file(at("b.mp3"), noise(PAYLOAD * 60, 2));
  write_file(at("list.m3u"), "a.mp3\nb.mp3\na.mp3\n");
  std::string input = noise(PAYLOAD * 4, 3);
  // The player stops reading for a while, then closes.
  auto pause_then_close = [](const std::string& when, int ms = 2000) {
    return std::vector<std::string>{"--at", when + "=pause:" + std::to_string(ms), "--at",
                                    when + "=close"};
  };
  struct {
    const char* when;
    std::vector<std::string> args;
    std::vector<std::string> sim;
    // Of `input`, fed by a producer that pauses 2 s after two packets, while the player
    // closes the link.
    size_t input_size;
    std::string announced;
    std::string received;  // by the player in the first track
  } cases[] = {
      {"before the firmware reply",
       {at("a.mp3"), at("b.mp3")},
       pause_then_close("firmware"),
       0,
       "",
       ""},
      {"right after the firmware reply",
       {at("a.mp3"), at("b.mp3")},
       pause_then_close("reply"),
       0,
       "Playing " + at("a.mp3") + " ...\n",
       ""},
      {"after three data packets",
       {at("a.mp3"), at("b.mp3")},
       pause_then_close("data:3"),
       0,
       "Playing " + at("a.mp3") + " ...\n",
       noise(PAYLOAD * 60).substr(0, PAYLOAD * 3)},
      {"while standard input is slow, which then writes more",
       {"-", at("b.mp3")},
       pause_then_close("data:2", 1000),
       input.size(),
       "",
       input.substr(0, PAYLOAD * 2)},
      {"while standard input is slow, which then ends",
       {"-", at("b.mp3")},
       pause_then_close("data:2", 1000),
       PAYLOAD * 2,
       "",
       input.substr(0, PAYLOAD * 2)},
      {"while standard input, the last argument, is slow and then ends",
       {"-"},
       pause_then_close("data:2", 1000),
       PAYLOAD * 2,
       "",
       input.substr(0, PAYLOAD * 2)},
      {"between two tracks of a playlist",
       {at("list.m3u"), at("b.mp3")},
       pause_then_close("track:1:data:60"),
       0,
       "  Playing " + at("a.mp3") + " ...\n  Playing " + at("b.mp3") + " ...\n",
       noise(PAYLOAD * 60)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    forget_last_run();
    run_options options;
    options.input = input.substr(0, c.input_size);
    if (c.input_size > 0) {
      options.input_pause_at = PAYLOAD * 2;
      options.input_pause_ms = 2000;
    }
    auto start = steady::now();
    run_result r = play(c.args, c.sim, options);
    std::chrono::duration<double> wall = steady::now() - start;
    expect_one_loss_line(r);
    EXPECT_EQ(std::string::npos, r.err.find("Unable to connect"));
    std::string announced;
    for (auto line : split_lines(r.out)) {
      line.erase(0, line.rfind('\r') + 1);  // after the status line
      if (line.find("Playing ") != std::string::npos)
        announced += line + "\n";
    }
    EXPECT_EQ(c.announced, announced);
    if (!c.announced.empty()) {  // the track that found the loss blanked its status line
      EXPECT_EQ(BLANK_LINE, r.out.substr(r.out.size() - BLANK_LINE.size()));
    }
    EXPECT_EQ(c.received, received(1));
    EXPECT_EQ("", received(2));
    EXPECT_LT(r.cpu_s, SPIN_CPU_S) << "over " << wall.count() << " s";
    RecordProperty(std::string("cpu_ms ") + c.when, static_cast<int>(r.cpu_s * 1000));
    RecordProperty(std::string("wall_ms ") + c.when, static_cast<int>(wall.count() * 1000));
  }
}

TEST_F(Faults, PlayerStoppingForTwoSecondsGetsEveryByteOnce) {
  std::string file = noise(PAYLOAD * 60 + 77);
  write_file(at("a.mp3"), file);
  run_result r = play({at("a.mp3")}, {"--at", "data:5=pause:2000"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("", r.err);
  EXPECT_EQ(1u, player_log("pause 2000").size());
  EXPECT_EQ(1u, player_log("resume").size());
  EXPECT_EQ(file, received(1));
  EXPECT_EQ(61u, player_log("data ").size());
  EXPECT_LT(r.cpu_s, SPIN_CPU_S);
  RecordProperty("cpu_ms", static_cast<int>(r.cpu_s * 1000));
}

// Standard input that keeps trackfeed waiting for bytes: the player's keys are taken at once,
// and packets still go out as full as the link's MTU allows.
TEST_F(Faults, InputThatStallsLeavesThePlayerInCharge) {
  std::string input = noise(PAYLOAD * 6 + 100, 4);
  write_file(at("b.mp3"), noise(1000, 5));
  struct {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> sim;
    run_options options;
    std::string received;       // in the first track
    size_t data_before_volume;  // data packets before the key's volume command, if any
  } cases[] = {
      {"a skip while the producer stalls",
       {"-", at("b.mp3")},
       {"--at", "data:2=report:0x02"},
       {.input = input, .input_pause_at = PAYLOAD * 2, .input_pause_ms = 3000},
       input.substr(0, PAYLOAD * 2),
       0},
      {"a volume key while the producer stalls",
       {"-", at("b.mp3")},
       {"--at", "data:2=report:0x01"},
       {.input = input, .input_pause_at = PAYLOAD * 2, .input_pause_ms = 1500},
       input,
       2},
      {"a producer that trickles 97 bytes at a time",
       {"-", at("b.mp3")},
       {},
       {.input = input, .input_chunk = 97, .input_chunk_ms = 1},
       input,
       0},
      {"standard input left non-blocking",
       {"-", at("b.mp3")},
       {},
       {.input = input,
        .input_pause_at = PAYLOAD * 2,
        .input_pause_ms = 500,
        .nonblocking_stdin = true},
       input,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    forget_last_run();
    run_result r = play(c.args, c.sim, c.options);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(c.received, received(1));
    EXPECT_EQ(noise(1000, 5), received(2));
    // Every packet of the first track full but its last.
    std::vector<std::string> log = player_log();
    auto is_reset = [](const std::string& l) { return l.rfind("reset", 0) == 0; };
    auto first_track = std::find_if(log.begin(), log.end(), is_reset);
    auto second_track = std::find_if(first_track + 1, log.end(), is_reset);
    std::vector<std::string> packets;
    std::copy_if(first_track, second_track, std::back_inserter(packets),
                 [](const std::string& l) { return l.rfind("data ", 0) == 0; });
    ASSERT_FALSE(packets.empty());
    for (size_t i = 0; i + 1 < packets.size(); ++i)
      EXPECT_EQ("data " + std::to_string(PAYLOAD), packets[i]) << i;
    if (c.data_before_volume > 0) {
      auto key = std::find_if(log.begin(), log.end(),
                              [](const std::string& l) { return l.rfind("volume 0 0", 0) == 0; });
      EXPECT_EQ(c.data_before_volume, std::count_if(log.begin(), key, [](const std::string& l) {
                  return l.rfind("data ", 0) == 0;
                }));
    }
  }
}

// A FIFO named as a track is opened without waiting for a writer, and waited on as a stalled
// input: a skip from the player ends the track and the next argument plays; the player hanging
// up ends the run at once. No writer ever comes.
TEST_F(Faults, FifoWithoutAWriterLeavesThePlayerInCharge) {
  ASSERT_EQ(0, mkfifo(at("fifo.mp3").c_str(), 0600));
  write_file(at("b.mp3"), noise(1000, 5));
  struct {
    const char* what;
    std::string action;
    int status;
    std::string err;
    size_t tracks;
  } cases[] = {
      {"a skip", "reset:1=report:0x02", 0, "", 2},
      // The close may meet the track's volume command (EPIPE) or the wait (ECONNRESET).
      {"the player hanging up", "reset:1=close", 255, "Connection to the player lost: ", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    forget_last_run();
    run_result r = play({at("fifo.mp3"), at("b.mp3")}, {"--at", c.action});
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(0u, r.err.rfind(c.err, 0)) << r.err;
    EXPECT_EQ(c.err.empty() ? 0u : 1u, count_of(r.err, "\n")) << r.err;
    EXPECT_EQ(c.tracks, player_log("reset").size());
    EXPECT_EQ("", received(1));
    EXPECT_EQ(c.tracks == 2 ? noise(1000, 5) : "", received(2));
  }
}

// Control messages that the link refuses with EAGAIN, though poll finds it writable, are sent
// again after a pause, not in a tight loop; a stop signal still ends the run meanwhile.
TEST_F(Faults, RefusedControlMessagesNeverSpin) {
  write_file(at("a.mp3"), noise(2000, 6));
  run_options options;
  options.env = {"L2SIM_FAIL=send:11"};
  // The firmware request is refused for 2 s, then the run is stopped.
  options.actions = {{"", "trackfeed - V", 1, "", SIGTERM, false, 2000}};
  run_result r = play({at("a.mp3")}, {}, options);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(128 + SIGTERM, r.status);
  EXPECT_LT(r.cpu_s, SPIN_CPU_S) << "refused sends are retried in a tight loop";
  EXPECT_EQ(std::vector<std::string>{}, player_log("firmware"));
}

// An empty message from the player is no message: the link is alive and the track plays on.
TEST_F(Faults, EmptyMessageMidTrackIsIgnored) {
  std::string file = noise(PAYLOAD * 20);
  write_file(at("a.mp3"), file);
  run_result r = play({at("a.mp3")}, {"--at", "data:3=send:", "--at", "data:4=send:05"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("", r.err);
  EXPECT_EQ(file, received(1));
  EXPECT_NE(std::string::npos, r.out.find("Unknown command 5 from Orvina!\n"));  // read on
}

// Ten thousand reports with random flags, skip left out so that the file plays to its end; a
// message of type 5 behind them shows that all were read before the file ended.
TEST_F(Faults, FloodOfReportsKeepsVolumesInRangeAndTheFileWhole) {
  std::string file = noise(PAYLOAD * 6000);
  run_options options;
  options.timeout_s = 60;
  // The last packets' bytes come only once the message behind the flood is shown, so the
  // stream can't end before the player's reports are all read.
  options.input = file;
  options.input_pause_at = file.size() - PAYLOAD * 10;
  options.input_resume_on = "Unknown command 5 from Orvina!\n";
  run_result r = play(
      {"-"}, {"--timeout", "60", "--at", "data:1=flood:10000:7:0xfd", "--at", "data:1=send:05"},
      options);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("", r.err);
  ASSERT_EQ(1u, count_of(r.out, "Unknown command 5 from Orvina!\n"))
      << "the file ended before the player's reports were all read";
  EXPECT_EQ(file, received(1));

  std::vector<int> flags;
  for (const auto& line : player_log("sent 04"))
    flags.push_back(std::stoi(line.substr(7), nullptr, 16));
  ASSERT_EQ(10000u, flags.size());
  // Each volume bit gets one command, down before up, each channel kept within 0..100.
  std::vector<std::pair<int, int>> expected = {{10, 10}};
  int left = 90, right = 90;
  auto step = [&](int by) {
    right = std::clamp(right + by, 0, 100);
    left = std::clamp(left + by, 0, 100);
    expected.emplace_back(100 - left, 100 - right);
  };
  for (int f : flags) {
    EXPECT_EQ(0, f & 0x02);
    if (f & 0x04)
      step(-10);
    if (f & 0x01)
      step(10);
  }
  auto commands = volume_commands();
  for (const auto& [l, rt] : commands) {
    EXPECT_TRUE(l >= 0 && l <= 100 && rt >= 0 && rt <= 100) << l << " " << rt;
  }
  EXPECT_EQ(expected.size(), commands.size());
  auto differ = std::mismatch(expected.begin(), expected.end(), commands.begin(), commands.end());
  EXPECT_TRUE(expected == commands)
      << "first difference at command " << differ.first - expected.begin();
  RecordProperty("volume_commands", static_cast<int>(commands.size()));
}

// Every message type but a report is shown and ignored, whatever follows its type byte; a
// report without a flags byte is ignored; a message longer than the link's MTU arrives cut to
// it, and a long report still acts on its flags byte.
TEST_F(Faults, MessagesOtherThanReportsAndOddLengthsAreShownOrIgnored) {
  std::string file = noise(PAYLOAD * 1500);
  write_file(at("a.mp3"), file);
  std::vector<std::string> sim = {"--at", "data:1=report:0x08"};
  std::string expected_out;
  for (int type = 0; type < 256; ++type) {
    if (type == 0x04)
      continue;
    char hex[8];
    snprintf(hex, sizeof hex, "%02x07", type);  // flags that would skip a report
    sim.insert(sim.end(), {"--at", std::string("data:1=send:") + hex});
    expected_out +=
        "Unknown command " + std::to_string(static_cast<int8_t>(type)) + " from Orvina!\n";
  }
  // Past the MTU of 672 bytes, where the message is cut, follow volume down and skip.
  auto long_message = [](const std::string& head) {
    std::string hex = head + std::string(2 * 672 - head.size(), '0') + "0406";
    return hex + std::string(2 * 2000, 'f');
  };
  sim.insert(sim.end(), {"--at", "data:1=send:" + long_message("07"), "--at",
                         "data:1=send:" + long_message("0409"), "--at", "data:1=send:04", "--at",
                         "data:1=send:04"});
  expected_out += "Unknown command 7 from Orvina!\n";
  run_result r = play({at("a.mp3")}, sim);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("", r.err);
  std::string shown;
  for (auto line : split_lines(r.out)) {
    line.erase(0, line.rfind('\r') + 1);
    if (line.rfind("Unknown command", 0) == 0)
      shown += line + "\n";
  }
  EXPECT_EQ(expected_out, shown);
  const std::vector<std::pair<int, int>> commands = {{10, 10}, {0, 0}};
  EXPECT_EQ(commands, volume_commands());
  EXPECT_EQ(file, received(1));  // nothing skipped it
  // The one-byte reports after the long one left its battery flag alone.
  EXPECT_NE(std::string::npos, last_status_line(r.out).find(" <BATT LOW>")) << r.out;
}

// Inputs that can't be streamed are reported and the run goes on, except a pipe named by its
// path, which can't be positioned at its tag and ends the run.
TEST_F(Faults, InputsOfEveryKind) {
  std::filesystem::create_directories(at("dir"));
  std::string tag_only = id3v1_block("Only a tag", "Nobody", "", "2026", "", 255);
  write_file(at("tag.mp3"), tag_only);
  write_file(at("after.mp3"), noise(1000, 9));
  ASSERT_EQ(0, mkfifo(at("fifo.mp3").c_str(), 0600));
  struct {
    const char* what;
    std::string arg;
    bool no_stdin;
    int status;
    std::string err;
    std::string out;  // a part of standard output, which no other row shows
    std::string received;
  } cases[] = {
      {"a directory", at("dir"), false, 0,
       "Error opening file \"" + at("dir") + "\": Is a directory\n",
       "Playing " + at("dir") + " ...\n" + BLANK_LINE + "Playing " + at("after.mp3"), ""},
      {"a missing file", at("missing.mp3"), false, 0,
       "Error opening file \"" + at("missing.mp3") + "\": No such file or directory\n",
       "Playing " + at("missing.mp3") + " ...\n" + BLANK_LINE + "Playing " + at("after.mp3"), ""},
      {"standard input closed before the run", "-", true, 0,
       "Error reading file \"-\": Bad file descriptor\n",
       "\"\n" + BLANK_LINE + "Playing " + at("after.mp3"), ""},
      {"a file of 128 bytes", at("tag.mp3"), false, 0, "",
       "Title  : Only a tag                      Artist: Nobody\n"
       "Album  :                                 Year  : 2026\n"
       "Comment:                                 Genre : Unknown\n\n  [" +
           std::string(40, '#') + "]",
       tag_only},
      {"a FIFO", at("fifo.mp3"), false, 1, "", "Couldn't jump/read in file\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    forget_last_run();
    // Opening a FIFO waits for a writer.
    std::thread writer([&] {
      if (c.arg != at("fifo.mp3"))
        return;
      int fd = -1;
      for (auto deadline = steady::now() + 15s; fd < 0 && steady::now() < deadline;) {
        fd = open(at("fifo.mp3").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        std::this_thread::sleep_for(10ms);
      }
      if (fd >= 0)
        close(fd);
    });
    run_options options;
    options.no_stdin = c.no_stdin;
    run_result r = play({c.arg, at("after.mp3")}, {}, options);
    writer.join();
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(c.err, r.err);
    EXPECT_NE(std::string::npos, r.out.find(c.out)) << r.out;
    EXPECT_EQ(c.received, received(1));
    EXPECT_EQ(c.status == 0 ? noise(1000, 9) : "", received(2));
    EXPECT_EQ(c.status == 0 ? 2u : 1u, player_log("reset").size());
  }
}

// The file changes while the player has stopped reading: the stream follows the file as it
// now is, and the status line stays within its bar.
TEST_F(Faults, FileChangingWhileItStreams) {
  std::string file = noise(PAYLOAD * 200);
  std::string more = noise(PAYLOAD * 50 + 3, 2);
  struct {
    const char* what;
    std::function<void()> change;
    std::string received;
    size_t filled;  // '#' in the last status line
  } cases[] = {
      {"shrinks to half", [&] { ASSERT_EQ(0, truncate(at("a.mp3").c_str(), file.size() / 2)); },
       file.substr(0, file.size() / 2), 20},
      {"grows by a quarter",
       [&] { std::ofstream(at("a.mp3"), std::ios::binary | std::ios::app) << more; }, file + more,
       40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    forget_last_run();
    write_file(at("a.mp3"), file);
    std::atomic<bool> changed;
    std::thread changer = when_logged("pause", c.change, changed);
    run_result r = play({at("a.mp3")}, {"--at", "data:3=pause:2000"});
    changer.join();
    EXPECT_TRUE(changed);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(c.received, received(1));
    std::string line = last_status_line(r.out);
    EXPECT_EQ("  [" + std::string(c.filled, '#') + std::string(40 - c.filled, '-') + "] ",
              line.substr(0, 45));
  }
}

// A sparse file of 3 GiB, its size beyond 32 bits: some packets, then a skip. The last status
// line shows the share sent, with sane numbers: nothing filled after a few packets, one '#' of
// 40 (3 percent) after some 100 MB in packets of 16 kB.
TEST_F(Faults, HugeSparseFileShowsItsProgress) {
  int fd = open(at("huge.mp3").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(0, ftruncate(fd, 3LL << 30));
  close(fd);
  write_file(at("after.mp3"), noise(1000));
  struct {
    int mtu;
    int packets;  // before the skip
    size_t filled;
  } cases[] = {{672, 5, 0}, {16000, 6500, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mtu);
    forget_last_run();
    run_options options;
    options.env = {"L2SIM_OMTU=" + std::to_string(c.mtu)};
    run_result r = play({at("huge.mp3"), at("after.mp3")},
                        {"--imtu", std::to_string(c.mtu), "--at",
                         "track:1:data:" + std::to_string(c.packets) + "=report:0x02"},
                        options);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    EXPECT_NE(std::string::npos, r.out.find(" ...\nNo ID3 tag\n  ["));
    std::string got = received(1);
    EXPECT_GE(got.size(), static_cast<size_t>(c.mtu - 1) * c.packets);
    EXPECT_EQ(std::string::npos, got.find_first_not_of('\0'));
    EXPECT_EQ(noise(1000), received(2));
    // The last line drawn for the huge file, before the next one's announcement.
    std::string line = last_status_line(r.out.substr(0, r.out.find("Playing " + at("after.mp3"))));
    std::string bar = std::string(c.filled, '#') + std::string(40 - c.filled, '-');
    EXPECT_TRUE(
        std::regex_match(line, std::regex("  \\[" + bar + R"(\] \d+:\d\d, \d+ kbit/s {15})")))
        << line;
  }
}

}  // namespace
