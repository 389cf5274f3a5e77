// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// The link to the player: opening it with its firmware handshake, and moving whole
// messages over it. The link is a connected L2CAP sequential-packet socket.

#include <cstddef>
#include <cstdint>

/// open_link's result when the player went away during the handshake; the loss is reported.
constexpr int LINK_LOST = -2;

/// The send buffer that open_link asks for, in MTUs of the link.
// trackfeed waits until the link is writable, which the kernel's L2CAP socket is while the packets
// it holds, each charged with its overhead, come to less than the value given to SO_SNDBUF (the
// kernel doubles that value, floored at 4608, and takes no more than net.core.wmem_max, 212992 by
// default). A packet of 672 bytes is charged 1280 bytes where the controller takes it whole (as on
// the test transport): 3 still wait when trackfeed is woken, link time enough for it to answer,
// and a command waits behind 4, 12 ms at 2.1 Mbit/s and 37 ms at 723 kbit/s, instead of behind 84
// (216 ms and 620 ms) with the socket's own 212992. Where the controller cuts packets into ACL
// packets of 192 bytes (BlueZ's virtual controllers), it charges 4608 bytes for 672, 7168 for
// 1021, and up to 6.7 times the size for any MTU. One packet must fit below the value: a send that
// runs out of room in the middle of a packet is woken only once the queue falls below the value,
// which the part of the packet already queued can keep it from doing for good. With four times
// MTU + 512 trackfeed stopped so within 5 packets at MTU 1021.
constexpr int SEND_BUFFER_MTUS = 7;

/// Connects to the player at `address_text` from adapter hci`interface_number` (any adapter
/// when negative), sets `playback.link_mtu`, asks for a send buffer of SEND_BUFFER_MTUS (a
/// refusal changes nothing else) and completes the firmware handshake. Returns the
/// link, -1 after printing why when the address is invalid or the connect or options query
/// fails, or LINK_LOST. Ends the process with status 1 when the socket can't be created or
/// bound, or the handshake fails.
int open_link(const char* address_text, int interface_number);

/// The error to report for a blocking connect that failed with `err` after `waited_ms`, on a
/// socket whose connect time-out is `timeout_ms` (0: none). A connect that ran out of time is
/// ETIMEDOUT, whether the kernel said EINPROGRESS or, at the time-out, ECONNREFUSED; any other
/// error is itself.
int connect_failure(int err, int64_t waited_ms, int64_t timeout_ms);

/// Whether a failure with `err` on the link means the player is gone.
bool is_link_lost(int err);

/// Sends one whole message, retrying after EINTR or EAGAIN. A failed send is reported with
/// "Error sending" and otherwise ignored; returns -1 (errno set) only when the link is lost.
int send_message(int link, const uint8_t* msg, size_t len);

/// Receives one message of at most `cap` bytes. Returns its length, 0 when there was none to
/// act on (an empty message included), or -1 when the link is lost (errno set; ECONNRESET
/// when the player closed it).
long receive_message(int link, uint8_t* buf, size_t cap);

/// Sends the reset command for `mode`. Returns -1 (errno set) only when the link is lost.
int send_reset_command(int link, int mode);

/// Sends the volume command with the two attenuations. Returns -1 (errno set) only when the
/// link is lost.
int send_volume_command(int link, int attenuation_left, int attenuation_right);

/// Reports the loss of the link with the system's text for `err`.
void report_link_lost(int err);
