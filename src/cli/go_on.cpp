// SPDX-License-Identifier: GPL-2.0-or-later

#include "cli/go_on.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/positions.h"
#include "cli/positions_file.h"
#include "console/console.h"
#include "stream/stream_track.h"
#include "stream/track_history.h"

namespace {

// Where a track of the run's history came from: the argument (a file or playlist named on the
// command line), the entry in it, and the stamps that tell whether they changed since.
struct place {
  char* argument = nullptr;  // malloc'd absolute path; null for none or "-"
  file_stamp argument_file;
  long entry = 0;
  file_stamp entry_file;
};

struct going_on {
  bool on = false;
  bool read = false;  // the record was read, or found unusable and told
  bool stopping = false;
  char* record = nullptr;
  position_list last;  // the record as the run found it
  // The argument playing: its absolute path (null for none or "-"), and its stamp.
  char* argument = nullptr;
  file_stamp argument_file;
  // The places of the tracks the history keeps, by number (see go_on_track), and the one
  // playing.
  place places[HISTORY_MAX];
  int next_place = 0;
  int playing = -1;
};

going_on state;

file_stamp identify(const char* path) {
  struct stat st;
  file_stamp id = {-1, 0, -1};
  if (stat(path, &st) == 0)
    id = {st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
  return id;
}

bool same(const file_stamp& a, const file_stamp& b) {
  return a.size == b.size && a.mtime_s == b.mtime_s && a.mtime_ns == b.mtime_ns;
}

void warn(const char* what, int err, const char* aside = nullptr) {
  clear_status_for_message();
  print_around(console.err, "Ignoring the record of positions ", state.record, "");
  fprintf(console.err, ": %s", err ? strerror(err) : what);
  if (aside)
    print_around(console.err, "; it is kept as ", aside, "");
  fputs("\n", console.err);
}

// Reads the record once; an unusable one is told in one line and taken as empty, a damaged
// one set aside where the next change won't overwrite it.
void read_record() {
  if (state.read)
    return;
  state.read = true;
  state.record = positions_path();
  if (!state.record)
    return;
  switch (load_positions(state.record, &state.last)) {
    case positions_load::loaded:
    case positions_load::absent:
      break;
    case positions_load::damaged: {
      char* aside = set_aside_positions(state.record);
      warn("it is damaged", 0, aside);
      free(aside);
      break;
    }
    case positions_load::not_a_file:
      warn("it is not a regular file; a new one replaces it", 0);
      break;
    case positions_load::failed:
      warn("", errno);
      break;
  }
}

void put_stop(position_list* list, void* context) {
  put_position(list, *static_cast<const position*>(context));
}

void remove_argument(position_list* list, void* context) {
  remove_position(list, static_cast<const char*>(context));
}

void tell_unwritable(int err) {
  clear_status_for_message();
  print_around(console.err, "Can't keep the position in ", state.record, "");
  if (err == EWOULDBLOCK)
    fprintf(console.err, ": another run kept its folder locked for %d s\n",
            POSITIONS_LOCK_WAIT_MS / 1000);
  else
    fprintf(console.err, ": %s\n", strerror(err));
}

}  // namespace

void go_on_set(bool on) {
  state.on = on;
  fputs(on ? "Going on where the last run stopped.\n" : "Starting every file from its beginning.\n",
        console.out);
}

long go_on_argument(const char* name, bool playlist) {
  free(state.argument);
  state.argument = nullptr;
  if (!state.on || strcmp(name, "-") == 0)
    return 0;
  state.argument = realpath(name, nullptr);
  if (!state.argument)
    return 0;
  state.argument_file = identify(state.argument);
  read_record();
  const position* p = find_position(state.last, state.argument);
  if (!playlist || !p || !same(state.argument_file, p->file))
    return 0;
  return p->entry;
}

int64_t go_on_track(const char* path, long entry, int* number) {
  *number = state.next_place;
  state.next_place = (state.next_place + 1) % HISTORY_MAX;
  place& at = state.places[*number];
  free(at.argument);
  at = place();
  if (!state.argument)
    return 0;
  at.argument = strdup(state.argument);
  at.argument_file = state.argument_file;
  at.entry = entry;
  at.entry_file = identify(path);
  const position* p = find_position(state.last, state.argument);
  if (!p || p->entry != entry || !same(state.argument_file, p->file) ||
      !same(at.entry_file, p->entry_file))
    return 0;
  return p->offset;
}

void go_on_playing(int number) {
  state.playing = number;
}

void go_on_argument_done() {
  if (state.argument && state.record && remove_position(&state.last, state.argument) &&
      change_positions(state.record, remove_argument, state.argument) < 0)
    tell_unwritable(errno);
  free(state.argument);
  state.argument = nullptr;
}

void go_on_stop() {
  // Told once, whatever stops next; a signal while the record is written stops the run.
  if (state.stopping || state.playing < 0)
    return;
  state.stopping = true;
  const place& at = state.places[state.playing];
  if (!at.argument || !state.record)
    return;
  position p;
  p.path = at.argument;
  p.file = at.argument_file;
  p.entry = at.entry;
  p.entry_file = at.entry_file;
  p.offset = track_stop_position();
  if (change_positions(state.record, put_stop, &p) < 0)
    tell_unwritable(errno);
}

void go_on_end() {
  free(state.argument);
  state.argument = nullptr;
  free(state.record);
  state.record = nullptr;
  free_positions(&state.last);
  for (place& at : state.places) {
    free(at.argument);
    at = place();
  }
}
