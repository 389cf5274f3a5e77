// SPDX-License-Identifier: GPL-2.0-or-later

#include "stream/stream_track.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/playback.h"
#include "console/test_console.h"

namespace {

using message = std::vector<uint8_t>;

// A track streamed over a socket pair to a player thread that answers from a script:
// after the data packet numbered in `replies`, it sends that message.
class StreamTrack : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends_));
    // Like a radio link, the pair holds only a few packets ahead of the player.
    int small = 4096;
    setsockopt(ends_[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    playback = playback_state();
    // Of this process alone: ctest runs tests, and other builds, side by side.
    path_ = testing::TempDir() + "stream_track_test-" + std::to_string(getpid()) + ".mp3";
  }
  void TearDown() override {
    close(ends_[0]);
    std::remove(path_.c_str());
  }

  void write_track(size_t size) {
    content_.clear();
    for (size_t i = 0; i < size; ++i)
      content_.push_back(static_cast<char>(i * 7 + i / 251));
    std::ofstream(path_, std::ios::binary) << content_;
  }

  // Runs stream_track against the player, which ends once the host's side is shut down.
  int play(int mtu, std::vector<std::pair<int, message>> replies) {
    std::thread player([&] {
      int packets = 0;
      uint8_t buf[4096];
      long n;
      while ((n = recv(ends_[1], buf, sizeof buf, 0)) > 0) {
        received_.emplace_back(buf, buf + n);
        if (buf[0] != 0x00)
          continue;
        ++packets;
        for (const auto& [after, reply] : replies)
          if (after == packets)
            send(ends_[1], reply.data(), reply.size(), 0);
      }
      close(ends_[1]);
    });
    captured_console console;
    int result = stream_track(ends_[0], path_.c_str(), mtu);
    out_ = console.out();
    err_ = console.err();
    shutdown(ends_[0], SHUT_WR);
    player.join();
    return result;
  }

  std::string payload() const {
    std::string bytes;
    for (const auto& m : received_)
      if (m[0] == 0x00)
        bytes.append(m.begin() + 1, m.end());
    return bytes;
  }

  int ends_[2] = {-1, -1};
  std::string path_, content_, out_, err_;
  std::vector<message> received_;
};

TEST_F(StreamTrack, SendsCommandsThenTheFileInMtuSizedPackets) {
  write_track(99 * 3 + 5);
  playback.reset_mode = 1;
  playback.volume_left = 70;
  EXPECT_EQ(0, play(100, {}));
  ASSERT_EQ(6u, received_.size());
  EXPECT_EQ(message({0x01, 0x01}), received_[0]);
  EXPECT_EQ(message({0x02, 30, 10}), received_[1]);
  for (int i = 2; i < 5; ++i)
    EXPECT_EQ(100u, received_[i].size());
  EXPECT_EQ(6u, received_[5].size());
  EXPECT_EQ(content_, payload());
  EXPECT_EQ("", err_);
  EXPECT_EQ("\r" + std::string(78, ' ') + "\r", out_.substr(out_.size() - 80));
}

TEST_F(StreamTrack, ActsOnReportsUntilSkipped) {
  write_track(99 * 400);
  EXPECT_EQ(0, play(100, {{2, {0x04, 0x01}}, {3, {0x07}}, {4, {0x04, 0x0A}}}));
  std::vector<message> volumes;
  for (const auto& m : received_)
    if (m[0] == 0x02)
      volumes.push_back(m);
  EXPECT_EQ(std::vector<message>({{0x02, 10, 10}, {0x02, 0, 0}}), volumes);
  EXPECT_NE(std::string::npos, out_.find("Unknown command 7 from Orvina!\n"));
  EXPECT_EQ(100, playback.volume_left);
  EXPECT_EQ(8, playback.battery_low);
  std::string sent = payload();
  EXPECT_LT(sent.size(), content_.size());  // skipped
  EXPECT_EQ(content_.substr(0, sent.size()), sent);
}

}  // namespace
