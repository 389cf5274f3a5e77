// SPDX-License-Identifier: GPL-2.0-or-later
// LD_PRELOAD library that carries a program's L2CAP sequential-packet sockets over Unix
// sequential-packet sockets, so that it can talk to the simulated player on a machine without
// Bluetooth. Unix sockets keep message boundaries and cut long messages as L2CAP does, so only
// socket creation, addressing, the options query, the send buffer and the adapter lookup need
// standing in for.
//
// Settings, read once from the environment on first use:
//   L2SIM_PLAYER    path of the player's Unix socket that connect() reaches
//   L2SIM_LOG       file to which one line per intercepted call is appended
//   L2SIM_OMTU      outgoing MTU reported by the L2CAP options query (default 672)
//   L2SIM_OMTU_LATER  the outgoing MTU of every connection after the first, as a player that
//                   comes back offering another (default: L2SIM_OMTU)
//   L2SIM_ADAPTER_DOWN  "FROM-TO": the FROM-th to the TO-th look-up of an adapter's address
//                   (hci_devba, counted from 1) fails with ENETDOWN, as for an adapter that is
//                   down for a while
//   L2SIM_ADAPTERS  local adapters for hci_devba(), "0=00:1A:7D:DA:71:01,1=..."
//   L2SIM_FAIL      injected failures on L2CAP sockets, "bind:98,connect:111"; send, recv
//                   and setsockopt fail on every call. A non-blocking connect made to fail
//                   returns EINPROGRESS and completes at once with the error in SO_ERROR, as
//                   the kernel reports a page that failed; connect:115, a connect that ran out
//                   of time, completes with ETIMEDOUT, as the kernel's channel timer ends it
//   L2SIM_CONNECT_HANG  when set, a connect never completes, as to a player whose radio never
//                   answers and whose timer is far off: a blocking one blocks until a signal
//                   ends the program, a non-blocking one returns EINPROGRESS and the socket
//                   never becomes writable
//   L2SIM_SNDBUF    send buffer of an L2CAP socket in bytes, as the kernel's reads it back
//                   (default 212992, the kernel's net.core.wmem_default; 0 leaves the Unix
//                   socket's own)
//   L2SIM_WMEM_MAX  the most SO_SNDBUF grants (default 212992, net.core.wmem_max)
//   L2SIM_ACL_MTU   the adapters' ACL MTU, as hci_devinfo() reports it with 8 ACL buffers;
//                   every packet is charged as the kernel charges its ACL fragments (below).
//                   Unset, 1021, a common controller's; 0, 65535 is reported and a packet is
//                   charged as the Unix socket charges it
//   L2SIM_DEVINFO_ACL_MTU  an ACL MTU for hci_devinfo() to report instead: a kernel that
//                   charges more than a program plans for
//
// The send buffer: poll() finds an L2CAP socket writable while what it holds, each packet
// counted with its kernel overhead, is below half its buffer, and a Unix socket only up to a
// quarter of its own. So the Unix socket is given the L2CAP socket's buffer, which it doubles:
// a program's SO_SNDBUF of N makes an L2CAP buffer of 2N (at least 4608, at most twice
// L2SIM_WMEM_MAX), read back as such, and a Unix buffer of 4N. Both then take packets up to
// the same charge: with the default, while less than 106496 bytes wait, 84 packets of 672
// bytes on a Unix socket (1280 each).
//
// The ACL fragments (L2SIM_ACL_MTU set): the kernel cuts a packet into fragments of the ACL
// MTU, each charged on its own (its size class plus overheads), all before any is released. A
// fragment is allocated while less than the whole buffer is charged; a send that finds no room
// waits until the charge falls to half the buffer, its own fragments included, so a packet
// whose first fragments alone keep it above that waits for good (until SO_SNDTIMEO, 40 s on
// an L2CAP socket); with MSG_DONTWAIT it fails with EAGAIN, nothing sent. The transport keeps
// the packets the player has not read yet with their charges, learning what was read from the
// Unix socket's SIOCOUTQ, and poll() finds the socket writable while less than half the buffer
// is charged.
//
// Plain code on purpose: no static constructors, no allocation, no exceptions, errno kept.

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/sockios.h>
#include <poll.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <bluetooth/bluetooth.h>
#include <bluetooth/hci.h>
#include <bluetooth/hci_lib.h>
#include <bluetooth/l2cap.h>

#include "common/hex_digit.h"

namespace {

constexpr int TRACKED_FDS = 4096;
constexpr int MAX_ADAPTERS = 16;
constexpr uint16_t DEFAULT_OMTU = 672;
constexpr int DEFAULT_SEND_BUFFER = 212992;
constexpr int DEFAULT_WMEM_MAX = 212992;
constexpr int MIN_SEND_BUFFER = 4608;       // the kernel's SOCK_MIN_SNDBUF
constexpr uint16_t WHOLE_PACKETS = 65535;   // an ACL MTU that takes every packet whole
constexpr uint16_t DEFAULT_ACL_MTU = 1021;  // with 8 buffers: a common USB controller's
constexpr uint16_t ACL_BUFFERS = 8;
constexpr int SEND_TIMEOUT_S = 40;  // an L2CAP socket's SO_SNDTIMEO
constexpr int QUEUE_SLOTS = 4096;   // packets the charge model keeps track of
constexpr const char* DEFAULT_ADAPTERS = "0=00:1A:7D:DA:71:01";
constexpr uint16_t OPTIONS_IMTU = 672;
constexpr uint16_t OPTIONS_FLUSH_TO = 0xffff;
constexpr socklen_t MAX_ADDRESS_LEN = sizeof(struct sockaddr_storage);  // as the kernel

enum Call {
  CALL_SOCKET,
  CALL_BIND,
  CALL_CONNECT,
  CALL_GETSOCKOPT,
  CALL_SEND,
  CALL_RECV,
  CALL_SETSOCKOPT,
  CALL_COUNT
};
const char* const CALL_NAMES[CALL_COUNT] = {"socket", "bind", "connect",   "getsockopt",
                                            "send",   "recv", "setsockopt"};

struct Adapter {
  int index;
  bdaddr_t address;
};

struct Settings {
  char player_path[4096];  // empty: no player
  bool player_path_too_long;
  char log_path[4096];  // empty: no log
  uint16_t omtu;
  uint16_t omtu_later;
  long down_from, down_to;  // the adapter look-ups that find it down; 0: none
  int send_buffer;          // as an L2CAP socket's is accounted; 0: the Unix socket's default
  int wmem_max;
  uint16_t acl_mtu;          // 0: whole packets, no charge model
  uint16_t devinfo_acl_mtu;  // 0: acl_mtu
  Adapter adapters[MAX_ADAPTERS];
  int adapter_count;
  int fail_errno[CALL_COUNT];  // 0: the call is not made to fail
  bool connect_hangs;
};

using socket_fn = int (*)(int, int, int);
using bind_fn = int (*)(int, const struct sockaddr*, socklen_t);
using connect_fn = int (*)(int, const struct sockaddr*, socklen_t);
using getsockopt_fn = int (*)(int, int, int, void*, socklen_t*);
using setsockopt_fn = int (*)(int, int, int, const void*, socklen_t);
using close_fn = int (*)(int);
using send_fn = ssize_t (*)(int, const void*, size_t, int);
using recv_fn = ssize_t (*)(int, void*, size_t, int);
using poll_fn = int (*)(struct pollfd*, nfds_t, int);
using dup3_fn = int (*)(int, int, int);
using dup2_fn = int (*)(int, int);
using ioctl_fn = int (*)(int, unsigned long, void*);

struct RealCalls {
  socket_fn socket;
  bind_fn bind;
  connect_fn connect;
  getsockopt_fn getsockopt;
  setsockopt_fn setsockopt;
  close_fn close;
  send_fn send;
  recv_fn recv;
  poll_fn poll;
  dup3_fn dup3;
  dup2_fn dup2;
  ioctl_fn ioctl;
};

struct Fd {
  bool l2cap;
  uint16_t omtu;      // of the connection, once connected; 0: L2SIM_OMTU
  int send_buffer;    // as read back from the L2CAP socket; 0: the Unix socket's own
  bdaddr_t local;     // the adapter bound to, or the any-address
  int connect_error;  // what SO_ERROR reports for a non-blocking connect that failed; 0: none
};

// The packets of one socket not yet read by the player, oldest first, each with what the Unix
// socket and the kernel's L2CAP socket charge for it.
struct ChargeModel {
  int fd = -1;
  long unix_size[QUEUE_SLOTS];
  long charge[QUEUE_SLOTS];
  int head, count;
  long unix_total, charged;
  int probe[2] = {-1, -1};  // a socket pair that tells what the Unix socket charges a length
};

// Zero-initialised statics, filled by setup() under pthread_once.
Settings settings;
RealCalls real;
pthread_once_t setup_once = PTHREAD_ONCE_INIT;
Fd fds[TRACKED_FDS];
ChargeModel model;

void warn(const char* what, const char* value) {
  char line[256];
  int len = snprintf(line, sizeof(line), "l2sim: ignoring bad %s \"%.120s\"\n", what, value);
  if (len > 0)
    (void)!write(STDERR_FILENO, line,
                 static_cast<size_t>(len) < sizeof(line) ? len : sizeof(line) - 1);
}

// Parses a whole decimal number within 0..max from [text, end). Returns -1 when it isn't one.
long parse_decimal(const char* text, const char* end, long max) {
  if (text == end)
    return -1;
  long value = 0;
  for (; text < end; text++) {
    if (*text < '0' || *text > '9')
      return -1;
    value = value * 10 + (*text - '0');
    if (value > max)
      return -1;
  }
  return value;
}

// "XX:XX:XX:XX:XX:XX", most significant byte first, stored least significant first as
// str2ba() does. Returns -1 when [text, end) isn't such an address.
int parse_bdaddr(const char* text, const char* end, bdaddr_t* address) {
  if (end - text != 17)
    return -1;
  for (int i = 0; i < 6; i++) {
    const char* pair = text + 3 * i;
    int high = hex_digit(pair[0]);
    int low = hex_digit(pair[1]);
    if (high < 0 || low < 0 || (i < 5 && pair[2] != ':'))
      return -1;
    address->b[5 - i] = static_cast<uint8_t>(high * 16 + low);
  }
  return 0;
}

// Calls `handle` on each comma-separated item of `list`, split at its first `sep`.
template <typename Handler>
void for_each_pair(const char* list, char sep, const char* what, Handler handle) {
  while (*list) {
    const char* end = strchr(list, ',');
    if (!end)
      end = list + strlen(list);
    const char* mid = static_cast<const char*>(memchr(list, sep, end - list));
    if (end > list && (!mid || !handle(list, mid, mid + 1, end))) {
      char item[128];
      snprintf(item, sizeof(item), "%.*s", static_cast<int>(end - list), list);
      warn(what, item);
    }
    list = *end ? end + 1 : end;
  }
}

bool add_failure(const char* name, const char* name_end, const char* value, const char* end) {
  long err = parse_decimal(value, end, 4095);
  for (int call = 0; call < CALL_COUNT; call++) {
    if (strlen(CALL_NAMES[call]) == static_cast<size_t>(name_end - name) &&
        strncmp(CALL_NAMES[call], name, name_end - name) == 0 && err > 0) {
      settings.fail_errno[call] = static_cast<int>(err);
      return true;
    }
  }
  return false;
}

bool add_adapter(const char* index, const char* index_end, const char* address, const char* end) {
  Adapter adapter;
  long number = parse_decimal(index, index_end, 0xffff);
  if (number < 0 || parse_bdaddr(address, end, &adapter.address) < 0 ||
      settings.adapter_count == MAX_ADAPTERS)
    return false;
  adapter.index = static_cast<int>(number);
  settings.adapters[settings.adapter_count++] = adapter;
  return true;
}

// Copies an environment value into `buffer`; false when it doesn't fit.
bool copy_setting(const char* value, char* buffer, size_t size) {
  size_t len = strlen(value);
  if (len >= size)
    return false;
  memcpy(buffer, value, len + 1);
  return true;
}

// The number in environment variable `name`, within 0..max; `fallback` when unset or not
// such a number (then with a warning).
long read_number(const char* name, long max, long fallback) {
  const char* value = getenv(name);
  if (!value)
    return fallback;
  long number = parse_decimal(value, value + strlen(value), max);
  if (number < 0) {
    warn(name, value);
    return fallback;
  }
  return number;
}

void read_settings() {
  const char* value = getenv("L2SIM_PLAYER");
  if (value && !copy_setting(value, settings.player_path, sizeof(settings.player_path)))
    settings.player_path_too_long = true;
  value = getenv("L2SIM_LOG");
  if (value && !copy_setting(value, settings.log_path, sizeof(settings.log_path)))
    warn("L2SIM_LOG", value);
  settings.omtu = static_cast<uint16_t>(read_number("L2SIM_OMTU", 0xffff, DEFAULT_OMTU));
  settings.omtu_later =
      static_cast<uint16_t>(read_number("L2SIM_OMTU_LATER", 0xffff, settings.omtu));
  value = getenv("L2SIM_ADAPTER_DOWN");
  const char* dash = value ? strchr(value, '-') : nullptr;
  if (dash) {
    settings.down_from = parse_decimal(value, dash, LONG_MAX / 2);
    settings.down_to = parse_decimal(dash + 1, dash + strlen(dash), LONG_MAX / 2);
  }
  if (value && (!dash || settings.down_from < 1 || settings.down_to < settings.down_from)) {
    warn("L2SIM_ADAPTER_DOWN", value);
    settings.down_from = settings.down_to = 0;
  }
  settings.send_buffer =
      static_cast<int>(read_number("L2SIM_SNDBUF", 1 << 24, DEFAULT_SEND_BUFFER));
  settings.wmem_max = static_cast<int>(read_number("L2SIM_WMEM_MAX", 1 << 24, DEFAULT_WMEM_MAX));
  // 0: whole packets, charged as the Unix socket charges them; an ACL MTU is at least 1.
  settings.acl_mtu = static_cast<uint16_t>(read_number("L2SIM_ACL_MTU", 0xffff, DEFAULT_ACL_MTU));
  settings.devinfo_acl_mtu = static_cast<uint16_t>(read_number("L2SIM_DEVINFO_ACL_MTU", 0xffff, 0));
  // Set but empty means no adapter at all.
  value = getenv("L2SIM_ADAPTERS");
  for_each_pair(value ? value : DEFAULT_ADAPTERS, '=', "L2SIM_ADAPTERS entry", add_adapter);
  settings.connect_hangs = getenv("L2SIM_CONNECT_HANG") != nullptr;
  value = getenv("L2SIM_FAIL");
  if (value)
    for_each_pair(value, ':', "L2SIM_FAIL entry", add_failure);
}

void setup() {
  real.socket = reinterpret_cast<socket_fn>(dlsym(RTLD_NEXT, "socket"));
  real.bind = reinterpret_cast<bind_fn>(dlsym(RTLD_NEXT, "bind"));
  real.connect = reinterpret_cast<connect_fn>(dlsym(RTLD_NEXT, "connect"));
  real.getsockopt = reinterpret_cast<getsockopt_fn>(dlsym(RTLD_NEXT, "getsockopt"));
  real.setsockopt = reinterpret_cast<setsockopt_fn>(dlsym(RTLD_NEXT, "setsockopt"));
  real.close = reinterpret_cast<close_fn>(dlsym(RTLD_NEXT, "close"));
  real.send = reinterpret_cast<send_fn>(dlsym(RTLD_NEXT, "send"));
  real.recv = reinterpret_cast<recv_fn>(dlsym(RTLD_NEXT, "recv"));
  real.poll = reinterpret_cast<poll_fn>(dlsym(RTLD_NEXT, "poll"));
  real.dup3 = reinterpret_cast<dup3_fn>(dlsym(RTLD_NEXT, "dup3"));
  real.dup2 = reinterpret_cast<dup2_fn>(dlsym(RTLD_NEXT, "dup2"));
  real.ioctl = reinterpret_cast<ioctl_fn>(dlsym(RTLD_NEXT, "ioctl"));
  read_settings();
}

void ensure_setup() {
  pthread_once(&setup_once, setup);
}

int fail_with(int err) {
  errno = err;
  return -1;
}

bool tracked(int fd) {
  return fd >= 0 && fd < TRACKED_FDS && fds[fd].l2cap;
}

void track(int fd, bool l2cap) {
  if (fd >= 0 && fd < TRACKED_FDS)
    fds[fd] = Fd{l2cap, 0, l2cap ? settings.send_buffer : 0, {}, 0};
  if (fd == model.fd)
    model.fd = -1;
}

// `new_fd` now stands for the socket of `old_fd`: the same buffer, the same packets charged.
void take_over(int old_fd, int new_fd) {
  if (old_fd == new_fd || new_fd < 0 || new_fd >= TRACKED_FDS)
    return;
  fds[new_fd] = tracked(old_fd) ? fds[old_fd] : Fd{};
  if (model.fd == new_fd)
    model.fd = -1;  // the old socket's packets went with it
  if (model.fd == old_fd)
    model.fd = new_fd;
}

int close_fd(int fd) {
  return real.close ? real.close(fd) : fail_with(ENOSYS);
}

// Appends one line to the log with a single write, keeping errno for the caller.
void log_call(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log_call(const char* format, ...) {
  if (!settings.log_path[0])
    return;
  int saved = errno;
  char line[512];
  va_list args;
  va_start(args, format);
  int len = vsnprintf(line, sizeof(line) - 1, format, args);
  va_end(args);
  if (len > static_cast<int>(sizeof(line)) - 2)
    len = sizeof(line) - 2;
  if (len >= 0) {
    line[len++] = '\n';
    int fd = open(settings.log_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      (void)!write(fd, line, len);
      close_fd(fd);
    }
  }
  errno = saved;
}

// Logs "NAME len=N raw=HEX" for a bind or connect address as the program gave it.
void log_address_call(const char* name, const struct sockaddr* address, socklen_t len) {
  static const char DIGITS[] = "0123456789abcdef";
  char raw[2 * MAX_ADDRESS_LEN + 1];
  size_t shown = address && len <= MAX_ADDRESS_LEN ? len : 0;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(address);
  for (size_t i = 0; i < shown; i++) {
    raw[2 * i] = DIGITS[bytes[i] >> 4];
    raw[2 * i + 1] = DIGITS[bytes[i] & 0x0f];
  }
  raw[2 * shown] = '\0';
  log_call("%s len=%u raw=%s", name, static_cast<unsigned>(len), raw);
}

// Checks an address as the kernel's L2CAP socket does: present and of the Bluetooth family.
int check_address(const struct sockaddr* address, socklen_t len) {
  if (len > MAX_ADDRESS_LEN)
    return fail_with(EINVAL);
  if (!address && len > 0)
    return fail_with(EFAULT);
  sa_family_t family = 0;
  if (len < sizeof(family))
    return fail_with(EINVAL);
  memcpy(&family, address, sizeof(family));
  return family == AF_BLUETOOTH ? 0 : fail_with(EINVAL);
}

int connect_to_player(int fd) {
  if (!settings.player_path[0])
    return fail_with(ECONNREFUSED);
  struct sockaddr_un player;
  memset(&player, 0, sizeof(player));
  player.sun_family = AF_UNIX;
  size_t len = strlen(settings.player_path);
  if (settings.player_path_too_long || len >= sizeof(player.sun_path))
    return fail_with(ENAMETOOLONG);
  memcpy(player.sun_path, settings.player_path, len);
  if (!real.connect)
    return fail_with(ENOSYS);
  if (real.connect(fd, reinterpret_cast<struct sockaddr*>(&player), sizeof(player)) < 0)
    return -1;
  static long connections;
  fds[fd].omtu = ++connections > 1 ? settings.omtu_later : settings.omtu;
  return 0;
}

// A connect that never completes. The non-blocking socket becomes the reading end of a pipe
// whose writer stays open (never writable, never hung up); the blocking call waits for a
// signal that ends the program.
int hang_connect(int fd, bool nonblocking) {
  if (!nonblocking) {
    for (;;)
      pause();
  }
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) < 0)
    return -1;
  real.dup3(ends[0], fd, O_CLOEXEC);  // still the program's L2CAP socket to the transport
  close_fd(ends[0]);
  return fail_with(EINPROGRESS);  // ends[1] stays open for the life of the program
}

// The error of a non-blocking connect that failed, once, as SO_ERROR reports it.
int take_connect_error(int fd, void* value, socklen_t* len) {
  if (!value || !len || *len < sizeof(int))
    return fail_with(EINVAL);
  memcpy(value, &fds[fd].connect_error, sizeof(int));
  *len = sizeof(int);
  fds[fd].connect_error = 0;
  return 0;
}

int query_options(int fd, void* value, socklen_t* len) {
  if (!len)
    return fail_with(EFAULT);
  struct l2cap_options options;
  memset(&options, 0, sizeof(options));
  options.omtu = fds[fd].omtu ? fds[fd].omtu : settings.omtu;
  options.imtu = OPTIONS_IMTU;
  options.flush_to = OPTIONS_FLUSH_TO;
  socklen_t copied = *len < sizeof(options) ? *len : sizeof(options);
  if (copied > 0 && !value)
    return fail_with(EFAULT);
  if (copied > 0)
    memcpy(value, &options, copied);
  *len = copied;
  return 0;
}

// The L2CAP socket's buffer for SO_SNDBUF `*value`, as the kernel sets it: twice the value, no
// more than twice the largest allowed (a negative value counts as a huge one), at least the
// minimum. The Unix socket is given it, and doubles it; under the charge model it is given the
// most there is, as the model alone decides when the socket is full.
int set_send_buffer(int fd, const void* value, socklen_t len) {
  int requested;
  if (len < sizeof(requested))
    return fail_with(EINVAL);
  if (!value)
    return fail_with(EFAULT);
  memcpy(&requested, value, sizeof(requested));
  unsigned granted = static_cast<unsigned>(requested);
  if (granted > static_cast<unsigned>(settings.wmem_max))
    granted = static_cast<unsigned>(settings.wmem_max);
  int buffer = 2 * static_cast<int>(granted) > MIN_SEND_BUFFER ? 2 * static_cast<int>(granted)
                                                               : MIN_SEND_BUFFER;
  int unix_buffer = settings.acl_mtu ? INT_MAX : buffer;
  if (real.setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &unix_buffer, sizeof(unix_buffer)) < 0)
    return -1;
  fds[fd].send_buffer = buffer;
  return 0;
}

int get_send_buffer(int fd, void* value, socklen_t* len) {
  if (!fds[fd].send_buffer)
    return real.getsockopt(fd, SOL_SOCKET, SO_SNDBUF, value, len);
  if (!len || !value || *len < sizeof(int))
    return fail_with(EINVAL);
  memcpy(value, &fds[fd].send_buffer, sizeof(int));
  *len = sizeof(int);
  return 0;
}

// --- The kernel's charge for ACL fragments -------------------------------------------------

long power_of_two_above(long size) {
  long power = 1;
  while (power < size)
    power <<= 1;
  return power;
}

// One fragment of `bytes`: its socket buffer's data (bytes + 8 reserved, to a 64-byte line,
// plus the 320-byte shared info) in the allocator's size class, plus the 256-byte head.
long fragment_charge(long bytes) {
  long data = (bytes + 8 + 63) / 64 * 64 + 320;
  return power_of_two_above(data) + 256;
}

// The fragments' charges of a packet of `len` bytes behind its 4-byte L2CAP header, in order.
template <typename Visit>
bool for_each_fragment(size_t len, Visit visit) {
  long rest = static_cast<long>(len) + 4;
  while (rest > 0) {
    long bytes = rest < settings.acl_mtu ? rest : settings.acl_mtu;
    if (!visit(fragment_charge(bytes)))
      return false;
    rest -= bytes;
  }
  return true;
}

// What the Unix socket charges for a message of `len` bytes: sent once through a pair of its
// own and measured.
long unix_charge(const void* buf, size_t len) {
  static long known_len[64], known_charge[64];
  size_t slot = len % 64;
  if (known_len[slot] == static_cast<long>(len) && known_charge[slot])
    return known_charge[slot];
  if (model.probe[0] < 0 && socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, model.probe) < 0)
    return 0;
  int queued = 0;
  char byte;
  if (real.send(model.probe[0], buf, len, MSG_DONTWAIT) < 0 ||
      real.ioctl(model.probe[0], SIOCOUTQ, &queued) < 0)
    return 0;
  (void)real.recv(model.probe[1], &byte, 1, MSG_DONTWAIT);
  known_len[slot] = static_cast<long>(len);
  known_charge[slot] = queued;
  return queued;
}

// Drops the packets that the player has read: what the Unix socket still charges is the
// newest packets'.
void update_model() {
  int queued = 0;
  if (real.ioctl(model.fd, SIOCOUTQ, &queued) < 0)
    return;
  while (model.count > 0 && model.unix_total > queued) {
    model.unix_total -= model.unix_size[model.head];
    model.charged -= model.charge[model.head];
    model.head = (model.head + 1) % QUEUE_SLOTS;
    --model.count;
  }
}

void remember_packet(long unix_size, long charge) {
  if (model.count == QUEUE_SLOTS)
    return;
  int slot = (model.head + model.count) % QUEUE_SLOTS;
  model.unix_size[slot] = unix_size;
  model.charge[slot] = charge;
  model.unix_total += unix_size;
  model.charged += charge;
  ++model.count;
}

bool modelled(int fd) {
  if (!settings.acl_mtu || !tracked(fd))
    return false;
  if (model.fd != fd) {
    model.fd = fd;
    model.head = model.count = 0;
    model.unix_total = model.charged = 0;
  }
  return true;
}

void sleep_ms(long ms) {
  struct timespec pause = {ms / 1000, (ms % 1000) * 1000000};
  while (nanosleep(&pause, &pause) < 0 && errno == EINTR) {
  }
}

// A send that can never be woken: it waits out the socket's SO_SNDTIMEO, or for good.
ssize_t wait_for_good(int fd) {
  struct timeval timeout = {};
  socklen_t len = sizeof(timeout);
  real.getsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, &len);
  if (timeout.tv_sec == 0 && timeout.tv_usec == 0) {
    for (;;)
      pause();
  }
  sleep_ms(timeout.tv_sec * 1000 + timeout.tv_usec / 1000);
  return fail_with(EAGAIN);
}

// Allocates the packet's fragments as the kernel would, waiting where it would.
ssize_t charge_and_send(int fd, const void* buf, size_t len, int flags) {
  long buffer = fds[fd].send_buffer ? fds[fd].send_buffer : DEFAULT_SEND_BUFFER;
  bool nonblocking = (flags & MSG_DONTWAIT) || (fcntl(fd, F_GETFL) & O_NONBLOCK);
  long partial = 0;
  bool room = for_each_fragment(len, [&](long charge) {
    update_model();
    while (model.charged + partial >= buffer) {
      if (nonblocking)
        return false;
      if (partial > buffer / 2) {
        wait_for_good(fd);
        return false;
      }
      // Woken once what is charged, this packet's fragments included, is half the buffer.
      while (model.charged + partial > buffer / 2) {
        sleep_ms(1);
        update_model();
      }
    }
    partial += charge;
    return true;
  });
  if (!room)
    return fail_with(EAGAIN);
  long unix_size = unix_charge(buf, len);
  ssize_t sent = real.send(fd, buf, len, flags);
  if (sent >= 0)
    remember_packet(unix_size, partial);
  return sent;
}

// poll() with the model's say on writing: while the charge is at half the buffer or more, a
// socket asked for POLLOUT is watched for the rest alone, a millisecond at a time.
int poll_with_model(struct pollfd* set, nfds_t count, int timeout) {
  struct pollfd* socket = nullptr;
  for (nfds_t i = 0; i < count; i++) {
    if ((set[i].events & POLLOUT) && modelled(set[i].fd))
      socket = &set[i];
  }
  if (!socket)
    return real.poll(set, count, timeout);
  for (int waited = 0;; waited++) {
    update_model();
    long buffer = fds[socket->fd].send_buffer ? fds[socket->fd].send_buffer : DEFAULT_SEND_BUFFER;
    if (model.charged < buffer / 2)
      return real.poll(set, count, timeout < 0 ? timeout : timeout - waited);
    short events = socket->events;
    socket->events = static_cast<short>(events & ~POLLOUT);
    int ready = real.poll(set, count, timeout >= 0 && timeout - waited < 1 ? 0 : 1);
    socket->events = events;
    if (ready != 0 || (timeout >= 0 && waited >= timeout))
      return ready;
  }
}

// The adapter hci`index`, or null.
const Adapter* find_adapter(int index) {
  for (int i = 0; i < settings.adapter_count; i++) {
    if (settings.adapters[i].index == index)
      return &settings.adapters[i];
  }
  return nullptr;
}

}  // namespace

extern "C" {

int socket(int domain, int type, int protocol) {
  ensure_setup();
  if (!real.socket)
    return fail_with(ENOSYS);
  int flags = type & (SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (domain != AF_BLUETOOTH || (type & ~flags) != SOCK_SEQPACKET || protocol != BTPROTO_L2CAP) {
    if (domain == AF_BLUETOOTH)
      log_call("socket family=%d type=%d protocol=%d", domain, type, protocol);
    int fd = real.socket(domain, type, protocol);
    track(fd, false);
    return fd;
  }
  log_call("socket family=%d type=%d protocol=%d", domain, type, protocol);
  if (settings.fail_errno[CALL_SOCKET])
    return fail_with(settings.fail_errno[CALL_SOCKET]);
  int fd = real.socket(AF_UNIX, SOCK_SEQPACKET | flags, 0);
  if (fd < 0 || !real.setsockopt)
    return fd;
  int unix_buffer = settings.acl_mtu ? INT_MAX : settings.send_buffer;
  if (unix_buffer > 0)
    real.setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &unix_buffer, sizeof unix_buffer);
  struct timeval timeout = {SEND_TIMEOUT_S, 0};
  real.setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  track(fd, true);
  return fd;
}

int bind(int fd, const struct sockaddr* address, socklen_t len) {
  ensure_setup();
  if (!tracked(fd))
    return real.bind ? real.bind(fd, address, len) : fail_with(ENOSYS);
  log_address_call("bind", address, len);
  if (settings.fail_errno[CALL_BIND])
    return fail_with(settings.fail_errno[CALL_BIND]);
  // The Unix socket stays unbound: the player needs no address of ours.
  if (check_address(address, len) < 0)
    return -1;
  struct sockaddr_l2 local;
  memset(&local, 0, sizeof(local));
  memcpy(&local, address, len < sizeof(local) ? len : sizeof(local));
  fds[fd].local = local.l2_bdaddr;
  return 0;
}

int connect(int fd, const struct sockaddr* address, socklen_t len) {
  ensure_setup();
  if (!tracked(fd))
    return real.connect ? real.connect(fd, address, len) : fail_with(ENOSYS);
  log_address_call("connect", address, len);
  bool nonblocking = (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0;
  if (settings.connect_hangs)
    return hang_connect(fd, nonblocking);
  int err = settings.fail_errno[CALL_CONNECT];
  if (err && nonblocking) {
    fds[fd].connect_error = err == EINPROGRESS ? ETIMEDOUT : err;
    return fail_with(EINPROGRESS);  // the unconnected Unix socket polls ready at once
  }
  if (err)
    return fail_with(err);
  if (check_address(address, len) < 0)
    return -1;
  return connect_to_player(fd);
}

int getsockopt(int fd, int level, int name, void* value, socklen_t* len) {
  ensure_setup();
  if (!tracked(fd))
    return real.getsockopt ? real.getsockopt(fd, level, name, value, len) : fail_with(ENOSYS);
  if (len)
    log_call("getsockopt level=%d name=%d len=%u", level, name, static_cast<unsigned>(*len));
  else
    log_call("getsockopt level=%d name=%d len=null", level, name);
  if (level == SOL_SOCKET && name == SO_SNDBUF)
    return get_send_buffer(fd, value, len);
  if (level == SOL_SOCKET && name == SO_ERROR && fds[fd].connect_error)
    return take_connect_error(fd, value, len);
  if (level != SOL_L2CAP || name != L2CAP_OPTIONS)
    return real.getsockopt ? real.getsockopt(fd, level, name, value, len) : fail_with(ENOSYS);
  if (settings.fail_errno[CALL_GETSOCKOPT])
    return fail_with(settings.fail_errno[CALL_GETSOCKOPT]);
  return query_options(fd, value, len);
}

int setsockopt(int fd, int level, int name, const void* value, socklen_t len) {
  ensure_setup();
  if (!real.setsockopt)
    return fail_with(ENOSYS);
  if (!tracked(fd))
    return real.setsockopt(fd, level, name, value, len);
  int number = 0;
  if (value && len == sizeof(number)) {
    memcpy(&number, value, sizeof(number));
    log_call("setsockopt level=%d name=%d len=%u value=%d", level, name, static_cast<unsigned>(len),
             number);
  } else {
    log_call("setsockopt level=%d name=%d len=%u", level, name, static_cast<unsigned>(len));
  }
  if (settings.fail_errno[CALL_SETSOCKOPT])
    return fail_with(settings.fail_errno[CALL_SETSOCKOPT]);
  if (level == SOL_SOCKET && name == SO_SNDBUF)
    return set_send_buffer(fd, value, len);
  return real.setsockopt(fd, level, name, value, len);
}

ssize_t send(int fd, const void* buf, size_t len, int flags) {
  ensure_setup();
  if (tracked(fd) && settings.fail_errno[CALL_SEND])
    return fail_with(settings.fail_errno[CALL_SEND]);
  if (!real.send)
    return fail_with(ENOSYS);
  if (modelled(fd))
    return charge_and_send(fd, buf, len, flags);
  return real.send(fd, buf, len, flags);
}

int poll(struct pollfd* set, nfds_t count, int timeout) {
  ensure_setup();
  if (!real.poll)
    return fail_with(ENOSYS);
  return settings.acl_mtu ? poll_with_model(set, count, timeout) : real.poll(set, count, timeout);
}

// TIOCOUTQ on an L2CAP socket: as the kernel's Bluetooth sockets answer it, the room left in
// the send buffer (its size less what it holds), not what it holds.
int ioctl(int fd, unsigned long request, ...) {
  ensure_setup();
  va_list args;
  va_start(args, request);
  void* arg = va_arg(args, void*);
  va_end(args);
  if (!real.ioctl)
    return fail_with(ENOSYS);
  if (!tracked(fd) || request != TIOCOUTQ || !fds[fd].send_buffer)
    return real.ioctl(fd, request, arg);
  long held = 0;
  if (modelled(fd)) {
    update_model();
    held = model.charged;
  } else {
    int queued = 0;
    if (real.ioctl(fd, SIOCOUTQ, &queued) < 0)
      return -1;
    held = queued;
  }
  long room = fds[fd].send_buffer - held;
  int answer = room > 0 ? static_cast<int>(room) : 0;
  memcpy(arg, &answer, sizeof answer);
  return 0;
}

// The local address that the kernel gives a connected L2CAP socket: the adapter bound to, or
// the first one, which its route takes.
int getsockname(int fd, struct sockaddr* address, socklen_t* len) {
  ensure_setup();
  if (!tracked(fd)) {
    using getsockname_fn = int (*)(int, struct sockaddr*, socklen_t*);
    static getsockname_fn real_getsockname =
        reinterpret_cast<getsockname_fn>(dlsym(RTLD_NEXT, "getsockname"));
    return real_getsockname ? real_getsockname(fd, address, len) : fail_with(ENOSYS);
  }
  if (!address || !len)
    return fail_with(EFAULT);
  struct sockaddr_l2 local;
  memset(&local, 0, sizeof(local));
  local.l2_family = AF_BLUETOOTH;
  local.l2_bdaddr = fds[fd].local;
  bdaddr_t any = {};
  if (memcmp(&local.l2_bdaddr, &any, sizeof(any)) == 0 && settings.adapter_count > 0)
    local.l2_bdaddr = settings.adapters[0].address;
  memcpy(address, &local, *len < sizeof(local) ? *len : sizeof(local));
  *len = sizeof(local);
  return 0;
}

ssize_t recv(int fd, void* buf, size_t len, int flags) {
  ensure_setup();
  if (tracked(fd) && settings.fail_errno[CALL_RECV])
    return fail_with(settings.fail_errno[CALL_RECV]);
  return real.recv ? real.recv(fd, buf, len, flags) : fail_with(ENOSYS);
}

int close(int fd) {
  ensure_setup();
  track(fd, false);
  return close_fd(fd);
}

// A descriptor number given another socket: as in the kernel, it is that socket from then on,
// its own send buffer and what that holds, and what the old one held unsent is gone with it.
int dup3(int old_fd, int new_fd, int flags) {
  ensure_setup();
  int fd = real.dup3 ? real.dup3(old_fd, new_fd, flags) : fail_with(ENOSYS);
  if (fd >= 0)
    take_over(old_fd, new_fd);
  return fd;
}

int dup2(int old_fd, int new_fd) {
  ensure_setup();
  int fd = real.dup2 ? real.dup2(old_fd, new_fd) : fail_with(ENOSYS);
  if (fd >= 0)
    take_over(old_fd, new_fd);
  return fd;
}

int hci_devid(const char* text) {
  ensure_setup();
  log_call("hci_devid %s", text ? text : "(null)");
  bdaddr_t address;
  if (text && parse_bdaddr(text, text + strlen(text), &address) == 0) {
    for (int i = 0; i < settings.adapter_count; i++) {
      if (memcmp(&settings.adapters[i].address, &address, sizeof(address)) == 0)
        return settings.adapters[i].index;
    }
  }
  return fail_with(ENODEV);
}

int hci_devinfo(int dev_id, struct hci_dev_info* info) {
  ensure_setup();
  log_call("hci_devinfo dev=%d", dev_id);
  const Adapter* adapter = find_adapter(dev_id);
  if (!adapter)
    return fail_with(ENODEV);
  if (!info)
    return fail_with(EFAULT);
  memset(info, 0, sizeof(*info));
  info->dev_id = static_cast<uint16_t>(dev_id);
  snprintf(info->name, sizeof(info->name), "hci%d", dev_id);
  info->bdaddr = adapter->address;
  info->flags = 1 << HCI_UP;
  info->acl_mtu = settings.devinfo_acl_mtu ? settings.devinfo_acl_mtu
                  : settings.acl_mtu       ? settings.acl_mtu
                                           : WHOLE_PACKETS;
  info->acl_pkts = ACL_BUFFERS;
  return 0;
}

int hci_devba(int dev_id, bdaddr_t* address) {
  ensure_setup();
  log_call("hci_devba dev=%d", dev_id);
  static long lookups;
  ++lookups;
  if (lookups >= settings.down_from && lookups <= settings.down_to)
    return fail_with(ENETDOWN);
  const Adapter* adapter = find_adapter(dev_id);
  if (!adapter)
    return fail_with(ENODEV);
  if (!address)
    return fail_with(EFAULT);
  *address = adapter->address;
  return 0;
}

}  // extern "C"
