// SPDX-License-Identifier: GPL-2.0-or-later

#include "console/outbox.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Writes from `bytes` what the descriptor takes now. Returns how many it took; a failure other
// than a stall is kept in `error` and everything waiting is dropped.
size_t put_now(outbox& box, const char* bytes, size_t len) {
  size_t done = 0;
  while (done < len && box.error == 0) {
    ssize_t n = box.put(box.fd, bytes + done, len - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
      break;
    } else if (errno != EINTR) {
      box.error = errno;
      box.queued = box.status_len = 0;
    }
  }
  return box.error ? len : done;
}

// Appends to the queue as much of `bytes` as OUTBOX_MAX allows; returns how much.
size_t enqueue(outbox& box, const char* bytes, size_t len) {
  size_t room = OUTBOX_MAX - box.queued;
  if (len > room)
    len = room;
  if (len == 0)
    return 0;
  if (box.queued + len > box.capacity) {
    size_t capacity = box.capacity ? box.capacity : 4096;
    while (capacity < box.queued + len)
      capacity *= 2;
    if (capacity > OUTBOX_MAX)
      capacity = OUTBOX_MAX;
    char* grown = static_cast<char*>(realloc(box.queue, capacity));
    if (!grown)
      return 0;  // the caller waits for the descriptor, as when the queue is full
    box.queue = grown;
    box.capacity = capacity;
  }
  memcpy(box.queue + box.queued, bytes, len);
  box.queued += len;
  return len;
}

// A status line that waited goes into the queue when text follows it: it was drawn first.
void queue_status(outbox& box) {
  if (box.status_len > 0 && enqueue(box, box.status, box.status_len) == box.status_len)
    box.status_len = 0;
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
    size_t done = put_now(box, box.queue, box.queued);
    if (box.error)
      return;
    memmove(box.queue, box.queue + done, box.queued - done);
    box.queued -= done;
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

void outbox_free(outbox& box) {
  free(box.queue);
  box.queue = nullptr;
  box.queued = box.capacity = 0;
}
