// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// The self-overwriting status line of a streaming track: progress bar, elapsed time and
// rate (or the volumes for a while after a volume key; "paused" in place of the rate while
// paused), and the low-battery mark.

#include <cstddef>
#include <cstdint>

#include "common/playback.h"

/// How long the volumes replace time and rate after a volume key, at the least.
constexpr int64_t VOLUME_SHOW_MS = 2000;
/// How many blanks a track's end writes over the status line.
constexpr int STATUS_LINE_WIDTH = 78;
/// Room for the longest line with 64-bit numbers, plus its NUL.
constexpr size_t STATUS_LINE_MAX = 128;

/// Formats the whole status line, ending in '\r' and NUL-terminated, into `line`; returns its
/// length. With `columns` above 0 (a terminal's width) the line is fitted into columns - 1
/// characters: the bar shrinks first, to 10 characters at the least, then the line is cut.
/// Never fails: a `file_size` of 0 or below gives an empty bar. The rate is `rate_bytes` sent
/// in `rate_ms`: what was sent since the track, or its last seek, began. `bytes_sent` and
/// `rate_bytes` must stay below 2^56, far above anything a link carries, so that their
/// products fit in 64 bits.
size_t format_status_line(char (&line)[STATUS_LINE_MAX], int64_t bytes_sent, int64_t file_size,
                          int64_t elapsed_ms, int64_t rate_bytes, int64_t rate_ms,
                          const playback_state& state, int columns = 0);

/// How many blanks clear the status line on a terminal `columns` wide (0: not a terminal).
int status_clear_width(int columns);

/// Sets `state.volume_shown_until` to 0 once `now` is later than it.
void expire_volume_display(playback_state& state, int64_t now);

/// How often a terminal gets the status line at most: a person sees no more than 20 redraws a
/// second, and a slow remote login carries no more.
constexpr int64_t STATUS_REDRAW_MS = 50;

/// Whether the status line may be drawn at `now` (ms): always on a pipe or a file; on a
/// terminal once STATUS_REDRAW_MS have passed since the last draw. A redraw refused is
/// remembered as waiting, until the next draw.
bool status_redraw_allowed(int64_t now);

/// Whether a refused redraw waits.
bool status_redraw_waiting();

/// How long until a refused redraw is due (0: now), or -1 when none waits.
int status_redraw_wait_ms(int64_t now);

/// Draws the status line for the global `playback` on console.out, fitted to a terminal
/// `columns` wide (0: no limit), after what console.out holds (console_status), then ends a
/// volume display whose time has passed. Write errors are left to the console.
void show_status(int64_t bytes_sent, int64_t file_size, int64_t elapsed_ms, int64_t rate_bytes,
                 int64_t rate_ms, int columns = 0);

/// Writes a carriage return, `width` blanks and a carriage return to console.out, as a write of
/// its own; nothing on a terminal whose foreground job is another. Write errors are ignored.
void clear_status_line(int width);
