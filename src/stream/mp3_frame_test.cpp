// SPDX-License-Identifier: GPL-2.0-or-later

#include "stream/mp3_frame.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A header from its fields' bits: version (3 MPEG 1, 2 MPEG 2, 0 MPEG 2.5), layer (3 I, 2 II,
// 1 III), bitrate index, sample rate index and padding.
std::vector<uint8_t> header(int version, int layer, int bitrate, int rate, int padding = 0) {
  // The second byte's lowest bit is the protection bit, set so the frames carry no CRC; the fourth
  // byte is the same in every header, and parse_frame_header does not read it.
  return {0xFF, static_cast<uint8_t>(0xE0 | version << 3 | layer << 1 | 1),
          static_cast<uint8_t>(bitrate << 4 | rate << 2 | padding << 1), 0x44};
}

// MPEG 1 Layer III, 128 kbit/s, 44.1 kHz: 417 bytes, 418 padded.
std::vector<uint8_t> frame(int padding = 0) {
  // Bitrate index 9 of MPEG 1 Layer III is 128 kbit/s, so the length is 1152 / 8 * 128000 / 44100
  // = 417, with the remainder dropped.
  std::vector<uint8_t> f = header(3, 1, 9, 0, padding);
  // The fill byte 0x55 is never a sync byte, so a frame's body holds no header unless a test
  // writes one into it.
  f.resize(417 + padding, 0x55);
  return f;
}

void append(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes) {
  to.insert(to.end(), bytes.begin(), bytes.end());
}

}  // namespace

TEST(Mp3Frame, ReadsEveryVersionAndLayer) {
  struct row {
    const char* what;
    std::vector<uint8_t> bytes;
    int version, layer, kbps, rate, samples, length;
  };
  const row rows[] = {
      {"MPEG 1 III 128k 44.1k", header(3, 1, 9, 0), 1, 3, 128, 44100, 1152, 417},
      {"padded", header(3, 1, 9, 0, 1), 1, 3, 128, 44100, 1152, 418},
      {"MPEG 1 III 320k 48k", header(3, 1, 14, 1), 1, 3, 320, 48000, 1152, 960},
      {"MPEG 1 II 384k 32k", header(3, 2, 14, 2), 1, 2, 384, 32000, 1152, 1728},
      {"MPEG 1 I 448k 32k padded", header(3, 3, 14, 2, 1), 1, 1, 448, 32000, 384, 676},
      {"MPEG 2 III 64k 22.05k", header(2, 1, 8, 0), 2, 3, 64, 22050, 576, 208},
      {"MPEG 2 I 256k 16k", header(2, 3, 14, 2), 2, 1, 256, 16000, 384, 768},
      {"MPEG 2.5 III 8k 8k", header(0, 1, 1, 2), 25, 3, 8, 8000, 576, 72},
      {"the longest: MPEG 2.5 II 160k 8k padded", header(0, 2, 14, 2, 1), 25, 2, 160, 8000, 1152,
       static_cast<int>(MP3_MAX_FRAME)},
  };
  for (const row& r : rows) {
    mp3_frame f{};
    ASSERT_TRUE(parse_frame_header(r.bytes.data(), &f)) << r.what;
    EXPECT_EQ(f.version, r.version) << r.what;
    EXPECT_EQ(f.layer, r.layer) << r.what;
    EXPECT_EQ(f.bitrate_kbps, r.kbps) << r.what;
    EXPECT_EQ(f.sample_rate, r.rate) << r.what;
    EXPECT_EQ(f.samples, r.samples) << r.what;
    EXPECT_EQ(f.length, r.length) << r.what;
  }
}

TEST(Mp3Frame, RefusesWhatIsNoHeader) {
  const std::pair<const char*, std::vector<uint8_t>> rows[] = {
      {"no sync", {0xFF, 0xDB, 0x90, 0x44}},  {"reserved version", header(1, 1, 9, 0)},
      {"reserved layer", header(3, 0, 9, 0)}, {"free format", header(3, 1, 0, 0)},
      {"bad bitrate", header(3, 1, 15, 0)},   {"reserved sample rate", header(3, 1, 9, 3)},
  };
  for (const auto& [what, bytes] : rows) {
    mp3_frame f{};
    // -7 is no length parse_frame_header could write, so the check below shows that a refused
    // header leaves *frame untouched.
    f.length = -7;
    EXPECT_FALSE(parse_frame_header(bytes.data(), &f)) << what;
    EXPECT_EQ(f.length, -7) << what;
  }
}

TEST(Mp3Frame, FindsTheFrameThatHoldsAByte) {
  // 100 bytes that are no audio, then frames of 417, 418 and 417 bytes at 100, 517 and 935.
  std::vector<uint8_t> s(100, 0x00);
  append(s, frame());
  std::vector<uint8_t> second = frame(1);
  // A false sync in the second frame's data: a header whose length leads to no other.
  const std::vector<uint8_t> fake = header(3, 1, 9, 0);
  // The false header lands at 717. Its length of 417 points to 1134, inside the third frame's 0x55
  // body, so it confirms nothing, and the search for target 900 goes back past it to 517.
  std::copy(fake.begin(), fake.end(), second.begin() + 200);
  append(s, second);
  append(s, frame());
  size_t end = s.size();  // 1352
  struct row {
    const char* what;
    size_t target;
    long start;
  };
  const row rows[] = {
      {"in the middle of a frame", 700, 517}, {"a frame's first byte", 517, 517},
      {"a frame's last byte", 934, 517},      {"past a false sync", 900, 517},
      {"in the first frame", 101, 100},       {"before the audio", 99, -1},
      {"the last frame", end - 1, 935},
  };
  for (const row& r : rows)
    EXPECT_EQ(find_frame_start(s.data(), s.size(), r.target, true), r.start) << r.what;
}

TEST(Mp3Frame, FindsFramesAtTheEdgesOfTheBytes) {
  std::vector<uint8_t> one = frame();
  // One frame whose length reaches the end exactly: with at_end that alone confirms it, and
  // without it there is no header after it to check.
  EXPECT_EQ(find_frame_start(one.data(), one.size(), 300, true), 0) << "a stream of one frame";
  EXPECT_EQ(find_frame_start(one.data(), one.size(), 300, false), -1)
      << "one frame with nothing after it to confirm it";

  std::vector<uint8_t> truncated = frame();
  append(truncated, frame());
  // The second frame is cut to 100 bytes, so its own length points past the end and 417 fails on
  // its own; the search confirms the frame at 0 and walks forward to 417, whose header follows the
  // first frame.
  truncated.resize(417 + 100);
  EXPECT_EQ(find_frame_start(truncated.data(), truncated.size(), 450, true), 417)
      << "a frame cut short by the end of the stream";

  std::vector<uint8_t> tagged = frame();
  append(tagged, frame());
  std::vector<uint8_t> tag(128, 'T');
  append(tagged, tag);
  // Target 884 falls in the tag. The walk from 0 stops after 417 because the tag holds no header
  // at 834, so the target comes back as it is.
  EXPECT_EQ(find_frame_start(tagged.data(), tagged.size(), 834 + 50, true), 834 + 50)
      << "a byte of the tag after the audio";
  EXPECT_EQ(find_frame_start(tagged.data(), tagged.size(), 500, true), 417)
      << "the last frame before a tag";

  std::vector<uint8_t> mid = frame();
  append(mid, frame());
  append(mid, frame());
  // The slice begins 300 bytes into the first frame, so the third frame sits at 534, and its
  // length of 417 reaches the slice's end at 951, which confirms it.
  EXPECT_EQ(find_frame_start(mid.data() + 300, mid.size() - 300, 834 + 10 - 300, true), 834 - 300)
      << "bytes that begin inside a frame";

  std::vector<uint8_t> noise(4000);
  for (size_t i = 0; i < noise.size(); ++i)
    noise[i] = static_cast<uint8_t>(i * 7 + 3);
  EXPECT_EQ(find_frame_start(noise.data(), noise.size(), 3000, true), -1) << "no audio";
  // With len 0 no header fits, so even target 0 gives -1.
  EXPECT_EQ(find_frame_start(noise.data(), 0, 0, true), -1) << "no bytes";
}

namespace {

// The first frame that the two after it confirm, past false syncs and frames of another
// stream; at the end of the stream a shorter chain that ends it.
TEST(Mp3Frame, FindsAConfirmedFrame) {
  std::vector<uint8_t> s(50, 0x00);
  append(s, header(3, 1, 9, 0));  // a false sync: what follows it is no frame
  s.resize(600, 0x11);
  size_t mpeg2 = s.size();
  append(s, header(2, 1, 9, 0));  // MPEG 2, followed by MPEG 1 frames: another stream
  s.resize(mpeg2 + 144 * 128 / 22, 0x22);
  size_t first = s.size();
  for (int i = 0; i < 3; ++i)
    append(s, frame(i % 2));
  // With len first + 417 + 418 + 3 the third header has only 3 of its 4 bytes, so the chain stops
  // at one confirmation. From first + 1, the frame at first + 417 has only first + 835 after it,
  // and needs at_end to count the end at first + 1252 as its second.
  struct row {
    const char* what;
    size_t len;
    size_t from;
    bool at_end;
    long want;
  } rows[] = {
      {"past false syncs", s.size(), 0, false, static_cast<long>(first)},
      {"from the frame itself", s.size(), first, false, static_cast<long>(first)},
      {"two frames and a header needed", first + 417 + 418 + 3, 0, false, -1},
      {"a chain that ends the stream", first + 417 + 418, 0, true, static_cast<long>(first)},
      {"one frame cut short by the end", first + 417 + 200, 0, true, -1},
      {"the next one", s.size(), first + 1, false, -1},
      {"the next one at the end", s.size(), first + 1, true, static_cast<long>(first + 417)},
  };
  for (const row& r : rows)
    EXPECT_EQ(r.want, find_confirmed_frame(s.data(), r.len, r.from, r.at_end)) << r.what;
}

// Bitrate index 0 counts as free format only when the other fields would parse with a bitrate; a
// reserved sample rate or version still rules it out.
TEST(Mp3Frame, TellsFreeFormat) {
  EXPECT_TRUE(is_free_format_header(header(3, 1, 0, 0).data()));
  EXPECT_TRUE(is_free_format_header(header(2, 2, 0, 1, 1).data()));
  EXPECT_FALSE(is_free_format_header(header(3, 1, 9, 0).data())) << "a bitrate";
  EXPECT_FALSE(is_free_format_header(header(3, 1, 0, 3).data())) << "a reserved sample rate";
  EXPECT_FALSE(is_free_format_header(header(1, 1, 0, 0).data())) << "a reserved version";
}

}  // namespace
