// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// Which files are for the converter: those that begin as a container or stream of another
// format does (FLAC, Ogg, WAV, MP4, Matroska, AIFF, ADTS AAC...). Any other file streams as it
// is, with no converter started for it, so that a run of other bytes costs what it did, and
// the decoding library sees only the formats it is here for.

#include <cstddef>
#include <cstdint>

/// Whether the `len` bytes at `head`, where a file's audio starts (after any ID3v2 tag), begin
/// as a format the converter takes does.
bool looks_like_other_audio(const uint8_t* head, size_t len);
