// SPDX-License-Identifier: GPL-2.0-or-later

#include "convert/side_channel.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

// Appends "key text\n" and a NUL at out+*len, then moves *len to that NUL. A line that would not
// fit in room leaves both out and *len unchanged.
void append_side_line(char* out, size_t room, size_t* len, const char* key, const char* text) {
  size_t key_len = strlen(key);
  size_t text_len = strlen(text);
  if (text_len > SIDE_TEXT_MAX) {
    text_len = SIDE_TEXT_MAX;
    // Not in the middle of a UTF-8 sequence: its continuation bytes are 10xxxxxx.
    while (text_len > 0 && (static_cast<unsigned char>(text[text_len]) & 0xC0) == 0x80)
      --text_len;
  }
  // The 1 counts the space, and the 2 counts the newline and the terminating NUL.
  if (*len + key_len + 1 + text_len + 2 > room)
    return;
  char* p = out + *len;
  memcpy(p, key, key_len);
  p += key_len;
  *p++ = ' ';
  // Each control byte and DEL is copied as a space, so a newline inside a tag can't split the
  // line.
  for (size_t i = 0; i < text_len; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    *p++ = c < 0x20 || c == 0x7F ? ' ' : static_cast<char>(c);
  }
  *p++ = '\n';
  *p = '\0';
  *len = static_cast<size_t>(p - out);
}

// Retries after EINTR and keeps going after short writes. On any other failure it returns -1, with
// errno as write set it.
int write_all(int fd, const void* data, size_t len) {
  const char* p = static_cast<const char*>(data);
  while (len > 0) {
    ssize_t n = write(fd, p, len);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return -1;
    p += n;
    len -= static_cast<size_t>(n);
  }
  return 0;
}
