// SPDX-License-Identifier: GPL-2.0-or-later

#include "sim_listen.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <bluetooth/bluetooth.h>
#include <bluetooth/l2cap.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "link/player_proto.h"
#include "sim_clock.h"
#include "sim_log.h"

namespace {

// Closes `fd` keeping the errno of the failure that made the caller give up.
int close_failed(int fd) {
  // close() may itself change errno, so the caller's errno is saved first. Returning -1 lets each
  // failure path end with return close_failed(fd).
  int saved = errno;
  close(fd);
  errno = saved;
  return -1;
}

// Reads the current L2CAP options and changes only imtu, so the other fields keep the kernel's
// values. listen_l2cap calls this after bind and before listen.
int set_incoming_mtu(int fd, int imtu) {
  struct l2cap_options options;
  socklen_t len = sizeof(options);
  memset(&options, 0, sizeof(options));
  if (getsockopt(fd, SOL_L2CAP, L2CAP_OPTIONS, &options, &len) < 0)
    return -1;
  options.imtu = static_cast<uint16_t>(imtu);
  return setsockopt(fd, SOL_L2CAP, L2CAP_OPTIONS, &options, len);
}

}  // namespace

int listen_unix(const char* path) {
  // A stale socket file (a socket only; anything else makes this fail) is replaced at once by
  // the new one, bound beside it: a host that connects meanwhile is refused, as by a player
  // not listening yet, never pointed at no file.
  std::string fresh = std::string(path) + ".new";
  struct sockaddr_un address;
  memset(&address, 0, sizeof(address));
  address.sun_family = AF_UNIX;
  // sun_path must hold the name and its terminating NUL, hence >=. The check is on the longer name
  // with the .new suffix, since that is the one bound.
  if (fresh.size() >= sizeof(address.sun_path)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  strcpy(address.sun_path, fresh.c_str());
  struct stat info;
  // lstat does not follow links, so a symlink at path counts as not a socket and is refused. A
  // path that does not exist yet passes.
  if (lstat(path, &info) == 0 && !S_ISSOCK(info.st_mode)) {
    errno = EADDRINUSE;
    return -1;
  }
  // A leftover .new file from an earlier run would make bind fail with EADDRINUSE.
  unlink(fresh.c_str());
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return -1;
  // rename moves the bound socket over path in one step. The backlog of 1 matches the single
  // connection the simulator takes from each listener.
  if (bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) < 0 ||
      listen(fd, 1) < 0 || rename(fresh.c_str(), path) < 0)
    return close_failed(fd);
  return fd;
}

int listen_l2cap(const char* address, int imtu) {
  struct sockaddr_l2 local;
  memset(&local, 0, sizeof(local));
  local.l2_family = AF_BLUETOOTH;
  local.l2_psm = htobs(PLAYER_PSM);
  // errno is set here so that the caller's strerror report gives a reason for a malformed address.
  if (str2ba(address, &local.l2_bdaddr) < 0) {
    errno = EINVAL;
    return -1;
  }
  int fd = socket(AF_BLUETOOTH, SOCK_SEQPACKET | SOCK_CLOEXEC, BTPROTO_L2CAP);
  if (fd < 0)
    return -1;
  if (bind(fd, reinterpret_cast<struct sockaddr*>(&local), sizeof(local)) < 0 ||
      set_incoming_mtu(fd, imtu) < 0 || listen(fd, 1) < 0)
    return close_failed(fd);
  return fd;
}

void log_l2cap_link(int fd) {
  struct sockaddr_l2 peer;
  socklen_t len = sizeof(peer);
  memset(&peer, 0, sizeof(peer));
  // Enough for the 17 characters of a colon-separated address as ba2str writes it, plus the NUL.
  char address[18];
  if (getpeername(fd, reinterpret_cast<struct sockaddr*>(&peer), &len) == 0) {
    ba2str(&peer.l2_bdaddr, address);
    log_event("peer %s", address);
  } else {
    log_event("peer unknown: %s", strerror(errno));
  }
  struct l2cap_options options;
  len = sizeof(options);
  memset(&options, 0, sizeof(options));
  if (getsockopt(fd, SOL_L2CAP, L2CAP_OPTIONS, &options, &len) == 0)
    log_event("imtu %u omtu %u", options.imtu, options.omtu);
  else
    log_event("mtu unknown: %s", strerror(errno));
}

int accept_link(int listen_fd, int64_t deadline_us) {
  // Non-blocking, so a connection that vanishes between poll and accept can't stall us.
  int flags = fcntl(listen_fd, F_GETFL);
  // Even on this failure the listener is closed, as on every other return.
  if (flags < 0 || fcntl(listen_fd, F_SETFL, flags | O_NONBLOCK) < 0)
    return close_failed(listen_fd);
  for (;;) {
    int64_t now = monotonic_us();
    // Checked every round, so EINTR and spurious wakeups can never carry the wait past the
    // deadline.
    if (now >= deadline_us) {
      close(listen_fd);
      errno = ETIMEDOUT;
      return -1;
    }
    struct pollfd waiting = {listen_fd, POLLIN, 0};
    int ready = poll(&waiting, 1, poll_wait_ms(now, deadline_us));
    if (ready < 0 && errno != EINTR)
      return close_failed(listen_fd);
    if (ready <= 0)
      continue;
    // On success the listener is closed at once, so only this connection is served and later
    // connects are refused until the caller listens again.
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      close(listen_fd);
      return fd;
    }
    // These errors mean the pending connection is gone or the call was interrupted, so the loop
    // waits again.
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED)
      return close_failed(listen_fd);
  }
}
