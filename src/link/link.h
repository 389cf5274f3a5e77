// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// The link to the player: opening it with its firmware handshake, and moving whole
// messages over it. The link is a connected L2CAP sequential-packet socket.

#include <cstddef>
#include <cstdint>

/// open_link's result when the player went away during the handshake; the loss is reported.
constexpr int LINK_LOST = -2;

/// open_link's result when the first argument names no device it could find; this is reported.
constexpr int LINK_NO_PLAYER = -3;

/// Connects to the player `address_text` (an address or a name, see resolve_player) from
/// adapter hci`interface_number` (any adapter when negative), sets `playback.link_mtu`, sizes
/// the send queue for the controller and sets `playback.packet_size` (see send_queue.h; a
/// refusal leaves the kernel's queue) and completes the firmware handshake. Returns the link,
/// -1 after printing why when the address is invalid or the connect or options query fails,
/// LINK_NO_PLAYER or LINK_LOST. Ends the process with status 1 when the socket can't be
/// created or bound, or the handshake fails.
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

/// send_data_packet's result when the link could not take the packet without waiting.
constexpr int LINK_FULL = 1;

/// Sends one data packet without waiting, for a caller that found the link writable. Returns
/// 0 once sent or after reporting its failure with "Error sending", LINK_FULL when nothing was
/// sent because the packet doesn't fit the send buffer, or -1 (errno set) when the link is lost.
int send_data_packet(int link, const uint8_t* packet, size_t len);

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
