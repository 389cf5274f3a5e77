// SPDX-License-Identifier: GPL-2.0-or-later

// A file of another format played as an MP3 track, through the converter: starting it,
// hearing what it says of the file, checking its MP3, starting it again for a seek, and
// ending it with the track.

#include "stream/track_convert.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/clock.h"
#include "console/console.h"
#include "stream/converter_lines.h"
#include "stream/media_kind.h"
#include "stream/mp3_frame.h"
#include "stream/resume_point.h"
#include "stream/sent_ring.h"
#include "stream/status_line.h"
#include "tag/show_tag.h"

namespace {

// Whether the file is for the converter: its audio, after any ID3v2 tag, begins as another
// format's does (media_kind.h). None of those beginnings is an MPEG audio frame header, so an
// MP3, whose audio begins with frames, is never converted; and the test costs an MP3 one
// read of a few bytes.
bool is_other_audio(track& t) {
  uint8_t head[16];
  ssize_t n = pread(fileno(t.input), head, sizeof head, known_audio_start(t));
  return n > 0 && looks_like_other_audio(head, static_cast<size_t>(n));
}

void report(const track& t, const char* why) {
  clear_status_for_message();
  print_around(console.err, "Error converting file \"", t.name, "\": ");
  fprintf(console.err, "%s\n", why);
}

// The track's bytes begin again at `ms`: the converter's first byte is the track's there.
void begin_bytes_at(track& t, conversion& c, int64_t ms) {
  int64_t offset = ms * CONVERTED_BYTES_PER_MS;
  t.bytes_sent = offset;
  t.resumed_at = offset;
  t.audio_start = offset;
  t.filled = 0;
  t.replay_next = t.replay_end = 0;
  t.input_ended = false;
  t.input_errno = 0;
  sent_ring_restart(&t.ring, offset);
  c.next_frame = offset;
  c.have = 0;
  c.read_end = offset;
  c.nonsense = false;
  t.input_deadline_ms = now_ms() + CONVERTER_SILENCE_MS;
}

// Starts the converter `ms` into the file. The track's input is its MP3 then, when `mp3`;
// else (the first start, its lines awaited) none yet.
int start_at(track& t, conversion& c, int64_t ms, bool mp3) {
  if (start_converter(&c.process, t.name, ms) < 0)
    return -1;
  if (mp3) {
    FILE* input = fdopen(c.process.mp3_fd, "rb");
    if (!input) {
      end_converter(&c.process);
      return -1;
    }
    c.process.mp3_fd = -1;  // the stream holds it now
    t.input = input;
  }
  return 0;
}

// Waits in the loop, as for a FIFO's first bytes, until the converter's lines about the file
// are whole; input_ready then, with `*file` read from them.
step await_lines(track& t, conversion& c, converted_file* file) {
  t.input = nullptr;
  t.playlist_fd = c.process.side_fd;
  t.input_deadline_ms = now_ms() + CONVERTER_SILENCE_MS;
  for (;;) {
    t.opening = true;
    step result = pump_relinking(t);
    if (result != step::input_ready)
      return result;
    if (t.input_ended || read_converter_lines(&c.process) < 0) {
      report(t, t.input_errno == ETIMEDOUT ? "the converter gave nothing for 10 s"
                                           : "the converter can't be heard");
      return step::finished;
    }
    int whole = read_converted_file(c.process.lines, c.process.lines_len, file);
    if (whole > 0)
      return step::input_ready;
    if (whole < 0 || c.process.lines_ended) {
      report(t, whole < 0 ? "the converter's lines make no sense"
                          : "the converter ended without a word");
      return step::finished;
    }
  }
}

void show_converted_tags(const converted_file& file) {
  bool any = false;
  for (const char* field : file.fields)
    any = any || field;
  if (any)
    show_tag_fields(file.fields);
  else
    fputs("No ID3 tag\n", console.out);
}

// The time is exact: the converter starts there.
void tell_going_on(const track& t, int64_t ms) {
  char at[64];
  snprintf(at, sizeof at, "Going on from %lld:%02lld of ", static_cast<long long>(ms / 60000),
           static_cast<long long>(ms / 1000 % 60));
  print_around(console.out, at, t.name, "\n");
}

}  // namespace

step convert_track(track& t, conversion& c, int64_t start_ms) {
  if (!is_other_audio(t))
    return step::go_on;
  c.file = t.input;
  if (start_at(t, c, start_ms, false) < 0) {
    // No converter installed: a system for MP3 alone streams every file as it is.
    if (errno == ENOENT)
      return step::go_on;
    report(t, strerror(errno));
    return step::finished;
  }
  t.converted = &c;
  converted_file file;
  step result = await_lines(t, c, &file);
  t.playlist_fd = 0;
  t.input = c.file;
  if (result != step::input_ready)
    return result;
  if (file.none) {
    end_conversion(t);
    return step::go_on;
  }
  show_converted_tags(file);
  c.info = file;
  c.duration_ms = file.duration_ms;
  t.file_size = file.duration_ms * CONVERTED_BYTES_PER_MS;
  FILE* mp3 = fdopen(c.process.mp3_fd, "rb");
  if (!mp3) {
    report(t, strerror(errno));
    return step::finished;
  }
  c.process.mp3_fd = -1;
  t.input = mp3;
  begin_bytes_at(t, c, start_ms);
  if (start_ms > 0) {
    t.went_on = true;
    tell_going_on(t, start_ms);
  }
  return step::input_ready;
}

size_t take_converted(track& t, const uint8_t* bytes, size_t n) {
  conversion& c = *t.converted;
  t.input_deadline_ms = now_ms() + CONVERTER_SILENCE_MS;
  int64_t offset = c.read_end;
  c.read_end += static_cast<int64_t>(n);
  // Frame after frame, with no break: the converter's MP3 has nothing else.
  for (;;) {
    while (c.have < 4) {
      int64_t at = c.next_frame + c.have;
      if (at >= c.read_end)
        return n;
      c.head[c.have++] = bytes[at - offset];
    }
    mp3_frame frame;
    if (!parse_frame_header(c.head, &frame))
      break;
    c.have = 0;
    c.next_frame += frame.length;
  }
  // What comes before the first header that is none is sent; the track ends there.
  c.nonsense = true;
  t.input_ended = true;
  return c.next_frame > offset ? static_cast<size_t>(c.next_frame - offset) : 0;
}

void report_converted_end(const track& t) {
  conversion& c = *t.converted;
  if (c.nonsense)
    report(t, "the converter's output is no MP3");
  else if (t.input_errno == ETIMEDOUT)
    report(t, "the converter gave nothing for 10 s");
  else if (t.input_errno)
    report(t, strerror(t.input_errno));
  else if (read_converter_lines(&c.process) < 0 ||
           !converter_finished(c.process.lines, c.process.lines_len))
    report(t, "the converter ended early");
}

step convert_again_at(track& t, int64_t ms) {
  conversion& c = *t.converted;
  fclose(t.input);
  t.input = c.file;
  end_converter(&c.process);
  begin_bytes_at(t, c, ms);
  if (start_at(t, c, ms, true) < 0) {
    t.input_ended = true;
    t.input_errno = errno;
  }
  set_position(t, ms);
  step result = send_start_commands(t);
  if (result == step::go_on) {
    redraw_status(t, true);
    tell_bus_seeked(t);
  }
  return result;
}

void end_conversion(track& t) {
  conversion& c = *t.converted;
  if (t.input && t.input != c.file)
    fclose(t.input);
  t.input = c.file;
  end_converter(&c.process);
  t.input_deadline_ms = 0;
  t.converted = nullptr;
}
