// SPDX-License-Identifier: GPL-2.0-or-later

#include "stream/seek.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "stream/frame_clock.h"
#include "stream/track_timing.h"

namespace {

// MPEG 1 Layer III at 44.1 kHz, bitrate index `bitrate` (9: 128 kbit/s, 417 bytes; 5: 64
// kbit/s, 208 bytes), mono: 1152 samples, 26122.4 us.
std::vector<uint8_t> frame(int bitrate = 9, int padding = 0) {
  std::vector<uint8_t> f = {0xFF, 0xFB, static_cast<uint8_t>(bitrate << 4 | padding << 1), 0xC4};
  static const int KBPS[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
  f.resize(static_cast<size_t>(144 * KBPS[bitrate] * 1000 / 44100 + padding), 0x55);
  return f;
}

// The playing time of `n` such frames, in whole microseconds: exact, not n times a rounded frame.
constexpr int64_t us_of(int64_t n) {
  return n * 1152 * 1000000 / 44100;
}

// `n` frames whose bitrates go round 128, 64 and 320 kbit/s; their offsets in `*starts`.
std::vector<uint8_t> varied(int n, std::vector<int64_t>* starts) {
  std::vector<uint8_t> bytes;
  const int rates[] = {9, 5, 14};
  for (int i = 0; i < n; ++i) {
    starts->push_back(static_cast<int64_t>(bytes.size()));
    std::vector<uint8_t> f = frame(rates[i % 3]);
    bytes.insert(bytes.end(), f.begin(), f.end());
  }
  return bytes;
}

// Walks `bytes` to `stop_us`, fed `piece` bytes at a time from where the walk asks for more.
frame_walk walk_in_pieces(frame_clock* clock, const std::vector<uint8_t>& bytes, size_t piece,
                          int64_t stop_us) {
  frame_walk walked = frame_walk::needs_bytes;
  while (walked == frame_walk::needs_bytes) {
    size_t at = static_cast<size_t>(clock->next);
    size_t n = std::min(piece, bytes.size() - at);
    walked =
        frame_clock_walk(clock, bytes.data() + at, n, clock->next, at + n == bytes.size(), stop_us);
  }
  return walked;
}

// The walk gives the same frame, with the same time, however the bytes are cut: each piece
// begins where the walk asks for more.
TEST(FrameClock, WalksFramesFedInPieces) {
  std::vector<int64_t> starts;
  std::vector<uint8_t> bytes = varied(30, &starts);
  for (size_t piece : {size_t{4}, size_t{100}, size_t{2000}, bytes.size()}) {
    SCOPED_TRACE(piece);
    frame_clock clock = frame_clock_at(0);
    frame_walk walked = walk_in_pieces(&clock, bytes, piece, us_of(10));
    EXPECT_EQ(frame_walk::reached, walked);
    EXPECT_EQ(starts[10], clock.next);
    EXPECT_EQ(us_of(10), clock.us);
  }
}

// Bytes that are no frames after the last one end the walk, with the frames' time.
TEST(FrameClock, EndsWhereNoFrameFollows) {
  std::vector<uint8_t> bytes = frame();
  bytes.resize(bytes.size() + 600, 0x00);
  frame_clock clock = frame_clock_at(0);
  EXPECT_EQ(frame_walk::ended,
            frame_clock_walk(&clock, bytes.data(), bytes.size(), 0, true, us_of(5)));
  EXPECT_TRUE(clock.ended);
  EXPECT_EQ(us_of(1), clock.us);
}

// Where the chain of frames breaks, the walk goes on at the next frame that the two after it
// confirm, the bytes between counting as no time: junk, a damaged header, a tag between two
// files joined end to end, a false sync in the junk.
TEST(FrameClock, GoesOnAcrossBreaks) {
  std::vector<int64_t> starts;
  std::vector<uint8_t> audio = varied(20, &starts);
  std::vector<uint8_t> tag(128, 'T');
  tag[0] = 'T', tag[1] = 'A', tag[2] = 'G';
  std::vector<uint8_t> fake = {0xFF, 0xFB, 0x90, 0xC4};  // leads to no frame after it
  std::vector<uint8_t> junk(2048, 0x11);
  std::copy(fake.begin(), fake.end(), junk.begin() + 1000);
  struct {
    const char* what;
    std::vector<uint8_t> between;
    bool damage;  // the first byte of the frame after the break is spoiled
  } cases[] = {
      {"2 KiB of junk with a false sync", junk, false},
      {"a tag between joined files", tag, false},
      {"a damaged header", {}, true},
      {"a damaged header after a tag", tag, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes(audio.begin(), audio.end());
    bytes.insert(bytes.end(), c.between.begin(), c.between.end());
    size_t second = bytes.size();
    bytes.insert(bytes.end(), audio.begin(), audio.end());
    if (c.damage)
      bytes[second] = 0x00;
    // The first frame of the second part is lost to the damage.
    int64_t lost = c.damage ? 1 : 0;
    int64_t want = static_cast<int64_t>(second) + starts[static_cast<size_t>(5 + lost)];
    for (size_t piece : {size_t{7000}, bytes.size()}) {
      SCOPED_TRACE(piece);
      frame_clock clock = frame_clock_at(0);
      frame_walk walked = walk_in_pieces(&clock, bytes, piece, us_of(25));
      EXPECT_EQ(frame_walk::reached, walked);
      EXPECT_EQ(want, clock.next);
      EXPECT_EQ(us_of(25), clock.us);
    }
  }
}

// A break longer than FRAME_BREAK_MOST ends the walk as the end of the audio would.
TEST(FrameClock, GivesUpALongBreak) {
  std::vector<uint8_t> bytes = frame();
  bytes.resize(bytes.size() + FRAME_BREAK_MOST + 100000, 0x00);
  std::vector<uint8_t> more = frame();
  for (int i = 0; i < 3; ++i)
    bytes.insert(bytes.end(), more.begin(), more.end());
  frame_clock clock = frame_clock_at(0);
  frame_walk walked = walk_in_pieces(&clock, bytes, 65536, us_of(3));
  EXPECT_EQ(frame_walk::ended, walked);
  EXPECT_EQ(us_of(1), clock.us);
}

TEST(FrameClock, FindsTheNextConfirmedFrame) {
  std::vector<int64_t> starts;
  std::vector<uint8_t> audio = varied(4, &starts);
  // A false sync first: a header whose length leads nowhere.
  std::vector<uint8_t> bytes = {0x00, 0xFF, 0xFB, 0x90, 0x00, 0x12};
  bytes.insert(bytes.end(), audio.begin(), audio.end());
  EXPECT_EQ(6, find_next_frame(bytes.data(), bytes.size(), 0));
  EXPECT_EQ(6 + starts[1], find_next_frame(bytes.data(), bytes.size(), 7));
  EXPECT_EQ(-1, find_next_frame(bytes.data(), 6, 0));
}

// Back by a time lands on the frame that far back, or at the start when it is nearer.
TEST(Seek, BackInBytes) {
  std::vector<int64_t> starts;
  std::vector<uint8_t> bytes = varied(60, &starts);
  struct {
    const char* what;
    int64_t buf_offset;  // where the bytes begin in the track
    size_t from_frame;
    int64_t us;
    bool from_start;
    int64_t want;  // -1: can't; else the frame index, or -2 for byte 0
  } cases[] = {
      {"ten frames back", 0, 40, us_of(10), true, 30},
      {"from inside a frame", 0, 40, us_of(10), true, 30},
      {"to the very first frame", 0, 40, us_of(40), true, 0},
      {"past the start", 0, 40, us_of(41), true, -2},
      {"past what the bytes hold", 0, 40, us_of(41), false, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int64_t from = starts[c.from_frame] + (std::string(c.what) == "from inside a frame" ? 5 : 0);
    int64_t got = seek_back_in(bytes.data(), bytes.size(), c.buf_offset, from, c.us, c.from_start);
    int64_t want = c.want >= 0 ? starts[static_cast<size_t>(c.want)] : c.want == -2 ? 0 : -1;
    EXPECT_EQ(want, got);
  }
  // Bytes that begin inside the track: the offsets are the track's.
  std::vector<uint8_t> tail(bytes.begin() + starts[20] - 7, bytes.end());
  EXPECT_EQ(starts[30],
            seek_back_in(tail.data(), tail.size(), starts[20] - 7, starts[40], us_of(10), false));
}

// Back by a time across junk between the frames: the junk counts as no time.
TEST(Seek, BackAcrossABreak) {
  std::vector<int64_t> starts;
  std::vector<uint8_t> audio = varied(30, &starts);
  std::vector<uint8_t> bytes = audio;
  bytes.resize(bytes.size() + 5000, 0x33);
  int64_t second = static_cast<int64_t>(bytes.size());
  bytes.insert(bytes.end(), audio.begin(), audio.end());
  EXPECT_EQ(starts[25],
            seek_back_in(bytes.data(), bytes.size(), 0, second + starts[5], us_of(10), true));
  EXPECT_EQ(0, seek_back_in(bytes.data(), bytes.size(), 0, second + starts[5], us_of(36), true));
}

// The time at a byte walked in a file: every frame's own, breaks counting as none.
TEST(TrackTiming, WalkedTimeAtAByte) {
  std::vector<int64_t> starts;
  std::vector<uint8_t> audio = varied(30, &starts);
  std::vector<uint8_t> bytes(100, 0x00);  // before the audio
  bytes.insert(bytes.end(), audio.begin(), audio.end());
  bytes.resize(bytes.size() + 3000, 0x44);
  int64_t second = static_cast<int64_t>(bytes.size());
  bytes.insert(bytes.end(), audio.begin(), audio.end());
  FILE* f = tmpfile();
  ASSERT_NE(nullptr, f);
  fwrite(bytes.data(), 1, bytes.size(), f);
  fflush(f);
  int fd = fileno(f);
  int64_t size = static_cast<int64_t>(bytes.size());
  EXPECT_EQ(us_of(40) / 1000, walked_ms_at(fd, size, 0, second + starts[10]));
  EXPECT_EQ(us_of(7) / 1000, walked_ms_at(fd, size, 0, 100 + starts[7]));
  EXPECT_EQ(-1, walked_ms_at(fd, size, 0, 50)) << "before the first frame";
  EXPECT_EQ(-1, walked_ms_at(fd, size, 0, TIMING_WALK_MOST + 1)) << "too far to walk";
  fclose(f);
}

// The time at a byte: a constant bitrate by its frame size, a Xing table by its percents,
// else by the bitrate of the frames seen.
TEST(TrackTiming, TimeAtAByte) {
  std::vector<uint8_t> cbr;
  for (int i = 0; i < 100; ++i) {
    std::vector<uint8_t> f = frame(9, i % 2);
    cbr.insert(cbr.end(), f.begin(), f.end());
  }
  track_timing t = read_track_timing(cbr.data(), cbr.size(), 0, static_cast<int64_t>(cbr.size()));
  EXPECT_EQ(0, t.first_frame);
  EXPECT_EQ(0, t.frames);
  EXPECT_NEAR(us_of(50) / 1000, timing_ms_at(t, 50 * 417 + 25), 2);
  EXPECT_EQ(0, timing_ms_at(t, 0));

  // A Xing frame for 1000 frames over 100000 bytes, whose first half of the time takes the
  // first quarter of the bytes.
  std::vector<uint8_t> xing = frame(9);
  const uint8_t tag[] = {'X', 'i', 'n', 'g', 0, 0, 0, 7, 0, 0, 0x03, 0xE8, 0, 0x01, 0x86, 0xA0};
  std::copy(std::begin(tag), std::end(tag), xing.begin() + 4 + 17);  // mono side info
  for (int p = 0; p < 100; ++p)
    xing[4 + 17 + 16 + static_cast<size_t>(p)] =
        static_cast<uint8_t>(p < 50 ? p * 64 / 50 : 64 + (p - 50) * 192 / 50);
  for (int i = 0; i < 2; ++i) {
    std::vector<uint8_t> f = frame(9);
    xing.insert(xing.end(), f.begin(), f.end());
  }
  t = read_track_timing(xing.data(), xing.size(), 300, 300 + 200000);
  EXPECT_EQ(300, t.first_frame);
  EXPECT_EQ(1000, t.frames);
  EXPECT_TRUE(t.has_toc);
  EXPECT_EQ(300 + 100000, t.audio_end);
  int64_t total_ms = us_of(1000) / 1000;
  EXPECT_NEAR(total_ms / 2, timing_ms_at(t, 300 + 25000), total_ms / 100);
  EXPECT_NEAR(total_ms * 3 / 4, timing_ms_at(t, 300 + 62500), total_ms / 100);

  // No table, frames of 128 and 64 kbit/s: by their average.
  std::vector<int64_t> starts;
  std::vector<uint8_t> mixed;
  for (int i = 0; i < 20; ++i) {
    std::vector<uint8_t> f = frame(i % 2 ? 5 : 9);
    mixed.insert(mixed.end(), f.begin(), f.end());
  }
  t = read_track_timing(mixed.data(), mixed.size(), 0, 1000000);
  EXPECT_NEAR(us_of(20) / 1000, timing_ms_at(t, static_cast<int64_t>(mixed.size())), 2);
  EXPECT_EQ(-1, read_track_timing(cbr.data(), 3, 0, 3).first_frame);
}

}  // namespace
