// SPDX-License-Identifier: GPL-2.0-or-later

#include "stream/media_kind.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

bool looks(const std::string& head) {
  return looks_like_other_audio(reinterpret_cast<const uint8_t*>(head.data()), head.size());
}

TEST(MediaKind, TheFormatsOfTheConverter) {
  const std::string yes[] = {
      "fLaC\0\0\0\x22"s,
      "OggS\0\x02"s,
      "RIFF\x24\0\0\0WAVEfmt "s,
      "RF64\xFF\xFF\xFF\xFFWAVEds64"s,
      "RIFF\0\0\0\0AVI LIST"s,
      "\0\0\0\x20"
      "ftypM4B \0\0\0\0"s,
      "\0\0\0\x18"
      "ftypisom"s,
      "\x1A\x45\xDF\xA3\x9F"s,
      "FORM\0\0\0\0AIFFCOMM"s,
      "\xFF\xF1\x50\x80"s,  // ADTS, 44.1 kHz
      "\xFF\xF9\x4C\x80"s,  // ADTS with MPEG-2's id bit, 48 kHz
  };
  for (const auto& head : yes)
    EXPECT_TRUE(looks(head)) << head;
}

TEST(MediaKind, AnythingElseStreamsAsItIs) {
  const std::string no[] = {
      ""s,
      "fLa"s,
      "\xFF\xFB\x90\x00"s,  // MPEG-1 Layer III
      "\xFF\xF3\x90\x00"s,  // MPEG-2 Layer III
      "\xFF\xF1\x3C\x80"s,  // ADTS sync with a reserved rate index
      "RIFF\x24\0\0\0WAVX"s,
      "ID3\x04"s,
      "#EXTM3U\n"s,
      "random bytes that say nothing"s,
      std::string(64, '\0'),
  };
  for (const auto& head : no)
    EXPECT_FALSE(looks(head)) << head;
}

}  // namespace
