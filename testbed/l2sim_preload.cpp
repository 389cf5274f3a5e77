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
//   L2SIM_ADAPTERS  local adapters for hci_devba(), "0=00:1A:7D:DA:71:01,1=..."
//   L2SIM_FAIL      injected failures on L2CAP sockets, "bind:98,connect:111"; send, recv
//                   and setsockopt fail on every call
//   L2SIM_SNDBUF    send buffer of an L2CAP socket in bytes, as the kernel's reads it back
//                   (default 212992, the kernel's net.core.wmem_default; 0 leaves the Unix
//                   socket's own)
//
// The send buffer: poll() finds an L2CAP socket writable while what it holds, each packet
// counted with its kernel overhead, is below half its buffer, and a Unix socket only up to a
// quarter of its own. So the Unix socket gets twice the L2CAP socket's buffer: SO_SNDBUF is
// given the L2CAP buffer's size (the kernel doubles what it is given), and a program's own
// SO_SNDBUF of N, which makes an L2CAP buffer of 2N, reaches it as 2N. Both then take packets
// up to the same charge: with the default, while less than 106496 bytes wait, which made 24
// packets of 672 bytes on the kernel's L2CAP over virtual controllers that cut them into ACL
// packets of 192 bytes (4608 bytes charged each), and makes 84 on a Unix socket (1280 each).
//
// Plain code on purpose: no static constructors, no allocation, no exceptions, errno kept.

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <bluetooth/bluetooth.h>
#include <bluetooth/hci.h>
#include <bluetooth/hci_lib.h>
#include <bluetooth/l2cap.h>

#include "hex_digit.h"

namespace {

constexpr int TRACKED_FDS = 4096;
constexpr int MAX_ADAPTERS = 16;
constexpr uint16_t DEFAULT_OMTU = 672;
constexpr int DEFAULT_SEND_BUFFER = 212992;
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
  int send_buffer;  // as an L2CAP socket's is accounted; 0: the Unix socket's default
  Adapter adapters[MAX_ADAPTERS];
  int adapter_count;
  int fail_errno[CALL_COUNT];  // 0: the call is not made to fail
};

using socket_fn = int (*)(int, int, int);
using bind_fn = int (*)(int, const struct sockaddr*, socklen_t);
using connect_fn = int (*)(int, const struct sockaddr*, socklen_t);
using getsockopt_fn = int (*)(int, int, int, void*, socklen_t*);
using setsockopt_fn = int (*)(int, int, int, const void*, socklen_t);
using close_fn = int (*)(int);
using send_fn = ssize_t (*)(int, const void*, size_t, int);
using recv_fn = ssize_t (*)(int, void*, size_t, int);

struct RealCalls {
  socket_fn socket;
  bind_fn bind;
  connect_fn connect;
  getsockopt_fn getsockopt;
  setsockopt_fn setsockopt;
  close_fn close;
  send_fn send;
  recv_fn recv;
};

// Zero-initialised statics, filled by setup() under pthread_once.
Settings settings;
RealCalls real;
pthread_once_t setup_once = PTHREAD_ONCE_INIT;
bool is_l2cap[TRACKED_FDS];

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

void read_settings() {
  const char* value = getenv("L2SIM_PLAYER");
  if (value && !copy_setting(value, settings.player_path, sizeof(settings.player_path)))
    settings.player_path_too_long = true;
  value = getenv("L2SIM_LOG");
  if (value && !copy_setting(value, settings.log_path, sizeof(settings.log_path)))
    warn("L2SIM_LOG", value);
  settings.omtu = DEFAULT_OMTU;
  value = getenv("L2SIM_OMTU");
  if (value) {
    long omtu = parse_decimal(value, value + strlen(value), 0xffff);
    if (omtu < 0)
      warn("L2SIM_OMTU", value);
    else
      settings.omtu = static_cast<uint16_t>(omtu);
  }
  settings.send_buffer = DEFAULT_SEND_BUFFER;
  value = getenv("L2SIM_SNDBUF");
  if (value) {
    long size = parse_decimal(value, value + strlen(value), 1 << 24);
    if (size < 0)
      warn("L2SIM_SNDBUF", value);
    else
      settings.send_buffer = static_cast<int>(size);
  }
  // Set but empty means no adapter at all.
  value = getenv("L2SIM_ADAPTERS");
  for_each_pair(value ? value : DEFAULT_ADAPTERS, '=', "L2SIM_ADAPTERS entry", add_adapter);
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
  return fd >= 0 && fd < TRACKED_FDS && is_l2cap[fd];
}

void track(int fd, bool l2cap) {
  if (fd >= 0 && fd < TRACKED_FDS)
    is_l2cap[fd] = l2cap;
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
  return real.connect(fd, reinterpret_cast<struct sockaddr*>(&player), sizeof(player));
}

int query_options(void* value, socklen_t* len) {
  if (!len)
    return fail_with(EFAULT);
  struct l2cap_options options;
  memset(&options, 0, sizeof(options));
  options.omtu = settings.omtu;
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

// Gives the Unix socket the buffer that an L2CAP socket gets for SO_SNDBUF `*value`: twice it.
// As the kernel, a value out of range stands for the largest one allowed.
int set_send_buffer(int fd, const void* value, socklen_t len) {
  int requested;
  if (len < sizeof(requested))
    return fail_with(EINVAL);
  if (!value)
    return fail_with(EFAULT);
  memcpy(&requested, value, sizeof(requested));
  int doubled = requested >= 0 && requested <= INT_MAX / 2 ? 2 * requested : INT_MAX;
  return real.setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &doubled, sizeof(doubled));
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
  if (fd >= 0 && settings.send_buffer > 0 && real.setsockopt)
    real.setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &settings.send_buffer, sizeof settings.send_buffer);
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
  return check_address(address, len);
}

int connect(int fd, const struct sockaddr* address, socklen_t len) {
  ensure_setup();
  if (!tracked(fd))
    return real.connect ? real.connect(fd, address, len) : fail_with(ENOSYS);
  log_address_call("connect", address, len);
  if (settings.fail_errno[CALL_CONNECT])
    return fail_with(settings.fail_errno[CALL_CONNECT]);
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
  if (level != SOL_L2CAP || name != L2CAP_OPTIONS)
    return real.getsockopt ? real.getsockopt(fd, level, name, value, len) : fail_with(ENOSYS);
  if (settings.fail_errno[CALL_GETSOCKOPT])
    return fail_with(settings.fail_errno[CALL_GETSOCKOPT]);
  return query_options(value, len);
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
  return real.send ? real.send(fd, buf, len, flags) : fail_with(ENOSYS);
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

int hci_devba(int dev_id, bdaddr_t* address) {
  ensure_setup();
  log_call("hci_devba dev=%d", dev_id);
  for (int i = 0; i < settings.adapter_count; i++) {
    if (settings.adapters[i].index != dev_id)
      continue;
    if (!address)
      return fail_with(EFAULT);
    *address = settings.adapters[i].address;
    return 0;
  }
  return fail_with(ENODEV);
}

}  // extern "C"
