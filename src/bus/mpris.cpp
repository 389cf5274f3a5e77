// SPDX-License-Identifier: GPL-2.0-or-later

#include "bus/mpris.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bus/sd_bus_api.h"
#include "console/console.h"
#include "console/console_output.h"

namespace {

constexpr char OBJECT_PATH[] = "/org/mpris/MediaPlayer2";
constexpr char ROOT_INTERFACE[] = "org.mpris.MediaPlayer2";
constexpr char PLAYER_INTERFACE[] = "org.mpris.MediaPlayer2.Player";
// The answer of RequestName when another connection holds the name.
constexpr uint32_t NAME_EXISTS = 3;

const sd_bus_api* sd = nullptr;
sd_bus* bus = nullptr;
bool told = false;            // a line about the bus was written: no more, nor another try
bool asked_instance = false;  // the name with .instance<PID> was asked for
bool name_refused = false;    // the player can't be seen: the bus is left once its call ends
pollfd watched = {-1, 0, 0};
bool more = false;  // sd_bus_process had more to do when the last mpris_take ended

bus_call pending[BUS_CALLS_MAX];
size_t pending_count = 0;

mpris_view view;          // as the run last told it
mpris_view shown;         // as the bus was last told it
bool track_shown = true;  // the bus was told of `track`
mpris_track track;
int64_t (*position_source)() = nullptr;

// One line on standard error about the bus, the first time only; `why` may be the bus's
// words, shown as any text from outside.
void tell(const char* what, const char* why) {
  if (told)
    return;
  told = true;
  clear_status_for_message();
  fprintf(console.err, "%s (", what);
  print_around(console.err, "", why, "): no MPRIS player for this run.\n");
}

void leave_bus() {
  if (bus)
    sd->close_unref(bus);
  bus = nullptr;
  watched.fd = -1;
  more = false;
}

// The descriptor and events that the loop's wait watches, kept so that it costs no call.
void refresh_watch() {
  int events = sd->get_events(bus);
  watched = {sd->get_fd(bus), static_cast<short>(events > 0 ? events : POLLIN), 0};
}

bool queue_has_room() {
  uint64_t queued = 0;
  return sd->get_n_queued_write(bus, &queued) < 0 || queued < MPRIS_QUEUE_MAX;
}

// A call that asks the run for something is answered at once, and handed to the loop.
int take_call(sd_bus_message* m, const bus_call& call) {
  if (pending_count == BUS_CALLS_MAX)
    return -EBUSY;
  pending[pending_count++] = call;
  return sd->reply_method_return(m, "");
}

int on_next(sd_bus_message* m, void* /*userdata*/, sd_bus_error* /*error*/) {
  return take_call(m, {bus_call_kind::next});
}
int on_previous(sd_bus_message* m, void* /*userdata*/, sd_bus_error* /*error*/) {
  return take_call(m, {bus_call_kind::previous});
}
int on_pause(sd_bus_message* m, void* /*userdata*/, sd_bus_error* /*error*/) {
  return take_call(m, {bus_call_kind::pause});
}
int on_play_pause(sd_bus_message* m, void* /*userdata*/, sd_bus_error* /*error*/) {
  return take_call(m, {bus_call_kind::play_pause});
}
int on_play(sd_bus_message* m, void* /*userdata*/, sd_bus_error* /*error*/) {
  return take_call(m, {bus_call_kind::play});
}
int on_stop(sd_bus_message* m, void* /*userdata*/, sd_bus_error* /*error*/) {
  return take_call(m, {bus_call_kind::stop});
}

int on_seek(sd_bus_message* m, void* /*userdata*/, sd_bus_error* /*error*/) {
  int64_t us = 0;
  int r = sd->message_read(m, "x", &us);
  return r < 0 ? r : take_call(m, {bus_call_kind::seek, us});
}

// Meant for another track than the one playing, it does nothing.
int on_set_position(sd_bus_message* m, void* /*userdata*/, sd_bus_error* /*error*/) {
  const char* id = nullptr;
  int64_t us = 0;
  int r = sd->message_read(m, "ox", &id, &us);
  if (r < 0)
    return r;
  char current[MPRIS_TRACK_ID_MAX];
  mpris_track_id(current, track.number);
  if (track.number == 0 || strcmp(id, current) != 0)
    return sd->reply_method_return(m, "");
  return take_call(m, {bus_call_kind::set_position, us, track.number});
}

int on_open_uri(sd_bus_message* /*call*/, void* /*userdata*/, sd_bus_error* /*error*/) {
  return -EOPNOTSUPP;  // plays what it was given on its command line only
}

int on_raise(sd_bus_message* m, void* /*userdata*/, sd_bus_error* /*error*/) {
  return sd->reply_method_return(m, "");  // CanRaise is false: nothing to raise
}

int get_true(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/,
             const char* /*property*/, sd_bus_message* reply, void* /*userdata*/,
             sd_bus_error* /*error*/) {
  return sd->message_append(reply, "b", 1);
}
int get_false(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/,
              const char* /*property*/, sd_bus_message* reply, void* /*userdata*/,
              sd_bus_error* /*error*/) {
  return sd->message_append(reply, "b", 0);
}
int get_identity(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/,
                 const char* /*property*/, sd_bus_message* reply, void* /*userdata*/,
                 sd_bus_error* /*error*/) {
  return sd->message_append(reply, "s", "trackfeed");
}
int get_uri_schemes(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/,
                    const char* /*property*/, sd_bus_message* reply, void* /*userdata*/,
                    sd_bus_error* /*error*/) {
  return sd->message_append(reply, "as", 1, "file");
}
int get_mime_types(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/,
                   const char* /*property*/, sd_bus_message* reply, void* /*userdata*/,
                   sd_bus_error* /*error*/) {
  return sd->message_append(reply, "as", 1, "audio/mpeg");
}
int get_status(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/,
               const char* /*property*/, sd_bus_message* reply, void* /*userdata*/,
               sd_bus_error* /*error*/) {
  return sd->message_append(reply, "s", mpris_status_name(view.status));
}
int get_rate(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/,
             const char* /*property*/, sd_bus_message* reply, void* /*userdata*/,
             sd_bus_error* /*error*/) {
  return sd->message_append(reply, "d", 1.0);
}
int get_volume(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/,
               const char* /*property*/, sd_bus_message* reply, void* /*userdata*/,
               sd_bus_error* /*error*/) {
  return sd->message_append(reply, "d", mpris_volume(view.volume_left, view.volume_right));
}
int get_position(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/,
                 const char* /*property*/, sd_bus_message* reply, void* /*userdata*/,
                 sd_bus_error* /*error*/) {
  int64_t us = position_source && track.number ? position_source() : 0;
  return sd->message_append(reply, "x", us);
}
int get_can_seek(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/,
                 const char* /*property*/, sd_bus_message* reply, void* /*userdata*/,
                 sd_bus_error* /*error*/) {
  return sd->message_append(reply, "b", view.can_seek ? 1 : 0);
}

int append_entry(sd_bus_message* reply, const metadata_entry& e) {
  if (e.type == 'x')
    return sd->message_append(reply, "{sv}", e.key, "x", e.number);
  if (e.list)
    return sd->message_append(reply, "{sv}", e.key, "as", 1, e.text);
  const char type[] = {e.type, '\0'};
  return sd->message_append(reply, "{sv}", e.key, type, e.text);
}

int get_metadata(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/,
                 const char* /*property*/, sd_bus_message* reply, void* /*userdata*/,
                 sd_bus_error* /*error*/) {
  char id[MPRIS_TRACK_ID_MAX];
  metadata_entry entries[METADATA_MAX];
  size_t n = metadata_entries(track, id, entries);
  int r = sd->message_open_container(reply, 'a', "{sv}");
  for (size_t i = 0; r >= 0 && i < n; ++i)
    r = append_entry(reply, entries[i]);
  return r < 0 ? r : sd->message_close_container(reply);
}

int set_volume(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/,
               const char* /*property*/, sd_bus_message* value, void* /*userdata*/,
               sd_bus_error* /*error*/) {
  double volume = 0;
  int r = sd->message_read(value, "d", &volume);
  if (r < 0)
    return r;
  if (pending_count == BUS_CALLS_MAX)
    return -EBUSY;
  bus_call call = {bus_call_kind::volume};
  call.volume = volume;
  pending[pending_count++] = call;
  return 0;
}

int set_rate(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/,
             const char* /*property*/, sd_bus_message* value, void* /*userdata*/,
             sd_bus_error* /*error*/) {
  double rate = 0;
  return sd->message_read(value, "d", &rate);  // plays at 1.0 only, as the player does
}

constexpr uint64_t CONSTANT = SD_BUS_VTABLE_PROPERTY_CONST;
constexpr uint64_t CHANGING = SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE;

// The first element of each, the start, is written when the library is loaded: it refers to
// data of the library.
sd_bus_vtable root_vtable[] = {
    {},
    SD_BUS_METHOD("Raise", "", "", on_raise, 0),
    SD_BUS_METHOD("Quit", "", "", on_stop, 0),
    SD_BUS_PROPERTY("CanQuit", "b", get_true, 0, CONSTANT),
    SD_BUS_PROPERTY("CanRaise", "b", get_false, 0, CONSTANT),
    SD_BUS_PROPERTY("HasTrackList", "b", get_false, 0, CONSTANT),
    SD_BUS_PROPERTY("Identity", "s", get_identity, 0, CONSTANT),
    SD_BUS_PROPERTY("SupportedUriSchemes", "as", get_uri_schemes, 0, CONSTANT),
    SD_BUS_PROPERTY("SupportedMimeTypes", "as", get_mime_types, 0, CONSTANT),
    SD_BUS_VTABLE_END,
};

sd_bus_vtable player_vtable[] = {
    {},
    SD_BUS_METHOD("Next", "", "", on_next, 0),
    SD_BUS_METHOD("Previous", "", "", on_previous, 0),
    SD_BUS_METHOD("Pause", "", "", on_pause, 0),
    SD_BUS_METHOD("PlayPause", "", "", on_play_pause, 0),
    SD_BUS_METHOD("Stop", "", "", on_stop, 0),
    SD_BUS_METHOD("Play", "", "", on_play, 0),
    SD_BUS_METHOD("Seek", "x", "", on_seek, 0),
    SD_BUS_METHOD("SetPosition", "ox", "", on_set_position, 0),
    SD_BUS_METHOD("OpenUri", "s", "", on_open_uri, 0),
    SD_BUS_SIGNAL("Seeked", "x", 0),
    SD_BUS_PROPERTY("PlaybackStatus", "s", get_status, 0, CHANGING),
    SD_BUS_WRITABLE_PROPERTY("Rate", "d", get_rate, set_rate, 0, CHANGING),
    SD_BUS_PROPERTY("Metadata", "a{sv}", get_metadata, 0, CHANGING),
    SD_BUS_WRITABLE_PROPERTY("Volume", "d", get_volume, set_volume, 0, CHANGING),
    SD_BUS_PROPERTY("Position", "x", get_position, 0, 0),
    SD_BUS_PROPERTY("MinimumRate", "d", get_rate, 0, CONSTANT),
    SD_BUS_PROPERTY("MaximumRate", "d", get_rate, 0, CONSTANT),
    SD_BUS_PROPERTY("CanGoNext", "b", get_true, 0, CHANGING),
    SD_BUS_PROPERTY("CanGoPrevious", "b", get_true, 0, CHANGING),
    SD_BUS_PROPERTY("CanPlay", "b", get_true, 0, CHANGING),
    SD_BUS_PROPERTY("CanPause", "b", get_true, 0, CHANGING),
    SD_BUS_PROPERTY("CanSeek", "b", get_can_seek, 0, CHANGING),
    SD_BUS_PROPERTY("CanControl", "b", get_true, 0, CONSTANT),
    SD_BUS_VTABLE_END,
};

void write_start(sd_bus_vtable* vtable) {
  vtable[0] = {};
  vtable[0].type = _SD_BUS_VTABLE_START;
  vtable[0].x.start.element_size = sizeof(sd_bus_vtable);
  vtable[0].x.start.features = _SD_BUS_VTABLE_PARAM_NAMES;
  vtable[0].x.start.vtable_format_reference = sd->object_vtable_format;
}

// The answer to RequestName: the name is the run's, or another run holds it and the run asks
// for its own instance's.
int on_name_answer(sd_bus_message* m, void* /*userdata*/, sd_bus_error* /*error*/) {
  const sd_bus_error* refusal = sd->message_get_error(m);
  uint32_t answer = 0;
  if (!refusal && sd->message_read(m, "u", &answer) >= 0 && answer == NAME_EXISTS &&
      !asked_instance) {
    asked_instance = true;
    static char name[MPRIS_NAME_MAX];
    mpris_instance_name(name, static_cast<long>(getpid()));
    int r = sd->request_name_async(bus, nullptr, name, 0, on_name_answer, nullptr);
    if (r < 0) {
      tell("The session bus can't be asked for a name", strerror(-r));
      name_refused = true;
    }
    return 0;
  }
  if (refusal) {
    tell("The session bus refused the player's name", refusal->message ? refusal->message : "");
    name_refused = true;
  }
  return 0;
}

bool is_socket(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISSOCK(st.st_mode);
}

// Puts the player's two interfaces on the bus and asks for its name.
int offer_player() {
  write_start(root_vtable);
  write_start(player_vtable);
  int r = sd->add_object_vtable(bus, nullptr, OBJECT_PATH, ROOT_INTERFACE, root_vtable, nullptr);
  if (r >= 0)
    r = sd->add_object_vtable(bus, nullptr, OBJECT_PATH, PLAYER_INTERFACE, player_vtable, nullptr);
  if (r >= 0)
    r = sd->request_name_async(bus, nullptr, MPRIS_NAME, 0, on_name_answer, nullptr);
  return r;
}

// Tells the bus what changed and it was not told yet, while its queue has room.
void show_changes() {
  if (!bus || !queue_has_room())
    return;
  const char* names[5];
  size_t n = 0;
  if (!track_shown)
    names[n++] = "Metadata";
  if (view.status != shown.status)
    names[n++] = "PlaybackStatus";
  if (view.volume_left != shown.volume_left || view.volume_right != shown.volume_right)
    names[n++] = "Volume";
  if (view.can_seek != shown.can_seek)
    names[n++] = "CanSeek";
  if (n == 0)
    return;
  names[n] = nullptr;
  sd->emit_properties_changed_strv(bus, OBJECT_PATH, PLAYER_INTERFACE, const_cast<char**>(names));
  shown = view;
  track_shown = true;
  refresh_watch();
}

}  // namespace

bool mpris_start() {
  if (bus)
    return true;
  if (told ||
      !session_bus_named(getenv("DBUS_SESSION_BUS_ADDRESS"), getenv("XDG_RUNTIME_DIR"), is_socket))
    return false;
  const char* error = "";
  sd = load_sd_bus(&error);
  if (!sd) {
    tell("libsystemd can't be loaded for the session bus", error);
    return false;
  }
  asked_instance = false;
  name_refused = false;
  int r = sd->open_user(&bus);
  if (r < 0) {
    bus = nullptr;
    tell("The session bus can't be reached", strerror(-r));
    return false;
  }
  r = offer_player();
  if (r < 0) {
    leave_bus();
    tell("The session bus can't take the player", strerror(-r));
    return false;
  }
  shown = view;
  refresh_watch();
  return true;
}

void mpris_stop() {
  leave_bus();
}

bool mpris_on() {
  return bus != nullptr;
}

void mpris_watch(pollfd* fd, int* timeout_ms) {
  *fd = watched;
  if (more)
    *timeout_ms = 0;
}

size_t mpris_take(bus_call (&calls)[BUS_CALLS_MAX]) {
  if (!bus)
    return 0;
  pending_count = 0;
  int r = 1;
  // A bounded number of messages at a time: a flood of calls never holds up the link.
  for (size_t i = 0; r > 0 && i < BUS_CALLS_MAX && pending_count < BUS_CALLS_MAX; ++i)
    r = sd->process(bus, nullptr);
  if (r < 0 || name_refused) {
    leave_bus();
    if (r < 0)
      tell("The session bus hung up", strerror(-r));
    return 0;
  }
  more = r > 0;
  show_changes();
  refresh_watch();
  memcpy(calls, pending, pending_count * sizeof(bus_call));
  return pending_count;
}

bool mpris_more() {
  return more;
}

void mpris_set_position_source(int64_t (*position_us)()) {
  position_source = position_us;
}

void mpris_show(const mpris_view& view_now) {
  view = view_now;
  show_changes();
}

mpris_track& mpris_shown_track() {
  return track;
}

void mpris_show_track() {
  track_shown = false;
  show_changes();
}

void mpris_seeked(int64_t us) {
  if (!bus || !queue_has_room())
    return;
  sd->emit_signal(bus, OBJECT_PATH, PLAYER_INTERFACE, "Seeked", "x", us);
  refresh_watch();
}
