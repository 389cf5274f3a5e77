// SPDX-License-Identifier: GPL-2.0-or-later

#include "stream/track_history.h"

#include <cstdlib>
#include <cstring>

// Keeps the names of tracks played, oldest first, in parallel arrays; each add makes the newest
// the one playing, so history_previous gives the name added just before it.
track_history history;

void history_add(track_history& h, const char* name, bool listed, int place) {
  // When full, the oldest name is freed and all three arrays shift down one.
  if (h.count == HISTORY_MAX) {
    free(h.names[0]);
    memmove(h.names, h.names + 1, sizeof h.names[0] * (HISTORY_MAX - 1));
    memmove(h.listed, h.listed + 1, sizeof h.listed[0] * (HISTORY_MAX - 1));
    memmove(h.places, h.places + 1, sizeof h.places[0] * (HISTORY_MAX - 1));
    --h.count;
  }
  char* copy = strdup(name);
  // Without memory for the copy, the whole history is emptied.
  if (!copy) {
    history_clear(h);
    return;
  }
  h.names[h.count] = copy;
  h.listed[h.count] = listed;
  h.places[h.count] = place;
  h.at = h.count++;
}

void history_clear(track_history& h) {
  for (int i = 0; i < h.count; ++i)
    free(h.names[i]);
  h.count = 0;
  h.at = -1;
}

const char* history_previous(const track_history& h) {
  return h.at > 0 ? h.names[h.at - 1] : nullptr;
}
