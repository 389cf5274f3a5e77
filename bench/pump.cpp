// SPDX-License-Identifier: GPL-2.0-or-later
// pump: the floor that trackfeed's streaming loop is measured against. It streams one file to
// the player doing the least the protocol needs per packet: one readiness wait, one data packet
// of the link's MTU, one status line of trackfeed's length on standard output, buffered file
// reads. Nothing else: no reports, no clock, no formatting, no tag. It keeps the same short send
// queue as trackfeed, so that the two wait for the link alike.
//
// usage: pump BDADDR FILE
// Connects over L2CAP (through the test transport in the benchmark), asks for the firmware
// identification once, then sends the file as data packets and closes the link. Exit status 0,
// or 1 after a message on standard error.

#include <bluetooth/bluetooth.h>
#include <bluetooth/l2cap.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "link/player_proto.h"
#include "link/send_queue.h"

namespace {

// trackfeed's status line at full speed: "  [", 40 bar characters, "] 0:01, 1600000 kbit/s",
// eleven blanks for the battery mark, four blanks and the carriage return.
constexpr size_t STATUS_LINE_LENGTH = 81;

[[noreturn]] void die(const char* what) {
  perror(what);
  exit(1);
}

int connect_player(const char* address_text) {
  sockaddr_l2 remote;
  memset(&remote, 0, sizeof remote);
  remote.l2_family = AF_BLUETOOTH;
  remote.l2_psm = htobs(PLAYER_PSM);
  if (str2ba(address_text, &remote.l2_bdaddr) < 0) {
    fprintf(stderr, "pump: bad address %s\n", address_text);
    exit(1);
  }
  int link = socket(AF_BLUETOOTH, SOCK_SEQPACKET, BTPROTO_L2CAP);
  if (link < 0)
    die("socket");
  if (connect(link, reinterpret_cast<sockaddr*>(&remote), sizeof remote) < 0)
    die("connect");
  return link;
}

size_t query_mtu(int link) {
  l2cap_options options;
  memset(&options, 0, sizeof options);
  socklen_t len = sizeof options;
  if (getsockopt(link, SOL_L2CAP, L2CAP_OPTIONS, &options, &len) < 0)
    die("getsockopt");
  if (options.omtu < MIN_LINK_MTU) {
    fprintf(stderr, "pump: MTU %u too small\n", options.omtu);
    exit(1);
  }
  return options.omtu;
}

void ask_firmware(int link) {
  uint8_t msg[FIRMWARE_REPLY_MAX] = {MSG_FIRMWARE};
  if (send(link, msg, 1, MSG_NOSIGNAL) != 1)
    die("send firmware request");
  long n = recv(link, msg, sizeof msg, 0);
  if (n < 1 || msg[0] != MSG_FIRMWARE) {
    fprintf(stderr, "pump: no firmware reply\n");
    exit(1);
  }
}

void stream_file(int link, FILE* input, size_t mtu) {
  uint8_t* packet = static_cast<uint8_t*>(malloc(mtu));
  if (!packet)
    die("malloc");
  char status[STATUS_LINE_LENGTH];
  memset(status, '#', sizeof status);
  status[sizeof status - 1] = '\r';
  packet[0] = MSG_DATA;
  pollfd writable = {link, POLLOUT, 0};
  for (;;) {
    if (poll(&writable, 1, -1) < 0)
      die("poll");
    if (writable.revents & (POLLERR | POLLHUP | POLLNVAL)) {
      fprintf(stderr, "pump: link lost\n");
      exit(1);
    }
    size_t n = fread(packet + 1, 1, mtu - 1, input);
    if (n == 0)
      break;
    if (send(link, packet, n + 1, MSG_NOSIGNAL) != static_cast<long>(n + 1))
      die("send");
    // The status line's write may fail (a closed terminal); trackfeed ignores that too.
    (void)!write(STDOUT_FILENO, status, sizeof status);
  }
  if (ferror(input))
    die("read");
  free(packet);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: pump BDADDR FILE\n");
    return 1;
  }
  FILE* input = fopen(argv[2], "rb");
  if (!input)
    die(argv[2]);
  int link = connect_player(argv[1]);
  size_t mtu = query_mtu(link);
  // The transport's controller takes every packet whole, as trackfeed finds it does.
  int send_buffer = send_buffer_for(static_cast<int>(mtu), 65535);
  setsockopt(link, SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer);
  ask_firmware(link);
  stream_file(link, input, mtu);
  fclose(input);
  if (close(link) < 0)
    die("close");
  return 0;
}
