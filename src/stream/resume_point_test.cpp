// SPDX-License-Identifier: GPL-2.0-or-later

#include "stream/resume_point.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// MPEG-1 Layer III frames at 128 kbit/s and 44.1 kHz, 417 bytes, every third one padded to
// 418, after `lead` bytes of something else. Their bodies hold false syncs: 0xFF 0xFB
// followed by bytes that make no frame that leads on.
struct stream {
  std::vector<uint8_t> bytes;
  std::vector<int64_t> starts;
};

stream mp3_stream(size_t lead, size_t frames) {
  stream s;
  s.bytes.assign(lead, 0x55);
  for (size_t i = 0; i < frames; ++i) {
    bool padded = i % 3 == 2;
    s.starts.push_back(static_cast<int64_t>(s.bytes.size()));
    s.bytes.insert(s.bytes.end(), {0xFF, 0xFB, static_cast<uint8_t>(padded ? 0x92 : 0x90), 0x00});
    for (size_t j = 4; j < (padded ? 418u : 417u); ++j)
      s.bytes.push_back(j % 97 == 0 ? 0xFF : j % 97 == 1 ? 0xFB : static_cast<uint8_t>(j * 13));
  }
  return s;
}

// The start of the frame that holds byte `at`.
int64_t frame_of(const stream& s, int64_t at) {
  int64_t start = -1;
  for (int64_t f : s.starts) {
    if (f <= at)
      start = f;
  }
  return start;
}

// A file of its own, unlinked, holding `bytes`: its descriptor, or -1.
int file_of(const std::vector<uint8_t>& bytes) {
  char path[] = "/tmp/resume_point_test.XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0)
    return -1;
  unlink(path);
  if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST(Id3v2Length, CountsHeaderBodyAndFooter) {
  struct {
    std::vector<uint8_t> head;
    int64_t length;
  } cases[] = {
      {{'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0}, 10},
      {{'I', 'D', '3', 4, 0, 0, 0, 0, 1, 0x7F}, 10 + 255},
      {{'I', 'D', '3', 4, 0, 0x10, 0, 0, 0, 5}, 25},  // a footer
      {{'I', 'D', '3', 3, 0, 0x10, 0, 0, 0, 5}, 15},  // no footer before 2.4
      {{'I', 'D', '3', 2, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F}, 10 + 0x0FFFFFFF},
      {{'I', 'D', '3', 3, 0, 0, 0, 0, 0x80, 0}, 0},  // not synchsafe
      {{'I', 'D', '3', 0xFF, 0, 0, 0, 0, 0, 0}, 0},
      {{'I', 'D', '3', 3, 0, 0, 0, 0, 0}, 0},  // too short to tell
      {{'T', 'A', 'G', 3, 0, 0, 0, 0, 0, 0}, 0},
      {{0xFF, 0xFB, 0x90, 0, 0, 0, 0, 0, 0, 0}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.head));
    EXPECT_EQ(c.length, id3v2_length(c.head.data(), c.head.size()));
  }
}

TEST(FirstUnsureByte, IsTheBoundBeforeWhatWasSentButNeverInTheTag) {
  EXPECT_EQ(9000, first_unsure_byte(10000, 1000, 0));
  EXPECT_EQ(0, first_unsure_byte(500, 1000, 0));
  EXPECT_EQ(300, first_unsure_byte(1000, 1000, 300));
  EXPECT_EQ(300, first_unsure_byte(100, 1000, 300));  // lost within the tag
}

// From a file and from a ring, the resume goes to the frame that holds the byte, wherever it
// stands in the frame, near the start, near the end, and in the last, whole frame.
TEST(ResumePoint, GoesBackToTheFrameThatHoldsTheByte) {
  stream s = mp3_stream(1000, 60);
  int64_t size = static_cast<int64_t>(s.bytes.size());
  int fd = file_of(s.bytes);
  ASSERT_GE(fd, 0);
  sent_ring ring;  // it holds the whole stream, wrapped round once
  ASSERT_TRUE(sent_ring_open(&ring, s.bytes.size() - 100));
  sent_ring_put(&ring, s.bytes.data(), 200);
  sent_ring_put(&ring, s.bytes.data() + 200, s.bytes.size() - 200);

  std::vector<int64_t> targets = {1100, 1101, 1416, 1417, 5000, 5003, 12345, size - 418, size - 1};
  for (int64_t target : targets) {
    SCOPED_TRACE(target);
    int64_t expected = frame_of(s, target);
    EXPECT_EQ(expected, resume_point_in_file(fd, size, 0, target));
    EXPECT_EQ(expected, resume_point_in_ring(ring, 0, target, true));
  }
  sent_ring_close(&ring);
  close(fd);
}

// Where no frame can be found, the resume is at the byte itself: bytes that are no MP3, bytes
// the ring no longer holds, a byte before the audio (never within the tag).
TEST(ResumePoint, StaysAtTheByteWhereNoFrameIsFound) {
  std::vector<uint8_t> noise(30000);
  for (size_t i = 0; i < noise.size(); ++i)
    noise[i] = static_cast<uint8_t>(i * 7 + i / 13);
  sent_ring ring;
  ASSERT_TRUE(sent_ring_open(&ring, 10000));
  sent_ring_put(&ring, noise.data(), noise.size());
  EXPECT_EQ(25000, resume_point_in_ring(ring, 0, 25000, false));
  EXPECT_EQ(15000, resume_point_in_ring(ring, 0, 15000, false));  // let go of by the ring
  sent_ring_close(&ring);

  stream s = mp3_stream(3000, 20);  // 3000 bytes of tag before the frames
  ASSERT_TRUE(sent_ring_open(&ring, 20000));
  sent_ring_put(&ring, s.bytes.data(), s.bytes.size());
  EXPECT_EQ(3000, resume_point_in_ring(ring, 3000, 3000, true));
  EXPECT_EQ(3000, resume_point_in_ring(ring, 3000, 3200, true));  // the tag is not looked in
  sent_ring_close(&ring);
}

// A false sync inside a frame whose length lands on the next frame, so that the next header
// and the ones after it confirm it: the resume still goes to the frame that holds the byte,
// walked from a frame before it, from a file and from a ring.
TEST(ResumePoint, StepsOverAFalseSyncWhoseLengthLandsOnTheNextFrame) {
  stream s = mp3_stream(0, 40);
  // At 112 kbit/s a frame is 365 bytes: one 52 bytes into a 417-byte frame ends where it does.
  const std::vector<uint8_t> false_sync = {0xFF, 0xFB, 0x80, 0x00};
  struct {
    int frame;   // the frame that holds the false sync
    int64_t at;  // the byte lost, from the frame's start
  } cases[] = {{10, 60}, {10, 416}, {21, 53}, {1, 300}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "frame " << c.frame << ", byte " << c.at);
    stream t = s;
    int64_t start = t.starts[static_cast<size_t>(c.frame)];
    ASSERT_EQ(417, t.starts[static_cast<size_t>(c.frame) + 1] - start) << "an unpadded frame";
    std::copy(false_sync.begin(), false_sync.end(), t.bytes.begin() + start + 52);
    int64_t size = static_cast<int64_t>(t.bytes.size());
    int fd = file_of(t.bytes);
    ASSERT_GE(fd, 0);
    sent_ring ring;
    ASSERT_TRUE(sent_ring_open(&ring, t.bytes.size()));
    sent_ring_put(&ring, t.bytes.data(), t.bytes.size());
    EXPECT_EQ(start, resume_point_in_file(fd, size, 0, start + c.at));
    EXPECT_EQ(start, resume_point_in_ring(ring, 0, start + c.at, true));
    sent_ring_close(&ring);
    close(fd);
  }
}

}  // namespace
