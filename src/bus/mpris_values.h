// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// The values the MPRIS player shows on the session bus, worked out apart from the bus: its
// name, whether there is a session bus at all, the volume and times in the bus's units, the
// track's id and URI, and text made fit for a D-Bus string.

#include <cstddef>
#include <cstdint>

/// The well-known name a run asks for first.
constexpr char MPRIS_NAME[] = "org.mpris.MediaPlayer2.trackfeed";

/// Room for MPRIS_NAME with ".instance" and the largest process id.
constexpr size_t MPRIS_NAME_MAX = sizeof MPRIS_NAME + 32;

/// Writes the name a run asks for when another holds MPRIS_NAME: MPRIS_NAME ".instance" and
/// the process id `pid`. Never fails.
void mpris_instance_name(char (&name)[MPRIS_NAME_MAX], long pid);

/// Whether a session bus is named for this run, as sd-bus finds one: a non-empty
/// `address` (DBUS_SESSION_BUS_ADDRESS), or else `runtime_dir` (XDG_RUNTIME_DIR) holding a
/// socket "bus", as `is_socket` tells of a path. Null or empty values count as unset.
bool session_bus_named(const char* address, const char* runtime_dir,
                       bool (*is_socket)(const char* path));

/// The playback status as MPRIS names it.
enum class mpris_status { stopped, playing, paused };

/// "Stopped", "Playing" or "Paused".
const char* mpris_status_name(mpris_status status);

/// The Volume property for channels at `left` and `right` percent: their mean, 0.0 to 1.0.
double mpris_volume(int left, int right);

/// The percent, 0 to 100, that a Volume of `volume` sets both channels to: rounded, below 0
/// as 0, above 1 (or not a number) as 100 or 0.
int mpris_volume_percent(double volume);

/// Microseconds, the bus's unit of time, to whole milliseconds, rounded to the nearest.
int64_t mpris_us_to_ms(int64_t us);

/// Room for a track's id, "/trackfeed/track/" and a 64-bit number.
constexpr size_t MPRIS_TRACK_ID_MAX = 48;

/// Writes the object path that names the run's `number`-th track (1 for the first).
void mpris_track_id(char (&id)[MPRIS_TRACK_ID_MAX], uint64_t number);

/// Writes the file: URI of the absolute path `path` into `uri` (`size` bytes), each byte
/// outside the unreserved characters and "/" percent-encoded. Returns false, with `uri`
/// empty, when it doesn't fit or `path` is not absolute.
bool mpris_file_uri(const char* path, char* uri, size_t size);

/// Writes `text` into `out` (`size` bytes, at least 1) as well-formed UTF-8: UTF-8 as it
/// stands, a sequence that is not well-formed as U+FFFD; with `latin1_unless_utf8`, text that
/// is not well-formed UTF-8 as a whole is taken as ISO 8859-1, as ID3v1 tags most often are.
/// Cut at a character's end where it doesn't fit. Never fails.
void mpris_text(const char* text, bool latin1_unless_utf8, char* out, size_t size);
