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

namespace {

struct file_id {
  int64_t size = -1;
  int64_t mtime_ns = -1;
};

struct going_on {
  bool on = false;
  bool read = false;  // the record was read, or found unusable and told
  char* record = nullptr;
  position_list last;  // the record as the run found it
  // The argument playing: its absolute path (null for none or "-"), and its track.
  char* argument = nullptr;
  file_id argument_id;
  long entry = 0;
  file_id entry_id;
  bool elsewhere = false;
};

going_on state;

file_id identify(const char* path) {
  struct stat st;
  file_id id;
  if (stat(path, &st) == 0) {
    id.size = st.st_size;
    id.mtime_ns = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  }
  return id;
}

bool same(const file_id& id, int64_t size, int64_t mtime_ns) {
  return id.size == size && id.mtime_ns == mtime_ns;
}

void warn(const char* what, int err) {
  clear_status_for_message();
  print_around(console.err, "Ignoring the record of positions ", state.record, "");
  fprintf(console.err, ": %s\n", err ? strerror(err) : what);
}

// Reads the record once; an unusable one is told in one line and taken as empty.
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
    case positions_load::damaged:
      warn("it is damaged", 0);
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
  state.entry = 0;
  state.elsewhere = false;
  if (!state.on || strcmp(name, "-") == 0)
    return 0;
  state.argument = realpath(name, nullptr);
  if (!state.argument)
    return 0;
  state.argument_id = identify(state.argument);
  read_record();
  const position* p = find_position(state.last, state.argument);
  if (!playlist || !p || !same(state.argument_id, p->size, p->mtime_ns))
    return 0;
  return p->entry;
}

int64_t go_on_track(const char* path, long entry) {
  state.entry = entry;
  state.elsewhere = false;
  if (!state.argument)
    return 0;
  state.entry_id = identify(path);
  const position* p = find_position(state.last, state.argument);
  if (!p || p->entry != entry || !same(state.argument_id, p->size, p->mtime_ns) ||
      !same(state.entry_id, p->entry_size, p->entry_mtime_ns))
    return 0;
  if (p->time_ms >= 0)
    start_next_track_at_time(p->time_ms);
  return p->offset;
}

void go_on_elsewhere(bool elsewhere) {
  state.elsewhere = elsewhere;
}

void go_on_argument_done() {
  if (state.argument && state.record && remove_position(&state.last, state.argument) &&
      change_positions(state.record, remove_argument, state.argument) < 0)
    tell_unwritable(errno);
  free(state.argument);
  state.argument = nullptr;
}

void go_on_stop() {
  if (!state.argument || !state.record)
    return;
  position p;
  p.path = state.argument;
  p.size = state.argument_id.size;
  p.mtime_ns = state.argument_id.mtime_ns;
  p.entry = state.entry;
  p.entry_size = state.entry_id.size;
  p.entry_mtime_ns = state.entry_id.mtime_ns;
  p.offset = state.elsewhere ? 0 : track_stop_position();
  p.time_ms = state.elsewhere ? -1 : track_stop_ms();
  if (p.time_ms >= 0)
    p.offset = 0;
  if (change_positions(state.record, put_stop, &p) < 0)
    tell_unwritable(errno);
  free(state.argument);
  state.argument = nullptr;  // told once, whatever stops next
}

void go_on_end() {
  free(state.argument);
  state.argument = nullptr;
  free(state.record);
  state.record = nullptr;
  free_positions(&state.last);
}
