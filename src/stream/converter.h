// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// The converter of other formats to MP3 (src/convert, trackfeed-convert), as trackfeed runs
// it: a process of its own per converted track, whose MP3 comes on one pipe and whose lines
// about the file (src/convert/side_channel.h) on another. It is ended by its PID, and it
// ends with trackfeed whatever ends that: the kernel kills it when trackfeed dies, and its
// pipes close.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

/// The converter's MP3 is 192 kbit/s, constant: 24 bytes every ms, so bytes and time map
/// exactly.
constexpr int64_t CONVERTED_BYTES_PER_MS = 24;

/// The most bytes of lines the converter is heard out for; more is nonsense.
constexpr size_t CONVERTER_LINES_MAX = 16384;

struct converter {
  pid_t pid = -1;
  int mp3_fd = -1;                      ///< the read end of its standard output, nonblocking
  int side_fd = -1;                     ///< the read end of its lines, nonblocking
  char lines[CONVERTER_LINES_MAX + 1];  // NOLINT: filled as read, up to lines_len
  size_t lines_len = 0;
  bool lines_ended = false;  ///< the converter closed its lines (or sent too many)
};

/// The converter's path: $TRACKFEED_CONVERTER where it is set (a stand-in, for the tests),
/// else where it is installed beside trackfeed (../libexec/trackfeed/ from its folder).
const char* converter_path();

/// Starts the converter on the file `path` from `start_ms` into it, with descriptors of its
/// own (standard input /dev/null, its standard error trackfeed's) and the signals at their
/// defaults. Returns -1 with errno set when it can't be started (ENOENT: not installed).
int start_converter(converter* c, const char* path, int64_t start_ms);

/// Reads what the converter's lines have ready into `lines`. Never waits; sets lines_ended at
/// their end. Returns -1 with errno set on a read error.
int read_converter_lines(converter* c);

/// Ends the converter by its PID (SIGKILL, unless it exited already) and closes its pipes.
/// Returns its wait status; -1 when none was running.
int end_converter(converter* c);
