// SPDX-License-Identifier: GPL-2.0-or-later

#include "console/outbox.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// In front of each waiting write of an outbox that keeps `records`: its length.
using record_length = uint32_t;
constexpr size_t HEADER = sizeof(record_length);

// The descriptor failed for good with `err`: everything waiting is dropped.
void fail(outbox& box, int err) {
  box.error = err;
  box.queued = box.status_len = 0;
  box.notice_len = box.dropped = 0;
}

// Writes from `bytes` what the descriptor takes now. Returns how many it took; a failure other
// than a stall is kept in `error` and everything waiting is dropped. A message too long for a
// datagram socket is no failure: it goes out in pieces that fit.
size_t put_now(outbox& box, const char* bytes, size_t len) {
  if (box.held)
    return 0;
  size_t done = 0;
  size_t piece = len;
  while (done < len && box.error == 0) {
    size_t size = piece < len - done ? piece : len - done;
    ssize_t n = box.put(box.fd, bytes + done, size);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
      break;
    } else if (errno == EMSGSIZE && size > 1) {
      piece = size / 2;
    } else if (errno != EINTR) {
      fail(box, errno);
    }
  }
  return box.error ? len : done;
}

// Makes room in the queue for `len` more bytes (within OUTBOX_MAX); false when memory is out.
bool reserve(outbox& box, size_t len) {
  if (box.queued + len <= box.capacity)
    return true;
  size_t capacity = box.capacity ? box.capacity : 4096;
  while (capacity < box.queued + len)
    capacity *= 2;
  if (capacity > OUTBOX_MAX)
    capacity = OUTBOX_MAX;
  char* grown = static_cast<char*>(realloc(box.queue, capacity));
  if (!grown)
    return false;
  box.queue = grown;
  box.capacity = capacity;
  return true;
}

// Room kept for the notice of lines that gave way, "[N lines not shown]\n".
constexpr size_t NOTICE_MAX = 48;

size_t count_lines(const char* bytes, size_t len) {
  size_t lines = 0;
  for (size_t i = 0; i < len; ++i)
    lines += bytes[i] == '\n';
  return lines;
}

// Puts the notice of `box.dropped` lines in the queue: in place of the one there, or at `at`.
// Without room for it, the notice there stays as it is.
void set_notice(outbox& box, size_t at) {
  char text[NOTICE_MAX];
  int n = snprintf(text, sizeof text, "[%zu line%s not shown]\n", box.dropped,
                   box.dropped == 1 ? "" : "s");
  if (n <= 0 || static_cast<size_t>(n) >= sizeof text)
    return;
  auto len = static_cast<size_t>(n);
  if (box.notice_len > 0)
    at = box.notice_at;
  size_t old = box.notice_len;
  if (box.queued - old + len > OUTBOX_MAX || !reserve(box, len))
    return;
  memmove(box.queue + at + len, box.queue + at + old, box.queued - at - old);
  memcpy(box.queue + at, text, len);
  box.queued = box.queued - old + len;
  box.notice_at = at;
  box.notice_len = len;
}

// On a terminal: drops whole waiting lines, oldest first, until `need` bytes fit. The first
// line stays, as the terminal may show its beginning already, and so does the notice after
// it, which then counts the lines that gave way.
void drop_lines(outbox& box, size_t need) {
  size_t from = box.notice_at + box.notice_len;
  if (box.notice_len == 0) {
    const void* newline = memchr(box.queue, '\n', box.queued);
    if (!newline)
      return;
    from = static_cast<size_t>(static_cast<const char*>(newline) - box.queue) + 1;
  }
  size_t to = from;
  size_t lines = 0;
  while (OUTBOX_MAX - (box.queued - (to - from)) < need) {
    const void* newline = memchr(box.queue + to, '\n', box.queued - to);
    if (!newline)
      break;
    to = static_cast<size_t>(static_cast<const char*>(newline) - box.queue) + 1;
    ++lines;
  }
  if (lines == 0)
    return;
  memmove(box.queue + from, box.queue + to, box.queued - to);
  box.queued -= to - from;
  box.dropped += lines;
  set_notice(box, from);
}

// Appends to the queue as much of `bytes` as OUTBOX_MAX allows, as one record when the outbox
// keeps them; returns how much. On a terminal, older lines give way to them first; bytes that
// still find no room give way themselves, and count as taken.
size_t enqueue(outbox& box, const char* bytes, size_t len) {
  if (box.drops_lines && OUTBOX_MAX - box.queued < len + NOTICE_MAX) {
    drop_lines(box, len + NOTICE_MAX);
    if (OUTBOX_MAX - box.queued < len) {
      size_t lines = count_lines(bytes, len);
      box.dropped += lines ? lines : 1;
      set_notice(box, box.queued);
      return len;
    }
  }
  size_t header = box.records ? HEADER : 0;
  size_t room = OUTBOX_MAX - box.queued;
  if (room <= header)
    return 0;
  if (len > room - header)
    len = room - header;
  if (len == 0 || !reserve(box, header + len))
    return 0;  // on no memory, the caller waits for the descriptor, as when the queue is full
  if (header) {
    auto length = static_cast<record_length>(len);
    memcpy(box.queue + box.queued, &length, HEADER);
  }
  memcpy(box.queue + box.queued + header, bytes, len);
  box.queued += header + len;
  return len;
}

// Sends the waiting records, one message each, as far as the descriptor takes them now.
// Returns how many bytes of the queue are done with; a record begun keeps its rest waiting,
// as a record of its own.
size_t put_records(outbox& box) {
  size_t at = 0;
  while (at < box.queued) {
    record_length length;
    memcpy(&length, box.queue + at, HEADER);
    size_t done = put_now(box, box.queue + at + HEADER, length);
    if (box.error)
      return 0;
    if (done < length) {
      length -= static_cast<record_length>(done);
      memcpy(box.queue + at + done, &length, HEADER);
      return at + done;
    }
    at += HEADER + length;
  }
  return at;
}

// A status line that waited goes into the queue when text follows it: it was drawn first. It
// goes whole or not at all: a part queued would be written twice.
void queue_status(outbox& box) {
  size_t header = box.records ? HEADER : 0;
  if (box.status_len > 0 &&
      (box.drops_lines || OUTBOX_MAX - box.queued >= header + box.status_len) &&
      enqueue(box, box.status, box.status_len) == box.status_len)
    box.status_len = 0;
}

// The queue moved up by `done` written bytes: once the notice is begun, it is on its way.
void forget_written_notice(outbox& box, size_t done) {
  if (box.notice_len == 0)
    return;
  if (done > box.notice_at) {
    box.notice_len = box.notice_at = box.dropped = 0;
  } else {
    box.notice_at -= done;
  }
}

}  // namespace

size_t outbox_write(outbox& box, const char* bytes, size_t len) {
  if (box.error)
    return len;
  queue_status(box);
  if (box.status_len > 0)
    return 0;
  size_t done = box.queued == 0 ? put_now(box, bytes, len) : 0;
  if (box.error)
    return len;
  return done + enqueue(box, bytes + done, len - done);
}

void outbox_status(outbox& box, const char* line, size_t len) {
  if (box.error || len > OUTBOX_STATUS_MAX)
    return;
  if (box.queued == 0 && box.put_status && !box.held) {
    box.status_len = 0;
    if (box.put_status(box.fd, line, len) < 0)
      fail(box, errno);
    return;
  }
  if (box.queued == 0) {
    box.status_len = 0;
    size_t done = put_now(box, line, len);
    // A line begun must be finished before anything else is written.
    if (done > 0 && done < len)
      enqueue(box, line + done, len - done);
    if (done > 0 || box.error)
      return;
  }
  memmove(box.status, line, len);  // `line` may be the waiting one itself
  box.status_len = len;
}

void outbox_flush(outbox& box) {
  if (box.queued > 0) {
    size_t done = box.records ? put_records(box) : put_now(box, box.queue, box.queued);
    if (box.error)
      return;
    memmove(box.queue, box.queue + done, box.queued - done);
    box.queued -= done;
    forget_written_notice(box, done);
  }
  if (box.queued == 0 && box.status_len > 0) {
    size_t len = box.status_len;
    box.status_len = 0;
    outbox_status(box, box.status, len);
  }
}

bool outbox_waiting(const outbox& box) {
  return box.error == 0 && (box.queued > 0 || box.status_len > 0);
}

bool outbox_full(const outbox& box) {
  return box.error == 0 && !box.drops_lines && box.queued >= OUTBOX_BOUND;
}

void outbox_free(outbox& box) {
  free(box.queue);
  box.queue = nullptr;
  box.queued = box.capacity = 0;
}
