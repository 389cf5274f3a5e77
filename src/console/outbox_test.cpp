// SPDX-License-Identifier: GPL-2.0-or-later

#include "console/outbox.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

// A descriptor that takes `room` more bytes (-1: any number), then stalls or fails with `fail`.
// As a datagram socket, it takes a message whole or not at all, and none longer than
// `longest` (EMSGSIZE).
struct fake_descriptor {
  long room = -1;
  int fail = 0;
  bool datagrams = false;
  size_t longest = 0;
  std::string shown;
  std::vector<std::string> messages;  ///< what each write took
};
fake_descriptor descriptor;

ssize_t fake_put(int, const void* bytes, size_t len) {
  if (descriptor.datagrams && descriptor.longest > 0 && len > descriptor.longest) {
    errno = EMSGSIZE;
    return -1;
  }
  if (descriptor.room == 0 ||
      (descriptor.datagrams && descriptor.room > 0 && len > static_cast<size_t>(descriptor.room))) {
    errno = descriptor.fail ? descriptor.fail : EAGAIN;
    return -1;
  }
  size_t n = descriptor.room < 0 || len < static_cast<size_t>(descriptor.room)
                 ? len
                 : static_cast<size_t>(descriptor.room);
  if (descriptor.room > 0)
    descriptor.room -= static_cast<long>(n);
  descriptor.shown.append(static_cast<const char*>(bytes), n);
  descriptor.messages.emplace_back(static_cast<const char*>(bytes), n);
  return static_cast<ssize_t>(n);
}

class Outbox : public testing::Test {
 protected:
  void SetUp() override {
    descriptor = fake_descriptor();
    box_.put = fake_put;
  }
  void TearDown() override { outbox_free(box_); }
  void write(const std::string& text) {
    EXPECT_EQ(text.size(), outbox_write(box_, text.data(), text.size()));
  }
  void status(const std::string& line) { outbox_status(box_, line.data(), line.size()); }
  outbox box_;
};

TEST_F(Outbox, ADescriptorThatKeepsUpGetsEverythingAtOnce) {
  write("Playing a.mp3 ...\n");
  status("  [----] 0:00\r");
  status("  [#---] 0:01\r");
  EXPECT_EQ("Playing a.mp3 ...\n  [----] 0:00\r  [#---] 0:01\r", descriptor.shown);
  EXPECT_FALSE(outbox_waiting(box_));
  EXPECT_EQ(nullptr, box_.queue);  // nothing allocated when nothing waited
}

// While the descriptor stalls, lines wait in order and of the status lines between two of them
// only the latest; once it takes again, all comes out as it would have.
TEST_F(Outbox, AStalledDescriptorGetsEveryLineAndTheLatestStatus) {
  write("one\n");
  descriptor.room = 5;
  status("  [#---]\r");  // begun: its rest must follow before anything else
  status("  [##--]\r");
  status("  [###-]\r");
  write("two\n");
  status("  [####]\r");
  status("  [#####]\r");
  EXPECT_TRUE(outbox_waiting(box_));
  EXPECT_EQ("one\n  [#-", descriptor.shown);
  descriptor.room = -1;
  outbox_flush(box_);
  EXPECT_EQ("one\n  [#---]\r  [###-]\rtwo\n  [#####]\r", descriptor.shown);
  EXPECT_FALSE(outbox_waiting(box_));
}

// A descriptor that fails is written no more; nothing waits for it.
TEST_F(Outbox, AFailedDescriptorIsWrittenNoMore) {
  descriptor.room = 3;
  descriptor.fail = EPIPE;
  write("one\n");
  EXPECT_EQ(EPIPE, box_.error);
  write("two\n");
  status("  [#]\r");
  outbox_flush(box_);
  EXPECT_EQ("one", descriptor.shown);
  EXPECT_FALSE(outbox_waiting(box_));
}

// A datagram socket gets each write as a message of its own, however long it stalled: the
// backlog is never merged. A message longer than the socket takes goes out in pieces that
// fit, and that is no failure.
TEST_F(Outbox, RecordsKeepEachWriteAMessageOfItsOwn) {
  box_.records = true;
  descriptor.datagrams = true;
  write("one\n");
  descriptor.room = 0;
  status("  [#--]\r");
  status("  [##-]\r");
  write("two\n");
  write("three\n");
  descriptor.room = 10;  // takes "  [##-]\r" and stalls on "two\n": messages stay whole
  outbox_flush(box_);
  EXPECT_EQ((std::vector<std::string>{"one\n", "  [##-]\r"}), descriptor.messages);
  descriptor.room = -1;
  outbox_flush(box_);
  descriptor.longest = 5;
  write("0123456789\n");
  EXPECT_EQ(0, box_.error);
  EXPECT_FALSE(outbox_waiting(box_));
  EXPECT_EQ(
      (std::vector<std::string>{"one\n", "  [##-]\r", "two\n", "three\n", "01234", "56789", "\n"}),
      descriptor.messages);
}

// Memory stays bounded however long the descriptor stalls: past OUTBOX_MAX the caller is told.
TEST_F(Outbox, WhatWaitsIsBounded) {
  descriptor.room = 0;
  std::string line(1000, 'x');
  size_t taken = 0;
  while (taken < 2 * OUTBOX_MAX) {
    size_t n = outbox_write(box_, line.data(), line.size());
    taken += n;
    if (n < line.size())
      break;
  }
  EXPECT_EQ(OUTBOX_MAX, taken);
  descriptor.room = -1;
  outbox_flush(box_);
  EXPECT_EQ(OUTBOX_MAX, descriptor.shown.size());
}

// Past OUTBOX_BOUND the outbox is full, for the run to send no data, but still takes lines, up
// to OUTBOX_MAX; a terminal, which drops lines instead, is never full; once written out, it is
// no longer.
TEST_F(Outbox, PastItsBoundItIsFullAndStillTakesLines) {
  descriptor.room = 0;
  std::string line(1000, 'x');
  line.back() = '\n';
  while (box_.queued < OUTBOX_BOUND) {
    EXPECT_FALSE(outbox_full(box_));
    write(line);
  }
  EXPECT_TRUE(outbox_full(box_));
  write(line);
  box_.drops_lines = true;
  EXPECT_FALSE(outbox_full(box_));
  box_.drops_lines = false;
  descriptor.room = -1;
  outbox_flush(box_);
  EXPECT_FALSE(outbox_full(box_));
}

// Where the descriptor takes status lines of its own (a writer thread), the latest goes there
// at once while nothing waits, and after the queue once it has been written.
TEST_F(Outbox, StatusLinesGoWhereTheDescriptorTakesThem) {
  static std::vector<std::string> taken;
  taken.clear();
  box_.put_status = [](int, const char* line, size_t len) {
    taken.emplace_back(line, len);
    return 0;
  };
  status("  [#-]\r");
  descriptor.room = 0;
  write("line\n");
  status("  [##]\r");
  EXPECT_EQ(std::vector<std::string>{"  [#-]\r"}, taken);
  descriptor.room = -1;
  outbox_flush(box_);
  EXPECT_EQ("line\n", descriptor.shown);
  EXPECT_EQ((std::vector<std::string>{"  [#-]\r", "  [##]\r"}), taken);
}

// A status line waiting when the queue has no room for all of it stays whole: it is drawn
// once, after the text before it, and the next line follows.
TEST_F(Outbox, AStatusLineThatNoLongerFitsIsDrawnOnce) {
  descriptor.room = 0;
  std::string text(OUTBOX_MAX - 4, 'x');
  write(text);
  status("  [#]\r");
  EXPECT_EQ(0u, outbox_write(box_, "next\n", 5));
  descriptor.room = -1;
  outbox_flush(box_);
  write("next\n");
  ASSERT_EQ(0u, descriptor.shown.rfind(text, 0));
  EXPECT_EQ("  [#]\rnext\n", descriptor.shown.substr(text.size()));
}

// A terminal never makes the writer wait: past OUTBOX_MAX its oldest waiting lines give way,
// all but the first (which may be begun on the screen), and one line in their place says how
// many; what comes after is all there, in order. While `held`, nothing is written at all.
TEST_F(Outbox, ATerminalDropsItsOldestLinesAndSaysHowMany) {
  box_.drops_lines = true;
  descriptor.room = 3;
  const int LINES = 5000;
  for (int i = 0; i < LINES; ++i)
    write("line " + std::to_string(i) + std::string(90, '.') + "\n");
  EXPECT_LE(box_.queued, OUTBOX_MAX);
  EXPECT_EQ("lin", descriptor.shown);
  descriptor.room = -1;
  box_.held = true;
  outbox_flush(box_);
  EXPECT_EQ("lin", descriptor.shown);
  box_.held = false;
  outbox_flush(box_);
  EXPECT_FALSE(outbox_waiting(box_));
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = descriptor.shown.find('\n', at)) != std::string::npos;
       at = end + 1)
    lines.push_back(descriptor.shown.substr(at, end - at));
  ASSERT_GT(lines.size(), 2u);
  EXPECT_EQ(0u, lines[0].rfind("line 0.", 0));
  int dropped = 0;
  ASSERT_EQ(1, sscanf(lines[1].c_str(), "[%d lines not shown]", &dropped)) << lines[1];
  int first_after = 0;
  ASSERT_EQ(1, sscanf(lines[2].c_str(), "line %d", &first_after));
  EXPECT_EQ(dropped + 1, first_after);
  EXPECT_EQ(static_cast<size_t>(LINES - dropped + 1), lines.size());
  EXPECT_EQ(0u, lines.back().rfind("line " + std::to_string(LINES - 1), 0));
  EXPECT_EQ(0u, box_.dropped);  // the notice is out: the next gap gets a new one
}

}  // namespace
