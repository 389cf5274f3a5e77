// SPDX-License-Identifier: GPL-2.0-or-later
// Streaming tracks: commands, data packets, standard input, the player's reports, failures.

#include <algorithm>
#include <limits>

#include "harness.h"

namespace {

const std::string BLANK_LINE = "\r" + std::string(78, ' ') + "\r";

class Stream : public EndToEnd {
 protected:
  // The payload sizes of the data packets of track `k`, from the player's log.
  std::vector<int> packets(int k) const {
    std::vector<int> sizes;
    int track = 0;
    for (const auto& line : player_log()) {
      if (line.rfind("reset", 0) == 0)
        ++track;
      else if (track == k && line.rfind("data ", 0) == 0)
        sizes.push_back(std::stoi(line.substr(5)));
    }
    return sizes;
  }
};

TEST_F(Stream, PacketsCarryMtuMinusOneBytesAndTheRest) {
  struct {
    int mtu;
    size_t size;
    std::vector<int> sizes;
  } cases[] = {
      {672, 671 * 3 + 100, {671, 671, 671, 100}},
      {672, 671 * 2, {671, 671}},  // no empty packet at the end
      {1021, 1020 + 1, {1020, 1}},
      {2, 130, std::vector<int>(130, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mtu);
    std::string file = noise(c.size, static_cast<unsigned>(c.size));
    write_file(at("a.mp3"), file);
    run_options options;
    options.env = {"L2SIM_OMTU=" + std::to_string(c.mtu)};
    run_result r = play({at("a.mp3")}, {"--imtu", "2048"}, options);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(c.sizes, packets(1));
    EXPECT_EQ(file, received(1));
  }
}

TEST_F(Stream, EveryTrackStartsWithResetAndVolume) {
  write_file(at("a.mp3"), noise(300));
  run_result r =
      play({"-rhard", "-v80,75", at("a.mp3"), "-rsoft", "-v100,0", at("missing.mp3"), at("a.mp3")});
  EXPECT_EQ(0, r.status);
  auto log = player_log();
  std::vector<std::string> commands;
  for (const auto& line : log)
    if (line.rfind("reset", 0) == 0 || line.rfind("volume", 0) == 0 || line == "firmware")
      commands.push_back(line);
  EXPECT_EQ(std::vector<std::string>({"firmware", "reset 1", "volume 20 25", "reset 0",
                                      "volume 0 100", "reset 0", "volume 0 100"}),
            commands);
  EXPECT_EQ("Error opening file \"" + at("missing.mp3") + "\": No such file or directory\n", r.err);
  EXPECT_TRUE(packets(2).empty());
  // The failed open still blanks the status line, right after its announcement.
  EXPECT_NE(std::string::npos,
            r.out.find("Playing " + at("missing.mp3") + " ...\n" + BLANK_LINE + "Playing "));
}

TEST_F(Stream, StandardInputHasNoTagAndNoStatusLine) {
  std::string input = noise(5000);
  run_options options;
  options.input = input;
  run_result r = play({"-", "-"}, {}, options);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(input, received(1));
  EXPECT_EQ(std::string::npos, r.out.find("Playing"));
  EXPECT_EQ(std::string::npos, r.out.find("["));
  EXPECT_EQ(std::string::npos, r.out.find("ID3"));
  EXPECT_EQ(2u, count_of(r.out, BLANK_LINE));
  // Standard input is used up by the first "-": the second can't read it.
  EXPECT_EQ("Error reading file \"-\": Bad file descriptor\n", r.err);
  EXPECT_TRUE(packets(2).empty());
  EXPECT_EQ(2u, player_log("volume").size());
}

TEST_F(Stream, StandardInputClosedBeforeTheRun) {
  write_file(at("a.mp3"), noise(300));
  run_options options;
  options.no_stdin = true;
  run_result r = play({"-", at("a.mp3")}, {}, options);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("Error reading file \"-\": Bad file descriptor\n", r.err);
  EXPECT_TRUE(packets(1).empty());
  EXPECT_EQ(noise(300), received(2));
}

TEST_F(Stream, DirectoryIsAnOpenErrorAndTheRunGoesOn) {
  write_file(at("a.mp3"), noise(300));
  run_result r = play({at(""), at("a.mp3")});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("Error opening file \"" + at("") + "\": Is a directory\n", r.err);
  EXPECT_EQ(noise(300), received(2));
}

TEST_F(Stream, VolumeKeysSendVolumeCommandsThatLastIntoTheNextTrack) {
  write_file(at("a.mp3"), noise(671 * 20));
  run_result r = play({at("a.mp3"), at("a.mp3")},
                      {"--rate", "300000", "--at", "track:1:data:2=report:0x01", "--at",
                       "track:1:data:4=report:0x05", "--at", "track:1:data:6=report:0x04", "--at",
                       "track:2:data:1=report:0x04"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(std::vector<std::string>({"volume 10 10", "volume 0 0", "volume 10 10", "volume 0 0",
                                      "volume 10 10", "volume 10 10", "volume 20 20"}),
            player_log("volume"));
  EXPECT_EQ(noise(671 * 20), received(1));
  EXPECT_EQ(noise(671 * 20), received(2));
}

TEST_F(Stream, SkipEndsTheTrackAndTheNextOnePlays) {
  write_file(at("long.mp3"), noise(671 * 200));
  write_file(at("b.mp3"), noise(500, 2));
  run_result r = play({at("long.mp3"), at("b.mp3")},
                      {"--at", "track:1:data:3=report:0x06", "--rate", "100000"});
  EXPECT_EQ(0, r.status);
  std::string got = received(1);
  EXPECT_LT(got.size(), 671u * 200);
  EXPECT_EQ(noise(671 * 200).substr(0, got.size()), got);  // a clean prefix
  EXPECT_EQ(noise(500, 2), received(2));
  EXPECT_EQ(std::vector<std::string>({"volume 10 10", "volume 20 20", "volume 20 20"}),
            player_log("volume"));
}

TEST_F(Stream, OtherMessagesAreReportedOrIgnored) {
  write_file(at("a.mp3"), noise(671 * 30));
  run_result r =
      play({at("a.mp3")}, {"--at", "data:1=send:ff", "--at", "data:2=send:0300", "--at",
                           "data:3=send:04", "--at", "data:4=send:80", "--rate", "300000"});
  EXPECT_EQ(0, r.status);
  EXPECT_NE(std::string::npos, r.out.find("Unknown command -1 from Orvina!\n"));
  EXPECT_NE(std::string::npos, r.out.find("Unknown command 3 from Orvina!\n"));
  EXPECT_NE(std::string::npos, r.out.find("Unknown command -128 from Orvina!\n"));
  EXPECT_EQ(3u, count_of(r.out, "Unknown command"));  // a one-byte report is no command
  EXPECT_EQ(1u, player_log("volume").size());
  EXPECT_EQ(noise(671 * 30), received(1));
}

// Standard output is written as its lines end, so a log of both streams tells what came first.
TEST_F(Stream, OneLogOfBothStreamsKeepsTheOrderOfEvents) {
  write_file(at("a.mp3"), noise(1000));
  run_options options;
  options.merged_output = true;
  run_result r = play({at("missing.mp3"), at("a.mp3")}, {}, options);
  EXPECT_EQ(0, r.status);
  size_t announced = r.out.find("Playing " + at("missing.mp3") + " ...\n");
  size_t error = r.out.find("Error opening file \"" + at("missing.mp3"));
  size_t next = r.out.find("Playing " + at("a.mp3"));
  EXPECT_EQ(0u, r.out.find("trackfeed - V"));
  EXPECT_LT(announced, error) << r.out;
  EXPECT_LT(error, next) << r.out;
  EXPECT_NE(std::string::npos, next);
}

// The queue in front of the player is sized for the controller that carries the link: the
// transport starts as deep as the kernel's L2CAP socket (212992 bytes), where the command that
// answers a volume key would wait behind some 80 packets of 672 bytes; sized, it waits behind
// two at most. Where the controller cuts packets into ACL fragments (L2SIM_ACL_MTU), each is
// charged on its own, and a packet that costs more than the buffer allows waits for good: the
// packets then get as long as the largest buffer holds, all alike. A refused request leaves
// the queue deep, and a controller that charges more than it reports shortens the packets
// as the sends show it.
TEST_F(Stream, KeysAreAnsweredTwoPacketsBehindOnAnyController) {
  const size_t any = std::numeric_limits<size_t>::max();
  struct {
    int mtu;
    std::vector<std::string> env;
    int packets;         // full MTUs in the file; the player takes 1 MB/s
    int report_at;       // the volume key is pressed after this data packet
    int packet;          // data bytes of every packet but the last
    size_t least_ahead;  // data packets that reach the player between the report and the command
    size_t most_ahead;
  } cases[] = {
      {672, {}, 300, 20, 671, 0, 2},
      {1021, {}, 300, 20, 1020, 0, 2},
      {65535, {"L2SIM_ACL_MTU=65535"}, 12, 2, 65534, 0, 2},
      {672, {"L2SIM_ACL_MTU=27"}, 60, 20, 671, 0, 2},
      {1021, {"L2SIM_ACL_MTU=27"}, 40, 20, 1020, 0, 2},
      {65535, {"L2SIM_ACL_MTU=192"}, 4, 10, 21299, 0, 2},
      {65535, {"L2SIM_ACL_MTU=27"}, 2, 10, 4963, 0, 2},
      {672, {"L2SIM_FAIL=setsockopt:105"}, 300, 20, 671, 40, any},
      {672, {"L2SIM_ACL_MTU=27", "L2SIM_DEVINFO_ACL_MTU=1021"}, 30, 20, 83, 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mtu << " " << testing::PrintToString(c.env));
    std::string file = noise(static_cast<size_t>(c.mtu - 1) * c.packets + 7, c.mtu);
    write_file(at("a.mp3"), file);
    run_options options;
    options.env = c.env;
    options.env.push_back("L2SIM_OMTU=" + std::to_string(c.mtu));
    run_result r = play({at("a.mp3")},
                        {"--imtu", std::to_string(c.mtu), "--rate", "1000000", "--at",
                         "data:" + std::to_string(c.report_at) + "=report:0x01"},
                        options);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(std::string::npos, r.out.find("Can't")) << r.out;
    EXPECT_TRUE(file == received(1)) << received(1).size() << " of " << file.size() << " bytes";
    std::vector<int> sizes = packets(1);
    ASSERT_FALSE(sizes.empty());
    sizes.pop_back();
    EXPECT_EQ(std::vector<int>(sizes.size(), c.packet), sizes);
    size_t ahead = 0;
    bool reported = false, answered = false;
    for (const auto& line : player_log()) {
      if (line == "sent 0401")
        reported = true;
      else if (reported && line == "volume 0 0")
        answered = true;
      else if (reported && !answered && line.rfind("data ", 0) == 0)
        ++ahead;
    }
    EXPECT_TRUE(answered);
    EXPECT_GE(ahead, c.least_ahead);
    EXPECT_LE(ahead, c.most_ahead);
  }
}

// The packet and the message buffers hold the link's MTU, wherever the system keeps them: a
// stack of 128 KiB (ulimit -s 128) plays a file at the largest MTU.
TEST_F(Stream, LargestMtuPlaysOnASmallStack) {
  std::string file = noise(65534 * 3 + 5);
  write_file(at("a.mp3"), file);
  run_options options;
  options.env = {"L2SIM_OMTU=65535"};
  options.stack_kb = 128;
  run_result r = play({at("a.mp3")}, {"--imtu", "65535"}, options);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_TRUE(file == received(1)) << received(1).size() << " of " << file.size() << " bytes";
}

}  // namespace
