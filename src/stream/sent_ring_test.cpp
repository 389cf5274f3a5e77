// SPDX-License-Identifier: GPL-2.0-or-later

#include "stream/sent_ring.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The track's bytes: each one's offset, so that a wrong position shows as a wrong byte.
std::vector<uint8_t> track_bytes(size_t len) {
  std::vector<uint8_t> bytes(len);
  for (size_t i = 0; i < len; ++i)
    bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return bytes;
}

class SentRing : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sent_ring_open(&ring, 10)); }
  void TearDown() override { sent_ring_close(&ring); }

  // Puts the track's bytes in pieces of these lengths.
  void put(const std::vector<size_t>& pieces) {
    for (size_t len : pieces) {
      sent_ring_put(&ring, track.data() + ring.end, len);
    }
  }

  std::vector<uint8_t> get(int64_t from, size_t len) const {
    std::vector<uint8_t> out(len);
    out.resize(sent_ring_get(ring, from, out.data(), len));
    return out;
  }

  std::vector<uint8_t> expected(int64_t from, size_t len) const {
    return {track.begin() + from, track.begin() + from + static_cast<int64_t>(len)};
  }

  sent_ring ring;
  std::vector<uint8_t> track = track_bytes(1000);
};

TEST_F(SentRing, GivesBackTheLastBytesByTheirOffset) {
  struct {
    std::vector<size_t> pieces;
    int64_t start;  // the oldest offset held
  } cases[] = {
      {{}, 0},
      {{3}, 0},
      {{10}, 0},
      {{4, 4, 4}, 2},  // wraps once
      {{9, 9, 9}, 17},
      {{25}, 15},  // a piece longer than the ring keeps its end
      {{7, 1, 30, 2}, 30},
  };
  for (const auto& c : cases) {
    sent_ring_close(&ring);
    ASSERT_TRUE(sent_ring_open(&ring, 10));
    put(c.pieces);
    SCOPED_TRACE(testing::Message() << "end " << ring.end);
    EXPECT_EQ(c.start, sent_ring_start(ring));
    for (int64_t from = c.start; from < ring.end; ++from) {
      size_t len = static_cast<size_t>(ring.end - from);
      EXPECT_EQ(expected(from, len), get(from, len)) << "from " << from;
      EXPECT_EQ(expected(from, 1), get(from, 1)) << "from " << from;
    }
  }
}

TEST_F(SentRing, GivesNothingOutsideWhatItHolds) {
  put({8, 8});                      // holds 6..15
  EXPECT_TRUE(get(5, 4).empty());   // let go
  EXPECT_TRUE(get(16, 4).empty());  // not there yet
  EXPECT_TRUE(get(-1, 4).empty());
  EXPECT_EQ(expected(14, 2), get(14, 8));  // cut at the end
}

// Restarted at an offset (a converted track's seek), the ring holds nothing before it, and
// then the bytes put after it by their offsets.
TEST_F(SentRing, RestartedAtAnOffset) {
  put({25});
  sent_ring_restart(&ring, 500);
  EXPECT_EQ(500, sent_ring_start(ring));
  EXPECT_TRUE(get(499, 1).empty());
  EXPECT_TRUE(get(500, 1).empty());
  sent_ring_put(&ring, track.data() + 500, 4);
  EXPECT_EQ(500, sent_ring_start(ring));
  EXPECT_EQ(expected(500, 4), get(500, 4));
  sent_ring_put(&ring, track.data() + 504, 9);
  EXPECT_EQ(503, sent_ring_start(ring));
  EXPECT_EQ(expected(503, 10), get(503, 10));
}

// A ring grown after it wrapped keeps what it held, by offset, and then holds more.
TEST_F(SentRing, GrownKeepsWhatItHeldAndHoldsMore) {
  struct {
    const char* what;
    std::vector<size_t> before;
  } cases[] = {{"empty", {}}, {"not yet full", {7}}, {"wrapped", {6, 9, 4}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sent_ring_close(&ring);
    ASSERT_TRUE(sent_ring_open(&ring, 10));
    put(c.before);
    int64_t start = sent_ring_start(ring);
    size_t held = static_cast<size_t>(ring.end - start);
    ASSERT_TRUE(sent_ring_grow(&ring, 25));
    EXPECT_EQ(25u, ring.capacity);
    EXPECT_EQ(start, sent_ring_start(ring));
    EXPECT_EQ(expected(start, held), get(start, held));
    put({13, 18});
    EXPECT_EQ(expected(ring.end - 25, 25), get(ring.end - 25, 25)) << "the last 25";
    EXPECT_TRUE(sent_ring_grow(&ring, 5)) << "a smaller room is no change";
    EXPECT_EQ(25u, ring.capacity);
  }
}
}  // namespace
