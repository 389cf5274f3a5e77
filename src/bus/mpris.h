// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// The run as an MPRIS 2.2 media player on the session bus: org.mpris.MediaPlayer2 and its
// Player interface at /org/mpris/MediaPlayer2, under the name org.mpris.MediaPlayer2.trackfeed
// (or, when a run holds it, that name's .instance<PID>). The bus's descriptor is one more in
// the streaming loop's wait: mpris_take reads and answers the calls that came, and hands the
// loop what they ask for; mpris_show and mpris_show_track tell the bus what changed. Nothing
// waits on the bus: what it can't take yet stays in sd-bus's queue, and while that holds
// MPRIS_QUEUE_MAX messages no more signals are added to it.

#include <poll.h>

#include <cstddef>
#include <cstdint>

#include "bus/mpris_metadata.h"
#include "bus/mpris_values.h"

/// Messages waiting to go out, beyond which the signals wait for the queue to drain.
constexpr uint64_t MPRIS_QUEUE_MAX = 64;

/// What a call on the bus asks of the run.
enum class bus_call_kind {
  pause,
  play,
  play_pause,
  next,
  previous,
  stop,
  seek,
  set_position,
  volume
};

struct bus_call {
  bus_call_kind kind;
  int64_t us = 0;      ///< seek: the offset; set_position: where to
  uint64_t track = 0;  ///< set_position: the track it is meant for (mpris_track::number)
  double volume = 0;   ///< volume: the Volume asked for
};

/// The most calls one mpris_take hands over.
constexpr size_t BUS_CALLS_MAX = 64;

/// What the run shows on the bus besides the track; see mpris_show.
struct mpris_view {
  mpris_status status = mpris_status::stopped;
  int volume_left = 0;
  int volume_right = 0;
  bool can_seek = false;
};

/// Connects to the session bus and asks for the player's name, when a session bus is named
/// (session_bus_named): without one nothing is loaded or said. A bus that can't be reached
/// or loaded is told in one line on standard error. Returns whether the player is on.
bool mpris_start();

/// Leaves the bus: its name goes with the connection. Nothing when not on.
void mpris_stop();

/// Whether the player is on the bus.
bool mpris_on();

/// The bus's descriptor and the events it waits for, as the last mpris_take or mpris_show
/// left them (no system call); -1 when not on. `*timeout_ms` becomes 0 when calls already
/// read wait to be taken.
void mpris_watch(pollfd* fd, int* timeout_ms);

/// Reads and answers what the bus brought, up to BUS_CALLS_MAX calls, and puts the calls that
/// ask the run for something in `calls`; returns how many. A bus that hung up or failed is
/// told in one line on standard error and left: the run goes on without it.
size_t mpris_take(bus_call (&calls)[BUS_CALLS_MAX]);

/// Whether messages already read wait to be taken: mpris_take stopped at its bound.
bool mpris_more();

/// Where the track is, in microseconds, read when a client asks for the Position; set once.
void mpris_set_position_source(int64_t (*position_us)());

/// Tells the bus the status, the volume and whether the track can be moved in: a
/// PropertiesChanged for what changed since last told. Nothing when not on.
void mpris_show(const mpris_view& view_now);

/// The track the bus shows: fill it in, then call mpris_show_track.
mpris_track& mpris_shown_track();

/// Tells the bus the track changed: a PropertiesChanged for the Metadata.
void mpris_show_track();

/// The Seeked signal, the track now `us` into its time.
void mpris_seeked(int64_t us);
