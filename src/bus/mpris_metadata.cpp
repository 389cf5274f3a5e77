// SPDX-License-Identifier: GPL-2.0-or-later

#include "bus/mpris_metadata.h"

// Builds the Metadata entries in a fixed order: the id path, written into the caller's `id`; the
// length when not negative; then title, artist, album, genre and url when not empty, with artist
// and genre flagged as lists. Track number 0 gives none. Entries point into `track` and `id`.
size_t metadata_entries(const mpris_track& track, char (&id)[MPRIS_TRACK_ID_MAX],
                        metadata_entry (&entries)[METADATA_MAX]) {
  if (track.number == 0)
    return 0;
  size_t n = 0;
  mpris_track_id(id, track.number);
  entries[n++] = {"mpris:trackid", 'o', false, id, 0};
  if (track.length_us >= 0)
    entries[n++] = {"mpris:length", 'x', false, nullptr, track.length_us};
  const struct {
    const char* key;
    bool list;
    const char* text;
  } texts[] = {{"xesam:title", false, track.title},
               {"xesam:artist", true, track.artist},
               {"xesam:album", false, track.album},
               {"xesam:genre", true, track.genre},
               {"xesam:url", false, track.url}};
  for (const auto& t : texts) {
    if (t.text[0] != '\0')
      entries[n++] = {t.key, 's', t.list, t.text, 0};
  }
  return n;
}
