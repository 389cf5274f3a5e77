// SPDX-License-Identifier: GPL-2.0-or-later

#include "console/writer_thread.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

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
  // Seven chunks of 10,000 bytes: more than the pipe's 65,536, so the seventh keeps the writer
  // waiting, and the next is refused.
  for (int i = 0; i < 7; ++i) {
    pollfd ready = {writer_ready_fd(writer), POLLIN, 0};
    ASSERT_EQ(1, poll(&ready, 1, 5000));
    std::string chunk(10000, static_cast<char>('a' + i));
    ASSERT_EQ(10000, writer_put(writer, chunk.data(), chunk.size()));
    sent += chunk;
  }
  EXPECT_EQ(-1, writer_put(writer, "y", 1));
  EXPECT_EQ(EAGAIN, errno);
  EXPECT_TRUE(writer_busy(writer));
  EXPECT_EQ(flags, fcntl(ends[1], F_GETFL));
  std::string got;
  char buf[65536];
  while (got.size() < sent.size()) {
    ssize_t n = read(ends[0], buf, sizeof buf);
    ASSERT_GT(n, 0);
    got.append(buf, static_cast<size_t>(n));
  }
  EXPECT_TRUE(got == sent);
  pollfd ready = {writer_ready_fd(writer), POLLIN, 0};
  EXPECT_EQ(1, poll(&ready, 1, 5000));
  EXPECT_FALSE(writer_busy(writer));
  // A reader gone: the next write fails, and the failure is told on the put after it.
  close(ends[0]);
  ASSERT_EQ(1, writer_put(writer, "z", 1));
  ASSERT_EQ(1, poll(&ready, 1, 5000));
  EXPECT_EQ(-1, writer_put(writer, "z", 1));
  EXPECT_EQ(EPIPE, errno);
}

}  // namespace
