// SPDX-License-Identifier: GPL-2.0-or-later

// trackfeed-convert: converts one file of another format to MP3 for trackfeed, in a process
// of its own, so that the decoding libraries never run in the process that holds the link.
//
//   trackfeed-convert [--start MS] [--parent PID] FILE
//
// The MP3 goes to standard output; what trackfeed shows of the file goes on descriptor 3
// (side_channel.h). With --parent the converter ends when that process does, and at once when
// it is gone already.

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "convert/mp3_encoder.h"
#include "convert/side_channel.h"
#include "convert/source.h"

namespace {

struct arguments {
  int64_t start_ms = 0;
  long parent = 0;
  const char* path = nullptr;
};

bool read_number(const char* text, int64_t* value) {
  char* end;
  errno = 0;
  long long v = strtoll(text, &end, 10);
  if (errno || end == text || *end || v < 0)
    return false;
  *value = v;
  return true;
}

bool parse_arguments(int argc, char** argv, arguments* a) {
  int i = 1;
  for (; i + 1 < argc && argv[i][0] == '-'; i += 2) {
    int64_t value;
    if (!read_number(argv[i + 1], &value))
      return false;
    if (strcmp(argv[i], "--start") == 0)
      a->start_ms = value;
    else if (strcmp(argv[i], "--parent") == 0)
      a->parent = static_cast<long>(value);
    else
      return false;
  }
  a->path = i + 1 == argc ? argv[i] : nullptr;
  return a->path != nullptr;
}

// The converter is ended with trackfeed, whatever ends it; a parent gone before this line is
// seen at once.
void end_with_parent(long parent) {
  if (parent > 0 && (prctl(PR_SET_PDEATHSIG, SIGKILL) < 0 || getppid() != parent))
    _exit(1);
}

int tell(const char* lines) {
  return write_all(SIDE_FD, lines, strlen(lines));
}

// The lines before the MP3: the duration and the tags.
int tell_info(const source& s) {
  static char lines[8 * (SIDE_TEXT_MAX + 16)];
  int n = snprintf(lines, sizeof lines, "duration %" PRId64 "\n", source_duration_ms(s));
  size_t len = static_cast<size_t>(n);
  static const char* const keys[][2] = {{"title", "title"},     {"artist", "artist"},
                                        {"album", "album"},     {"year", "date"},
                                        {"comment", "comment"}, {"genre", "genre"}};
  for (const auto& key : keys) {
    const char* text = source_tag(s, key[1]);
    if (!text && strcmp(key[1], "date") == 0)
      text = source_tag(s, "year");
    if (text)
      append_side_line(lines, sizeof lines, &len, key[0], text);
  }
  lines[len++] = '\n';  // the empty line that ends the info: the room was planned for it
  return write_all(SIDE_FD, lines, len);
}

int take_pcm(const int16_t* pcm, int count, void* context) {
  return encode_pcm(static_cast<mp3_encoder*>(context), pcm, count);
}

int convert(source* s, int64_t start_ms) {
  if (tell_info(*s) < 0)
    return 1;
  if (start_ms > 0 && seek_source(s, start_ms) < 0)
    return 1;
  mp3_encoder encoder;
  int status = 1;
  if (open_encoder(&encoder, s->out_rate, s->out_channels, STDOUT_FILENO) == 0 &&
      decode_source(s, take_pcm, &encoder) == 0 && finish_encoder(&encoder) == 0 &&
      tell("end\n") == 0)
    status = 0;
  close_encoder(&encoder);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  arguments a;
  if (!parse_arguments(argc, argv, &a)) {
    fputs("usage: trackfeed-convert [--start MS] [--parent PID] FILE\n", stderr);
    return 2;
  }
  end_with_parent(a.parent);
  av_log_set_level(AV_LOG_QUIET);
  source s;
  const char* why = nullptr;
  int status;
  if (open_source(a.path, &s, &why) < 0) {
    char line[64];
    snprintf(line, sizeof line, "none %s\n", why);
    status = tell(line) < 0 ? 1 : 0;
  } else {
    status = convert(&s, a.start_ms);
  }
  close_source(&s);
  return status;
}
