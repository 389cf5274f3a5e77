// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// The track the MPRIS player shows, and its Metadata property as a list of entries, built
// apart from the bus's message so that it is tested without one.

#include <cstddef>
#include <cstdint>

#include "bus/mpris_values.h"

/// Room for a text field of the tag, in UTF-8.
constexpr size_t MPRIS_FIELD_MAX = 256;
/// Room for a file: URI: every byte of the longest path percent-encoded.
constexpr size_t MPRIS_URI_MAX = 3 * 4096 + 8;

/// What is known of the track playing, each text empty when unknown.
struct mpris_track {
  uint64_t number = 0;     ///< the run's count of tracks, from 1; 0: none has begun
  int64_t length_us = -1;  ///< the track's playing time; -1: not known
  char title[MPRIS_FIELD_MAX] = "";
  char artist[MPRIS_FIELD_MAX] = "";
  char album[MPRIS_FIELD_MAX] = "";
  char genre[MPRIS_FIELD_MAX] = "";
  char url[MPRIS_URI_MAX] = "";
};

/// One entry of the Metadata dictionary: a key and its value, of the D-Bus type `type`:
/// 'o' and 's' hold `text`, 'x' holds `number`, "as" (`text` in a list of one) has `list` set.
struct metadata_entry {
  const char* key;
  char type;
  bool list;
  const char* text;
  int64_t number;
};

/// The most entries a track's Metadata has.
constexpr size_t METADATA_MAX = 7;

/// Fills `entries` with the Metadata of `track` (its id path in `id`, which must outlive
/// them) and returns how many: none before the first track; then mpris:trackid, the
/// mpris:length when known, and each xesam field that is not empty. Never fails.
size_t metadata_entries(const mpris_track& track, char (&id)[MPRIS_TRACK_ID_MAX],
                        metadata_entry (&entries)[METADATA_MAX]);
