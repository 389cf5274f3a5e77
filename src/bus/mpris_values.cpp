// SPDX-License-Identifier: GPL-2.0-or-later

#include "bus/mpris_values.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/utf8.h"

void mpris_instance_name(char (&name)[MPRIS_NAME_MAX], long pid) {
  snprintf(name, sizeof name, "%s.instance%ld", MPRIS_NAME, pid);
}

// Any non-empty address counts as named, without a check. Otherwise runtime_dir with "/bus"
// appended must fit the 4096-byte buffer, since a truncated path is never tested, and must pass
// the given socket test: "/tmp/r" leads to testing "/tmp/r/bus".
bool session_bus_named(const char* address, const char* runtime_dir,
                       bool (*is_socket)(const char* path)) {
  if (address && *address)
    return true;
  if (!runtime_dir || !*runtime_dir)
    return false;
  char path[4096];
  int n = snprintf(path, sizeof path, "%s/bus", runtime_dir);
  return n > 0 && static_cast<size_t>(n) < sizeof path && is_socket(path);
}

const char* mpris_status_name(mpris_status status) {
  switch (status) {
    case mpris_status::playing:
      return "Playing";
    case mpris_status::paused:
      return "Paused";
    case mpris_status::stopped:
      break;
  }
  return "Stopped";
}

double mpris_volume(int left, int right) {
  // The mean of the two channels as a fraction of 1: left 80 and right 60 give 140 / 200 = 0.7.
  return (left + right) / 200.0;
}

int mpris_volume_percent(double volume) {
  if (!(volume > 0))
    return 0;  // below 0, and not a number
  if (volume >= 1)
    return 100;
  // Between 0 and 1 the fraction is rounded to a percent: 0.456 gives lround(45.6) = 46.
  return static_cast<int>(std::lround(volume * 100));
}

int64_t mpris_us_to_ms(int64_t us) {
  // Rounded half away from 0, on the magnitude, which INT64_MIN's does not overflow.
  uint64_t magnitude = us >= 0 ? static_cast<uint64_t>(us) : 0 - static_cast<uint64_t>(us);
  // Adding 500 before dividing rounds the magnitude: 1499 gives 1, 1500 gives 2, and -1500 gives
  // -2.
  auto ms = static_cast<int64_t>((magnitude + 500) / 1000);
  return us >= 0 ? ms : -ms;
}

void mpris_track_id(char (&id)[MPRIS_TRACK_ID_MAX], uint64_t number) {
  snprintf(id, sizeof id, "/trackfeed/track/%llu", static_cast<unsigned long long>(number));
}

namespace {

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~' || c == '/';
}

// Whether all of `text` is well-formed UTF-8.
bool well_formed(const char* text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  size_t len = strlen(text);
  for (size_t i = 0; i < len;) {
    char32_t c;
    size_t n = utf8_decode(s + i, len - i, &c);
    // A decoded replacement character marks the text malformed, unless the text itself held that
    // character's own three-byte encoding.
    if (c == REPLACEMENT_CHARACTER && !(n == 3 && memcmp(s + i, "\xEF\xBF\xBD", 3) == 0))
      return false;
    i += n;
  }
  return true;
}

}  // namespace

bool mpris_file_uri(const char* path, char* uri, size_t size) {
  static const char HEX[] = "0123456789ABCDEF";
  constexpr char SCHEME[] = "file://";
  uri[0] = '\0';
  // Only an absolute path is taken, and the buffer must hold at least the scheme and its
  // terminator.
  if (path[0] != '/' || size < sizeof SCHEME)
    return false;
  memcpy(uri, SCHEME, sizeof SCHEME);
  size_t at = sizeof SCHEME - 1;
  for (const char* p = path; *p; ++p) {
    auto c = static_cast<unsigned char>(*p);
    size_t need = unreserved(c) ? 1 : 3;
    // The >= keeps a byte for the terminator. When room runs out the URI is emptied and false is
    // returned, so no partial URI is left.
    if (at + need >= size) {
      uri[0] = '\0';
      return false;
    }
    if (need == 1) {
      uri[at++] = static_cast<char>(c);
    } else {
      uri[at++] = '%';
      // Any other byte becomes % and two upper-case hex digits, so a space becomes %20.
      uri[at++] = HEX[c >> 4];
      uri[at++] = HEX[c & 15];
    }
  }
  uri[at] = '\0';
  return true;
}

void mpris_text(const char* text, bool latin1_unless_utf8, char* out, size_t size) {
  // Latin-1 is used only when asked for and the text is not well-formed UTF-8. Then each byte is
  // its own code point, re-encoded in UTF-8.
  bool latin1 = latin1_unless_utf8 && !well_formed(text);
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  size_t len = strlen(text);
  size_t at = 0;
  for (size_t i = 0; i < len;) {
    char32_t c = s[i];
    size_t n = 1;
    if (!latin1)
      n = utf8_decode(s + i, len - i, &c);
    char bytes[UTF8_MAX];
    size_t m = utf8_encode(c, bytes);
    // Stops before a character that would not fit whole with the terminator, so the output never
    // ends inside a sequence.
    if (at + m >= size)
      break;
    memcpy(out + at, bytes, m);
    at += m;
    i += n;
  }
  out[at] = '\0';
}
