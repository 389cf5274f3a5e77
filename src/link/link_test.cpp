// SPDX-License-Identifier: GPL-2.0-or-later

#include "link/link.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "console/test_console.h"

namespace {

// An empty handler: SIGALRM's default action would end the test process, while with a handler
// installed the signal only interrupts the call that is blocked, which is what the retry tests
// need.
void on_alarm(int) {}

// A connected pair of packet sockets; the link is end 0, the player end 1.
class LinkIo : public testing::Test {
 protected:
  // A sequential-packet socketpair keeps message boundaries, as the L2CAP link does, so each send
  // arrives as one message; the previous SIGALRM action is saved for TearDown to restore.
  void SetUp() override {
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends_));
    struct sigaction action = {};
    action.sa_handler = on_alarm;  // without SA_RESTART, so blocked calls fail with EINTR
    sigaction(SIGALRM, &action, &old_alarm_);
  }
  // The player thread is joined first because it still reads ends_[1]; the timer is disarmed
  // before the old action comes back, so a late alarm never reaches it; ends_[1] is -1 when a test
  // closed it itself.
  void TearDown() override {
    if (player_.joinable())
      player_.join();
    itimerval off = {};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &old_alarm_, nullptr);
    close(ends_[0]);
    if (ends_[1] >= 0)
      close(ends_[1]);
  }

  // Only tv_usec is set, so `ms` must stay below 1000 for setitimer to accept it; 30 gives 30000
  // µs, and the zero interval makes it fire once.
  void alarm_in_ms(int ms) {
    itimerval timer = {};
    timer.it_value.tv_usec = ms * 1000;
    setitimer(ITIMER_REAL, &timer, nullptr);
  }

  // Fills the link's queue so that the next send blocks; returns how many messages it took.
  int fill_queue() {
    const uint8_t filler[] = {0x00, 0xAA};
    int queued = 0;
    while (send(ends_[0], filler, sizeof filler, MSG_DONTWAIT) == sizeof filler)
      ++queued;
    EXPECT_EQ(EAGAIN, errno);
    return queued;
  }

  // On another thread, after a pause, reads `count` messages from the player's end.
  void drain_later(int count) {
    // SIGALRM is blocked on this thread so the alarm interrupts the main thread's blocked call;
    // the 150 ms pause outlasts the 30 ms alarm, so the interruption comes before any room does.
    player_ = std::thread([this, count] {
      sigset_t alarm;
      sigemptyset(&alarm);
      sigaddset(&alarm, SIGALRM);
      pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      for (int i = 0; i < count; ++i) {
        uint8_t buf[64];
        long n = recv(ends_[1], buf, sizeof buf, 0);
        // A failed read is stored as an empty message, so received_.size() still counts reads.
        received_.emplace_back(buf, buf + (n > 0 ? n : 0));
      }
    });
  }

  int ends_[2] = {-1, -1};
  struct sigaction old_alarm_ = {};
  std::thread player_;
  std::vector<std::vector<uint8_t>> received_;
};

// The player drains the fillers plus one: the interrupted message must arrive exactly once, last.
TEST_F(LinkIo, SendIsRetriedAfterAnInterruptionAndArrivesOnce) {
  int queued = fill_queue();
  drain_later(queued + 1);
  alarm_in_ms(30);
  const uint8_t msg[] = {0x02, 0x0A, 0x14};
  EXPECT_EQ(0, send_message(ends_[0], msg, sizeof msg));
  player_.join();
  ASSERT_EQ(static_cast<size_t>(queued + 1), received_.size());
  EXPECT_EQ(std::vector<uint8_t>(msg, msg + 3), received_.back());
  uint8_t extra;
  // A non-blocking read on the empty end fails, proving the retry sent nothing twice.
  EXPECT_EQ(-1, recv(ends_[1], &extra, 1, MSG_DONTWAIT));  // nothing sent twice
}

// No alarm here: on a non-blocking link the send meets EAGAIN and must keep retrying until the
// drain frees room.
TEST_F(LinkIo, SendWaitsOutAFullQueueOnANonBlockingLink) {
  fcntl(ends_[0], F_SETFL, O_NONBLOCK);
  int queued = fill_queue();
  drain_later(queued + 1);
  const uint8_t msg[] = {0x01, 0x01};
  EXPECT_EQ(0, send_message(ends_[0], msg, sizeof msg));
  player_.join();
  EXPECT_EQ(std::vector<uint8_t>(msg, msg + 2), received_.back());
}

// The receive blocks until the player sends at 150 ms; the alarm at 30 ms interrupts it first.
TEST_F(LinkIo, ReceiveIsRetriedAfterAnInterruption) {
  player_ = std::thread([this] {
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    const uint8_t report[] = {0x04, 0x02};
    send(ends_[1], report, sizeof report, 0);
  });
  alarm_in_ms(30);
  uint8_t buf[16];
  EXPECT_EQ(2, receive_message(ends_[0], buf, sizeof buf));
  EXPECT_EQ(0x02, buf[1]);
}

// A 1 MiB message can't fit a 4096-byte send buffer, so the send fails with EMSGSIZE, which isn't
// link loss: it is reported and 0 returned.
TEST_F(LinkIo, OtherSendFailuresAreReportedAndPassed) {
  int small = 4096;
  setsockopt(ends_[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  std::vector<uint8_t> huge(1 << 20, 0);
  captured_console console;
  EXPECT_EQ(0, send_message(ends_[0], huge.data(), huge.size()));
  EXPECT_EQ("Error sending: Message too long\n", console.err());
}

// A closed peer makes sends fail with EPIPE; the test surviving shows no SIGPIPE ends the process.
TEST_F(LinkIo, PlayerGoneIsLinkLossWithoutSigpipe) {
  close(ends_[1]);
  ends_[1] = -1;
  const uint8_t msg[] = {0x01, 0x00};
  captured_console console;
  EXPECT_EQ(-1, send_reset_command(ends_[0], 0));
  EXPECT_EQ(EPIPE, errno);
  EXPECT_EQ(-1, send_message(ends_[0], msg, sizeof msg));
  EXPECT_EQ("", console.err());  // the caller reports the loss
  uint8_t buf[16];
  EXPECT_EQ(-1, receive_message(ends_[0], buf, sizeof buf));
  EXPECT_EQ(ECONNRESET, errno);
}

TEST(LinkLoss, ConnectionErrorsOnly) {
  for (int err :
       {EPIPE, ENOTCONN, ECONNRESET, ECONNABORTED, ESHUTDOWN, EHOSTDOWN, EHOSTUNREACH, ETIMEDOUT})
    EXPECT_TRUE(is_link_lost(err)) << err;
  for (int err : {0, EINTR, EAGAIN, EMSGSIZE, ENOBUFS, EINVAL, EIO})
    EXPECT_FALSE(is_link_lost(err)) << err;
}

// Against a 40000 ms time-out, a refusal after 39500 ms counts as running out of time while one
// after 30 ms is a real refusal; with no time-out (0) a refusal stays one at any wait, and
// EINPROGRESS is always ETIMEDOUT.
TEST(ConnectFailure, RunningOutOfTimeIsTimedOut) {
  const int64_t timeout = 40000;  // the kernel's L2CAP connect time-out
  struct {
    int err;
    int64_t waited_ms;
    int64_t timeout_ms;
    int reported;
  } cases[] = {
      {EINPROGRESS, timeout + 5, timeout, ETIMEDOUT},   // the socket's wait ran out first
      {ECONNREFUSED, timeout + 5, timeout, ETIMEDOUT},  // the channel's timer ran out first
      {ECONNREFUSED, timeout - 500, timeout, ETIMEDOUT},
      {ECONNREFUSED, 30, timeout, ECONNREFUSED},  // nothing listens on the PSM
      {ECONNREFUSED, timeout * 2, 0, ECONNREFUSED},
      {EINPROGRESS, 30, 0, ETIMEDOUT},
      {EHOSTDOWN, timeout + 5, timeout, EHOSTDOWN},
      {EACCES, 30, timeout, EACCES},
      {EHOSTUNREACH, 0, timeout, EHOSTUNREACH},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.reported, connect_failure(c.err, c.waited_ms, c.timeout_ms))
        << c.err << " after " << c.waited_ms << " ms of " << c.timeout_ms;
}

}  // namespace

TEST(MayMend, TellsThePlayerAwayFromAFaultyRequest) {
  for (int err : {EHOSTDOWN, ETIMEDOUT, ECONNREFUSED, ECONNRESET, EHOSTUNREACH, ENETUNREACH})
    EXPECT_TRUE(may_mend(err)) << strerror(err);
  for (int err : {EINVAL, ENODEV, EACCES, EPERM, EAFNOSUPPORT, EADDRINUSE, ENOMEM})
    EXPECT_FALSE(may_mend(err)) << strerror(err);
}
