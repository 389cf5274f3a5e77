// SPDX-License-Identifier: GPL-2.0-or-later

// The track as the MPRIS player on the session bus shows it, and the calls from the bus
// carried out: each takes the path of the key that does the same, so a call is answered as a
// key is.

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "bus/mpris.h"
#include "bus/mpris_values.h"
#include "common/clock.h"
#include "common/playback.h"
#include "link/link.h"
#include "stream/status_line.h"
#include "stream/track.h"
#include "stream/track_convert.h"
#include "stream/track_timing.h"
#include "tag/tag_fields.h"

namespace {

const track* shown = nullptr;    // the track playing, while one is
track_timing shown_timing;       // its timing, for a regular file of MP3 frames that tell it
bool shown_free_format = false;  // frames with no length of their own: no seeking in them
uint64_t tracks_begun = 0;

// Calls after one that ended a track, for the next one, as typed keys are.
bus_call waiting[BUS_CALLS_MAX];
size_t waiting_next = 0;
size_t waiting_count = 0;

// Where the track is: the time at the first byte the link still holds (what the link's queue
// holds, where the socket tells it), as the seek keys' timing counts it; for an input that
// has no timing, their count of the playing time.
int64_t position_us() {
  if (!shown)
    return 0;
  if (shown_timing.first_frame < 0)
    return playing_ms(*shown) * 1000;
  int64_t held = link_held_bytes(shown->link);
  int64_t since_start = shown->bytes_sent - shown->resumed_at;
  int64_t offset = shown->bytes_sent - std::clamp<int64_t>(held, 0, since_start);
  return timing_ms_at(shown_timing, offset) * 1000;
}

// A converted track seeks by starting its converter again, anywhere in its time.
bool can_seek(const track& t) {
  return t.input && !t.opening && (!t.input_can_stall || t.converted) &&
         !(&t == shown && shown_free_format);
}

void copy_tag_fields(const tag_fields& fields) {
  mpris_track& m = mpris_shown_track();
  mpris_text(fields.title, fields.id3v1, m.title, sizeof m.title);
  mpris_text(fields.artist, fields.id3v1, m.artist, sizeof m.artist);
  mpris_text(fields.album, fields.id3v1, m.album, sizeof m.album);
  mpris_text(fields.genre, fields.id3v1, m.genre, sizeof m.genre);
}

// A converted file's tags and length, as its converter told them; its bytes tell no time.
void show_converted(const track& t) {
  const converted_file& info = t.converted->info;
  auto text = [&](int field) { return info.fields[field] ? info.fields[field] : ""; };
  copy_tag_fields(tag_fields{text(TITLE), text(ARTIST), text(ALBUM), text(GENRE), false});
  mpris_track& m = mpris_shown_track();
  if (info.duration_ms > 0)
    m.length_us = info.duration_ms * 1000;
  char path[PATH_MAX];
  if (realpath(t.name, path))
    mpris_file_uri(path, m.url, sizeof m.url);
}

// The track's timing, as the seek keys know it, from its first frames.
track_timing timing_of(track& t) {
  int64_t audio_start = known_audio_start(t);
  uint8_t head[16384];
  ssize_t n = pread(fileno(t.input), head, sizeof head, audio_start);
  return read_track_timing(head, n > 0 ? static_cast<size_t>(n) : 0, audio_start, t.file_size);
}

// A Volume set on the bus sets both channels and sends the volume command, shown as after a
// volume key.
step set_volume(track& t, double volume) {
  int percent = mpris_volume_percent(volume);
  playback.volume_left = playback.volume_right = percent;
  playback.volume_shown_until = now_ms() + VOLUME_SHOW_MS;
  if (t.waiting)
    return step::go_on;  // no link yet: the resume sends the volume
  if (send_volume_command(t.link, 100 - percent, 100 - percent) < 0)
    return lose_link(t);
  if (!t.opening)
    redraw_status(t, true);
  return step::go_on;
}

// SetPosition: within the track's time only, as MPRIS has it; past its end nothing happens.
step set_position_from_bus(track& t, const bus_call& call) {
  const mpris_track& m = mpris_shown_track();
  if (!can_seek(t) || call.track != m.number || call.us < 0 ||
      (m.length_us >= 0 && call.us > m.length_us))
    return step::go_on;
  return seek_to(t, mpris_us_to_ms(call.us));
}

step take_bus_call(track& t, const bus_call& call) {
  switch (call.kind) {
    case bus_call_kind::pause:
      return playback.paused ? step::go_on : take_key(t, key::pause);
    case bus_call_kind::play:
      return playback.paused ? take_key(t, key::pause) : step::go_on;
    case bus_call_kind::play_pause:
      return take_key(t, key::pause);
    case bus_call_kind::next:
      return take_key(t, key::next);
    case bus_call_kind::previous:
      return take_key(t, key::previous);
    case bus_call_kind::stop:
      return take_key(t, key::quit);
    case bus_call_kind::seek:
      return can_seek(t) ? seek_by(t, mpris_us_to_ms(call.us)) : step::go_on;
    case bus_call_kind::set_position:
      return set_position_from_bus(t, call);
    case bus_call_kind::volume:
      return set_volume(t, call.volume);
  }
  return step::go_on;
}

}  // namespace

void start_bus_player() {
  if (!mpris_start())
    return;
  mpris_set_position_source(position_us);
  mpris_view view;
  view.volume_left = playback.volume_left;
  view.volume_right = playback.volume_right;
  mpris_show(view);
}

void stop_bus_player() {
  mpris_stop();
  waiting_next = waiting_count = 0;
}

void show_track_on_bus(track& t) {
  if (!mpris_on())
    return;
  shown = &t;
  mpris_track& m = mpris_shown_track();
  m = mpris_track{};
  m.number = ++tracks_begun;
  shown_timing = track_timing{};
  shown_free_format = false;
  if (t.converted) {
    show_converted(t);
  } else if (!t.input_can_stall) {
    with_tag_fields(t.input, copy_tag_fields);
    fseeko(t.input, 0, SEEK_SET);
    shown_timing = timing_of(t);
    shown_free_format =
        shown_timing.first_frame >= 0 && shown_timing.frames == 0 && shown_timing.bytes_per_s == 0;
    if (shown_free_format)
      shown_timing.first_frame = -1;  // no time in its bytes
    if (shown_timing.first_frame >= 0)
      m.length_us = timing_ms_at(shown_timing, t.file_size) * 1000;
    char path[PATH_MAX];
    if (!t.from_stdin && realpath(t.name, path))
      mpris_file_uri(path, m.url, sizeof m.url);
  }
  mpris_show_track();
  tell_bus(t);
}

void forget_track_on_bus() {
  shown = nullptr;
}

void tell_bus(const track& t) {
  if (!mpris_on())
    return;
  if (t.waiting) {
    tell_bus_waiting();
    return;
  }
  mpris_view view;
  view.status = playback.paused ? mpris_status::paused : mpris_status::playing;
  view.volume_left = playback.volume_left;
  view.volume_right = playback.volume_right;
  view.can_seek = can_seek(t);
  mpris_show(view);
}

void tell_bus_waiting() {
  if (!mpris_on())
    return;
  mpris_view view;
  view.volume_left = playback.volume_left;
  view.volume_right = playback.volume_right;
  mpris_show(view);
}

void tell_bus_seeked(const track& t) {
  if (mpris_on() && &t == shown)
    mpris_seeked(position_us());
}

bool bus_calls_waiting() {
  return waiting_next < waiting_count || mpris_more();
}

step take_waiting_bus_calls(track& t) {
  step result = step::go_on;
  while (result == step::go_on && waiting_next < waiting_count)
    result = take_bus_call(t, waiting[waiting_next++]);
  tell_bus(t);
  return result;
}

step take_bus(track& t) {
  if (waiting_next < waiting_count)
    return take_waiting_bus_calls(t);
  waiting_count = mpris_take(waiting);
  waiting_next = 0;
  return take_waiting_bus_calls(t);
}
