// SPDX-License-Identifier: GPL-2.0-or-later

#include "stream/media_kind.h"

#include <cstring>

namespace {

bool at(const uint8_t* head, size_t len, size_t offset, const char* magic, size_t n) {
  return offset + n <= len && memcmp(head + offset, magic, n) == 0;
}

// ADTS, raw AAC: a 12-bit sync, the layer bits 00 that no MPEG audio frame has, and a sample
// rate index that is one.
bool is_adts(const uint8_t* head, size_t len) {
  return len >= 3 && head[0] == 0xFF && (head[1] & 0xF6) == 0xF0 && ((head[2] >> 2) & 0xF) < 13;
}

}  // namespace

bool looks_like_other_audio(const uint8_t* head, size_t len) {
  static const struct {
    size_t offset;
    const char* magic;
    size_t n;
  } MAGIC[] = {
      {0, "fLaC", 4},                              // FLAC
      {0, "OggS", 4},                              // Ogg: Vorbis, Opus, FLAC
      {8, "WAVE", 4},                              // RIFF or RF64 WAV
      {8, "AVI ", 4},                              // AVI
      {4, "ftyp", 4},                              // MP4, M4A, M4B, MOV, 3GP
      {0, "\x1A\x45\xDF\xA3", 4},                  // Matroska, WebM
      {8, "AIFF", 4},                              // AIFF
      {8, "AIFC", 4},                              // AIFF-C
      {0, "riff\x2E\x91\xCF\x11", 8},              // Wave64
      {0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11", 8},  // ASF: WMA, WMV
      {0, "MAC ", 4},                              // Monkey's Audio
      {0, "wvpk", 4},                              // WavPack
      {0, "caff", 4},                              // Core Audio
  };
  for (const auto& m : MAGIC)
    if (at(head, len, m.offset, m.magic, m.n))
      return true;
  return is_adts(head, len);
}
