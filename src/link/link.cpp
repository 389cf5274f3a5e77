// SPDX-License-Identifier: GPL-2.0-or-later

#include "link/link.h"

#include <bluetooth/bluetooth.h>
#include <bluetooth/hci.h>
#include <bluetooth/hci_lib.h>
#include <bluetooth/l2cap.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/clock.h"
#include "common/playback.h"
#include "console/console.h"
#include "console/signals.h"
#include "link/player_name.h"
#include "link/player_proto.h"
#include "link/send_queue.h"

namespace {

// The kernel is handed the classic record without the CID and address-type fields.
constexpr socklen_t L2CAP_ADDRESS_SIZE = 10;
// Only omtu, imtu and the flush timeout are asked for.
constexpr socklen_t L2CAP_OPTIONS_SIZE = 6;

[[noreturn]] void fail_socket_call(const char* what) {
  int err = errno;
  fprintf(console.out, "Can't %s socket. %s(%d)\n", what, strerror(err), err);
  exit(1);
}

// Reports a connection failure, closes the socket and returns -1 for open_link to pass on.
int give_up(int sock, const char* what, int err) {
  fprintf(console.out, "Can't %s. %s(%d)\n", what, strerror(err), err);
  close(sock);
  return -1;
}

sockaddr_l2 l2cap_address(const bdaddr_t& device, uint16_t psm) {
  sockaddr_l2 addr;
  memset(&addr, 0, sizeof addr);
  addr.l2_family = AF_BLUETOOTH;
  addr.l2_psm = htobs(psm);
  bacpy(&addr.l2_bdaddr, &device);
  return addr;
}

// Binds to adapter hci`interface_number`'s own address, or to any adapter when negative.
// The local PSM is left to the kernel (0): it never goes on the air, as a Connection Request
// carries only the PSM connected to, and a fixed one below 0x1001 would need
// CAP_NET_BIND_SERVICE and let one run at a time hold it.
int bind_local(int sock, int interface_number) {
  bdaddr_t local = {};  // the any-address; BlueZ's BDADDR_ANY is a C compound literal
  if (interface_number >= 0 && hci_devba(interface_number, &local) < 0)
    return -1;
  sockaddr_l2 addr = l2cap_address(local, 0);
  return bind(sock, reinterpret_cast<sockaddr*>(&addr), L2CAP_ADDRESS_SIZE);
}

// How long a blocking connect may wait: the socket's send time-out, which the kernel sets to its
// L2CAP connect time-out (40 s). 0 when there is none.
int64_t send_timeout_ms(int sock) {
  timeval timeout = {};
  socklen_t len = sizeof timeout;
  if (getsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &timeout, &len) < 0)
    return 0;
  return int64_t{timeout.tv_sec} * 1000 + timeout.tv_usec / 1000;
}

// The ACL buffers of the controller that carries the link: the one named, or the one the
// kernel chose, found by its address. False when they can't be read.
bool controller_buffers(int sock, int interface_number, hci_dev_info* info) {
  int device = interface_number;
  if (device < 0) {
    sockaddr_l2 local;
    memset(&local, 0, sizeof local);
    socklen_t len = sizeof local;
    if (getsockname(sock, reinterpret_cast<sockaddr*>(&local), &len) < 0)
      return false;
    char address[18];
    ba2str(&local.l2_bdaddr, address);
    if ((device = hci_devid(address)) < 0)
      return false;
  }
  memset(info, 0, sizeof *info);
  return hci_devinfo(device, info) == 0 && info->acl_mtu > 0;
}

// Keeps the queue in front of the player short, yet able to hold a whole packet (see
// send_queue.h), and returns the data packet size that the buffer granted holds. Sets
// `playback.resend_bound`: what the send buffer and the controller's ACL buffers may hold
// that the player never got when the link goes.
int plan_send_queue(int sock, int mtu, int interface_number) {
  hci_dev_info info;
  int acl_mtu = SMALLEST_ACL_MTU;
  int64_t acl_held = 0;
  if (controller_buffers(sock, interface_number, &info)) {
    acl_mtu = info.acl_mtu;
    acl_held = int64_t{info.acl_mtu} * info.acl_pkts;
  }
  int wanted = send_buffer_for(mtu, acl_mtu);
  // A refusal only leaves the kernel's own queue, longer: the answers are slower.
  (void)setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &wanted, sizeof wanted);
  int granted = 0;
  socklen_t len = sizeof granted;
  if (getsockopt(sock, SOL_SOCKET, SO_SNDBUF, &granted, &len) < 0)
    granted = 2 * wanted;
  playback.resend_bound = granted + acl_held;
  playback.controller_held = acl_held;
  return packet_size_for(mtu, acl_mtu, granted);
}

// Waits until `fd` is ready for `events` or `timeout_ms` (-1: no limit) pass, taking the
// signals that come meanwhile (a stop ends the run there). Returns poll's revents for `fd`, 0
// when the time ran out, or -1 when poll failed.
int wait_ready(int fd, short events, int timeout_ms) {
  for (;;) {
    pollfd fds[2] = {{fd, events, 0}, {signal_fd(), POLLIN, 0}};
    int ready = poll(fds, 2, timeout_ms);
    if (ready < 0 && errno != EINTR)
      return -1;
    if (fds[1].revents & POLLIN)
      take_signals();
    if (ready == 0 || fds[0].revents)
      return fds[0].revents;
  }
}

// Whether to try again after a send or receive refused with EAGAIN: waits for the link to be
// ready for `events`. When it found the link ready last time and it still refuses (a send
// buffer charged more than poll knows), pauses as data packets do rather than spin.
bool may_retry(int link, short events, bool* found_ready) {
  constexpr int REFUSED_PAUSE_MS = 10;
  if (errno == EINTR)
    return true;
  if (errno != EAGAIN && errno != EWOULDBLOCK)
    return false;
  if (*found_ready) {
    wait_ready(-1, 0, REFUSED_PAUSE_MS);
    *found_ready = false;
    return true;
  }
  int revents = wait_ready(link, events, -1);
  if (revents < 0)
    return false;
  *found_ready = true;  // or hung up: the next call says how
  return true;
}

long send_retrying(int link, const uint8_t* msg, size_t len) {
  long n;
  bool found_ready = false;
  while ((n = send(link, msg, len, MSG_NOSIGNAL)) < 0 && may_retry(link, POLLOUT, &found_ready)) {
  }
  return n;
}

long receive_retrying(int link, uint8_t* buf, size_t cap) {
  long n;
  bool found_ready = false;
  while ((n = recv(link, buf, cap, 0)) < 0 && may_retry(link, POLLIN, &found_ready)) {
  }
  return n;
}

// Connects without blocking, so that a signal is taken while the player is paged: the wait
// watches the socket and the signals. The kernel ends a connect that gets no answer by the
// channel's timer, at the socket's send time-out (40 s), with ECONNREFUSED or ETIMEDOUT;
// should it not, the wait ends a little later on its own, as a blocking connect's would, with
// EINPROGRESS. Returns 0, or the error. The link stays non-blocking: every later wait on it is
// a poll that also watches the signals.
int connect_waiting(int sock, const sockaddr_l2& remote, int64_t timeout_ms) {
  constexpr int64_t GRACE_MS = 2000;
  int flags = fcntl(sock, F_GETFL);
  if (flags < 0 || fcntl(sock, F_SETFL, flags | O_NONBLOCK) < 0)
    return errno;
  if (connect(sock, reinterpret_cast<const sockaddr*>(&remote), L2CAP_ADDRESS_SIZE) == 0)
    return 0;
  if (errno != EINPROGRESS)
    return errno;
  int64_t limit = timeout_ms > 0 ? timeout_ms + GRACE_MS : -1;
  int revents = wait_ready(sock, POLLOUT, static_cast<int>(limit));
  if (revents < 0)
    return errno;
  if (revents == 0)
    return EINPROGRESS;
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &len) < 0)
    return errno;
  return err;
}

int query_mtu(int sock) {
  l2cap_options options;
  memset(&options, 0, sizeof options);
  socklen_t len = L2CAP_OPTIONS_SIZE;
  if (getsockopt(sock, SOL_L2CAP, L2CAP_OPTIONS, &options, &len) < 0)
    return -1;
  if (options.omtu < MIN_LINK_MTU) {
    errno = EINVAL;
    return -1;
  }
  return options.omtu;
}

// Whether the player has closed the link. After a read of no bytes this tells an orderly close
// from an empty message on a live link.
bool player_hung_up(int link) {
  pollfd p = {link, POLLRDHUP, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLRDHUP | POLLERR));
}

// Takes the firmware reply of `n` bytes at `reply` and prints the device ID it gives. Returns
// 0, or ECONNRESET when it was the player's close; ends the process when it is no reply.
int take_firmware_reply(int link, const uint8_t* reply, long n) {
  if (n == 0 && player_hung_up(link))
    return ECONNRESET;  // as in the streaming loop
  char device_id[FIRMWARE_REPLY_MAX];
  if (!parse_firmware_reply(reply, static_cast<size_t>(n), device_id)) {
    fputs("Unexpected firware reply!\n", console.out);
    fputs("You are very likely running an outdated firware\n", console.out);
    fputs("version on your Orvina. Please update.\n", console.out);
    exit(1);
  }
  clear_status_for_message();  // a wait for the player shows one
  fprintf(console.out, "Connected on PSM %d. Device ID: \"", PLAYER_PSM);
  put_outside_text(console.out, device_id);
  fputs("\"\n", console.out);
  return 0;
}

// Asks for the firmware identification and prints it. Returns 0, or the error for the loss of
// the link when the player goes away first.
int handshake(int link) {
  const uint8_t request[] = {MSG_FIRMWARE};
  if (send_retrying(link, request, sizeof request) != sizeof request) {
    if (is_link_lost(errno))
      return errno;
    fprintf(console.err, "write firmware request: %s\n", strerror(errno));
    exit(1);
  }
  uint8_t reply[FIRMWARE_REPLY_MAX];
  long n = receive_retrying(link, reply, sizeof reply);
  if (n < 0) {
    if (is_link_lost(errno))
      return errno;
    fprintf(console.err, "read firmware reply: %s\n", strerror(errno));
    exit(1);
  }
  return take_firmware_reply(link, reply, n);
}

}  // namespace

int find_player(const char* address_text, int interface_number, player_target* target) {
  target->interface_number = interface_number;
  int named = resolve_player(address_text, interface_number, &target->device);
  if (named == PLAYER_UNKNOWN)
    return LINK_NO_PLAYER;
  if (named < 0) {
    fprintf(console.out, "Can't connect. %s(%d)\n", strerror(EINVAL), EINVAL);
    return -1;
  }
  return 0;
}

namespace {

// A socket bound to the adapter asked for. Ends the process when there is none, unless
// `in_wait` finds it down, or gone when `may_be_gone` (-1, errno set): a wait for the player
// waits for it too.
int open_socket(int interface_number, bool in_wait = false, bool may_be_gone = false) {
  int sock = socket(AF_BLUETOOTH, SOCK_SEQPACKET, BTPROTO_L2CAP);
  if (sock < 0)
    fail_socket_call("create");
  if (bind_local(sock, interface_number) < 0) {
    if (in_wait && (errno == ENETDOWN || (may_be_gone && errno == ENODEV))) {
      int err = errno;
      close(sock);
      errno = err;
      return -1;
    }
    fail_socket_call("bind");
  }
  return sock;
}

// Reads the link's MTU and plans its send queue (see plan_send_queue). Returns 0, or -1
// after reporting why the options can't be read; the socket is closed then.
int take_link_figures(int sock, int interface_number) {
  int mtu = query_mtu(sock);
  if (mtu < 0)
    return give_up(sock, "get L2CAP options", errno);
  playback.link_mtu = mtu;
  playback.packet_size = plan_send_queue(sock, mtu, interface_number);
  return 0;
}

// open_link's connect and handshake on the socket `sock`, which it closes unless it returns
// it, waiting for as long as they take.
int connect_socket(int sock, const player_target& target) {
  sockaddr_l2 remote = l2cap_address(target.device, PLAYER_PSM);
  int64_t started_ms = now_ms();
  int64_t timeout_ms = send_timeout_ms(sock);
  int err = connect_waiting(sock, remote, timeout_ms);
  if (err)
    return give_up(sock, "connect", connect_failure(err, now_ms() - started_ms, timeout_ms));
  if (take_link_figures(sock, target.interface_number) < 0)
    return -1;
  int lost = handshake(sock);
  if (lost) {
    report_link_lost(lost);
    close(sock);
    errno = lost;
    return LINK_LOST;
  }
  return sock;
}

}  // namespace

int open_link(const char* address_text, int interface_number, player_target* target) {
  // The socket comes first: without Bluetooth that is what is reported.
  int sock = open_socket(interface_number);
  player_target found_target = {};
  player_target& player = target ? *target : found_target;
  int found = find_player(address_text, interface_number, &player);
  if (found < 0) {
    close(sock);
    return found;
  }
  return connect_socket(sock, player);
}

bool may_mend(int err) {
  switch (err) {
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENETDOWN:
    case ENETUNREACH:
    case ETIMEDOUT:
    case ECONNREFUSED:
    case ECONNRESET:
    case ECONNABORTED:
    case EBUSY:
    case EAGAIN:
      return true;
    default:
      return false;
  }
}

namespace {

// Gives the new connection the descriptor number of the old link.
int take_place_of(int link, int sock) {
  if (link < 0 || link == sock)
    return sock;
  if (dup3(sock, link, O_CLOEXEC) < 0)
    return -1;
  close(sock);
  return link;
}

// Ends the attempt with `result`, its socket closed, errno `err`.
int end_attempt(link_attempt* a, int result, int err) {
  abandon_attempt(a);
  errno = err;
  return result;
}

// A connect that failed with `err`: one more failed attempt when time may mend it.
int connect_failed(link_attempt* a, int err) {
  err = connect_failure(err, now_ms() - a->started_ms, a->connect_timeout_ms);
  if (may_mend(err))
    return end_attempt(a, LINK_AWAY, err);
  fprintf(console.out, "Can't connect. %s(%d)\n", strerror(err), err);
  return end_attempt(a, -1, err);
}

// The connect is made: the link's figures are read and the firmware request sent; the reply
// is awaited until the deadline.
int begin_handshake(link_attempt* a, int interface_number) {
  int sock = a->sock;
  a->sock = -1;
  if (take_link_figures(sock, interface_number) < 0)
    return -1;
  a->sock = sock;
  const uint8_t request[] = {MSG_FIRMWARE};
  if (send(sock, request, sizeof request, MSG_DONTWAIT | MSG_NOSIGNAL) != sizeof request) {
    if (is_link_lost(errno) || errno == EAGAIN)
      return end_attempt(a, LINK_LOST, errno == EAGAIN ? ECONNRESET : errno);
    fprintf(console.err, "write firmware request: %s\n", strerror(errno));
    exit(1);
  }
  a->events = POLLIN;
  a->give_up_ms = a->deadline_ms;
  return LINK_ATTEMPTING;
}

// The firmware reply, once the socket is readable.
int take_reply(link_attempt* a, int link) {
  uint8_t reply[FIRMWARE_REPLY_MAX];
  long n = recv(a->sock, reply, sizeof reply, MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
    return LINK_ATTEMPTING;
  if (n < 0 && is_link_lost(errno))
    return end_attempt(a, LINK_LOST, errno);
  if (n < 0) {
    fprintf(console.err, "read firmware reply: %s\n", strerror(errno));
    exit(1);
  }
  if (n == 0 && !player_hung_up(a->sock))
    return LINK_ATTEMPTING;  // an empty message is no reply
  int lost = take_firmware_reply(a->sock, reply, n);
  if (lost)
    return end_attempt(a, LINK_LOST, lost);
  int sock = a->sock;
  a->sock = -1;
  int placed = take_place_of(link, sock);
  if (placed < 0)
    fail_socket_call("move");
  return placed;
}

}  // namespace

int begin_attempt(link_attempt* a, const player_target& target, int64_t deadline_ms,
                  bool adapter_may_go) {
  constexpr int64_t GRACE_MS = 2000;
  *a = {};
  a->deadline_ms = deadline_ms;
  a->interface_number = target.interface_number;
  int sock = open_socket(target.interface_number, true, adapter_may_go);
  if (sock < 0)
    return end_attempt(a, LINK_AWAY, errno);  // the adapter down or gone
  a->sock = sock;
  a->started_ms = now_ms();
  a->connect_timeout_ms = send_timeout_ms(sock);
  int64_t kernel_ms =
      a->connect_timeout_ms > 0 ? a->started_ms + a->connect_timeout_ms + GRACE_MS : deadline_ms;
  a->give_up_ms = kernel_ms < deadline_ms ? kernel_ms : deadline_ms;
  sockaddr_l2 remote = l2cap_address(target.device, PLAYER_PSM);
  int flags = fcntl(sock, F_GETFL);
  if (flags < 0 || fcntl(sock, F_SETFL, flags | O_NONBLOCK) < 0)
    return connect_failed(a, errno);
  if (connect(sock, reinterpret_cast<const sockaddr*>(&remote), L2CAP_ADDRESS_SIZE) == 0)
    return begin_handshake(a, target.interface_number);
  if (errno != EINPROGRESS)
    return connect_failed(a, errno);
  a->events = POLLOUT;
  return LINK_ATTEMPTING;
}

int carry_on_attempt(link_attempt* a, short revents, int link) {
  bool connecting = a->events == POLLOUT;
  if (revents == 0) {
    if (now_ms() < a->give_up_ms)
      return LINK_ATTEMPTING;
    // Out of time: a connect that pages no longer, a player that does not answer.
    return connecting ? connect_failed(a, EINPROGRESS) : end_attempt(a, LINK_LOST, ETIMEDOUT);
  }
  if (!connecting)
    return take_reply(a, link);
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(a->sock, SOL_SOCKET, SO_ERROR, &err, &len) < 0)
    err = errno;
  return err ? connect_failed(a, err) : begin_handshake(a, a->interface_number);
}

void abandon_attempt(link_attempt* a) {
  if (a->sock >= 0)
    close(a->sock);
  a->sock = -1;
  a->events = 0;
}

int connect_failure(int err, int64_t waited_ms, int64_t timeout_ms) {
  // The kernel's timer for the channel and the socket's wait both run out at the connect
  // time-out: the first closes the channel as refused, the second returns EINPROGRESS. The
  // timer ticks may end the wait a little early.
  constexpr int64_t TICK_LEEWAY_MS = 1000;
  bool timed_out = timeout_ms > 0 && waited_ms >= timeout_ms - TICK_LEEWAY_MS;
  if (err == EINPROGRESS || (err == ECONNREFUSED && timed_out))
    return ETIMEDOUT;
  return err;
}

bool is_link_lost(int err) {
  switch (err) {
    case EPIPE:
    case ENOTCONN:
    case ECONNRESET:
    case ECONNABORTED:
    case ESHUTDOWN:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ETIMEDOUT:
      return true;
    default:
      return false;
  }
}

namespace {

// What send_message and send_data_packet make of a send that returned `n` for `len` bytes.
int sent_or_reported(long n, size_t len) {
  if (n == static_cast<long>(len))
    return 0;
  if (n < 0 && is_link_lost(errno))
    return -1;
  int err = errno;
  clear_status_for_message();
  fprintf(console.err, "Error sending: %s\n", strerror(err));
  return 0;
}

}  // namespace

int send_message(int link, const uint8_t* msg, size_t len) {
  return sent_or_reported(send_retrying(link, msg, len), len);
}

int send_data_packet(int link, const uint8_t* packet, size_t len) {
  long n;
  while ((n = send(link, packet, len, MSG_DONTWAIT | MSG_NOSIGNAL)) < 0 && errno == EINTR) {
  }
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
    return LINK_FULL;
  return sent_or_reported(n, len);
}

long receive_message(int link, uint8_t* buf, size_t cap) {
  long n = receive_retrying(link, buf, cap);
  if (n > 0)
    return n;
  if (n == 0) {
    // An empty message on a live link is no message at all.
    if (!player_hung_up(link))
      return 0;
    errno = ECONNRESET;  // an orderly close by the player
    return -1;
  }
  return is_link_lost(errno) ? -1 : 0;
}

int send_reset_command(int link, int mode) {
  uint8_t msg[RESET_COMMAND_SIZE];
  encode_reset_command(msg, mode);
  return send_message(link, msg, sizeof msg);
}

int send_volume_command(int link, int attenuation_left, int attenuation_right) {
  uint8_t msg[VOLUME_COMMAND_SIZE];
  encode_volume_command(msg, attenuation_left, attenuation_right);
  return send_message(link, msg, sizeof msg);
}

long link_held_bytes(int link) {
  // A Bluetooth socket's TIOCOUTQ tells the room left in its send buffer, not what it holds.
  int room = 0;
  int buffer = 0;
  socklen_t len = sizeof buffer;
  if (ioctl(link, TIOCOUTQ, &room) < 0 ||
      getsockopt(link, SOL_SOCKET, SO_SNDBUF, &buffer, &len) < 0)
    return -1;
  return buffer > room ? buffer - room : 0;
}

void report_link_lost(int err) {
  clear_status_for_message();
  fprintf(console.err, "Connection to the player lost: %s\n", strerror(err));
}
