// SPDX-License-Identifier: GPL-2.0-or-later

#include "console/writer_thread.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

// Reads `fd` until `got` holds `size` bytes; false when it ends or stays silent for 5 s.
bool read_until(int fd, std::string* got, size_t size) {
  char buf[65536];
  while (got->size() < size) {
    pollfd p = {fd, POLLIN, 0};
    ssize_t n = poll(&p, 1, 5000) == 1 ? read(fd, buf, sizeof buf) : -1;
    if (n <= 0)
      return false;
    got->append(buf, static_cast<size_t>(n));
  }
  return true;
}

// Waits until the writer has written everything, as the console's finish does; false when it
// stays busy for 5 s.
bool wait_until_written(writer_thread* writer) {
  pollfd ready = {writer_ready_fd(writer), POLLIN, 0};
  for (int looks = 0; writer_busy(writer); ++looks) {
    uint64_t count;
    if (looks == 100 || poll(&ready, 1, 5000) != 1 || read(ready.fd, &count, sizeof count) < 0)
      return false;
  }
  return true;
}

// A pipe nobody reads for a while: the writer takes what its buffer holds and says EAGAIN
// while it waits for the pipe, never touching the pipe's flags; once it is read, every byte
// comes, in order, and the writer takes more.
TEST(WriterThread, WritesWhatItTookWaitingAsThePipeTakesIt) {
  int ends[2];
  ASSERT_EQ(0, pipe2(ends, O_CLOEXEC));
  int flags = fcntl(ends[1], F_GETFL);
  writer_thread* writer = start_writer(ends[1]);
  ASSERT_NE(nullptr, writer);
  std::string sent;
  // Far more than the pipe's 65,536 bytes and the writer's buffer together.
  for (int i = 0; sent.size() < 300000; ++i) {
    std::string chunk(10000, static_cast<char>('a' + i % 26));
    ssize_t n = writer_put(writer, chunk.data(), chunk.size());
    if (n < 0) {
      EXPECT_EQ(EAGAIN, errno);
      break;
    }
    sent.append(chunk, 0, static_cast<size_t>(n));
  }
  ASSERT_LT(sent.size(), size_t{300000}) << "the writer took more than it holds";
  EXPECT_TRUE(writer_busy(writer));
  EXPECT_EQ(flags, fcntl(ends[1], F_GETFL));
  std::string got;
  ASSERT_TRUE(read_until(ends[0], &got, sent.size()));
  EXPECT_TRUE(got == sent);
  EXPECT_TRUE(wait_until_written(writer));
  // A reader gone: the next write fails, and the failure is told on the put after it.
  close(ends[0]);
  ASSERT_EQ(1, writer_put(writer, "z", 1));
  pollfd ready = {writer_ready_fd(writer), POLLIN, 0};
  ASSERT_EQ(1, poll(&ready, 1, 5000));
  EXPECT_EQ(-1, writer_put(writer, "z", 1));
  EXPECT_EQ(EPIPE, errno);
  EXPECT_EQ(-1, writer_status(writer, "s\r", 2));
  close(ends[1]);
}

// Status lines drawn far faster than WRITER_STATUS_PACE_MS: the writer writes a few of them, in
// the order drawn, at most one per pace, and the latest goes out before the message line that
// follows it; every byte of the message lines is there, in order.
TEST(WriterThread, TakesTheLatestStatusLineAtItsPace) {
  int ends[2];
  ASSERT_EQ(0, pipe2(ends, O_CLOEXEC));
  writer_thread* writer = start_writer(ends[1]);
  ASSERT_NE(nullptr, writer);
  auto start = std::chrono::steady_clock::now();
  std::string expected_end;
  for (int round = 0; round < 3; ++round) {
    for (int k = 0; k < 20000; ++k) {
      char line[32];
      int len = snprintf(line, sizeof line, "  [%d.%05d]\r", round, k);
      ASSERT_EQ(0, writer_status(writer, line, static_cast<size_t>(len)));
    }
    std::string message = "message " + std::to_string(round) + "\n";
    ASSERT_EQ(static_cast<ssize_t>(message.size()),
              writer_put(writer, message.data(), message.size()));
  }
  ASSERT_EQ(0, writer_status(writer, "  [last]\r", 9));
  ASSERT_TRUE(wait_until_written(writer));
  double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  close(ends[1]);  // the writer's descriptor too: the read below ends
  std::string got;
  read_until(ends[0], &got, SIZE_MAX);
  close(ends[0]);
  // Each status line follows the one before it; each message comes after its round's last.
  size_t lines = 0;
  std::string last = "  [-1]";
  for (size_t at = 0; at < got.size();) {
    size_t end = got.find_first_of("\r\n", at);
    ASSERT_NE(std::string::npos, end) << got.substr(at);
    std::string piece = got.substr(at, end - at);
    if (got[end] == '\r') {
      EXPECT_LT(last, piece);
      last = piece;
      ++lines;
    } else {
      int round = piece.back() - '0';
      EXPECT_EQ("message " + std::to_string(round), piece);
      EXPECT_EQ("  [" + std::to_string(round) + ".19999]", last) << "the latest before it";
    }
    at = end + 1;
  }
  EXPECT_EQ("  [last]", last);
  EXPECT_LE(lines, 4 + 2 * (1 + static_cast<size_t>(ms / WRITER_STATUS_PACE_MS))) << ms;
}

}  // namespace
