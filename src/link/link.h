// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// The link to the player: opening it with its firmware handshake, and moving whole
// messages over it. The link is a connected L2CAP sequential-packet socket.

#include <bluetooth/bluetooth.h>

#include <cstddef>
#include <cstdint>

/// open_link's result when the player went away during the handshake; the loss is reported.
constexpr int LINK_LOST = -2;

/// open_link's result when the first argument names no device it could find; this is reported.
constexpr int LINK_NO_PLAYER = -3;

/// An attempt's result when the connect failed for a reason that time may mend (the player
/// off or out of range); the failure is reported unless asked not to.
constexpr int LINK_AWAY = -4;

/// A wait's result when the person ended it.
constexpr int LINK_WAIT_ENDED = -5;

/// The player as found once: a name is looked up at the first connect only, and its address
/// is what is connected to again.
struct player_target {
  bdaddr_t device;
  int interface_number;  ///< the adapter, hciN; any adapter when negative
};

/// Finds the player `address_text` (an address or a name, see resolve_player) for adapter
/// hci`interface_number`. Returns 0, -1 after printing why when the address is invalid, or
/// LINK_NO_PLAYER (reported).
int find_player(const char* address_text, int interface_number, player_target* target);

/// Whether a connect that failed with `err` may succeed later: the player off or out of
/// range (host down, page time-out, refused, reset, no route), not a fault of the request.
bool may_mend(int err);

/// begin_attempt's and carry_on_attempt's result while the attempt goes on.
constexpr int LINK_ATTEMPTING = -6;

/// A connection to the player being made without waiting: the caller's wait watches `sock`
/// for `events` until `give_up_ms`, and hands what it finds to carry_on_attempt.
struct link_attempt {
  int sock = -1;           ///< -1 when no attempt is under way
  short events = 0;        ///< POLLOUT while connecting, POLLIN while the reply is awaited
  int64_t give_up_ms = 0;  ///< a now_ms() time: the attempt's end, the window's at the latest
  int64_t deadline_ms = 0;
  int64_t started_ms = 0;
  int64_t connect_timeout_ms = 0;
  int interface_number = -1;
};

/// Begins an attempt to connect to `target` that ends by `deadline_ms`, its handshake
/// included. Returns LINK_ATTEMPTING while it goes on, LINK_AWAY when it failed at once for a
/// reason time may mend or the adapter is down (or gone, when `adapter_may_go`: it was there
/// before; errno says which), or -1 after printing why the player can't be reached at all.
/// Ends the process as open_link does, a missing adapter included.
int begin_attempt(link_attempt* a, const player_target& target, int64_t deadline_ms,
                  bool adapter_may_go);

/// Carries the attempt on with what the wait found on its socket (`revents`; 0 when its time
/// may have come): the connect's outcome, then the firmware reply. Returns LINK_ATTEMPTING
/// while it goes on; the link once the handshake is done (printed), with the descriptor number
/// of `link` when that is 0 or more (the old one closed), so that whoever holds `link` holds
/// the new one; LINK_AWAY when the connect failed or ran out of time; LINK_LOST when the
/// player went in the handshake or did not answer by the deadline (errno; not reported); or
/// -1 after printing why the player can't be reached. Ends the process as open_link does.
int carry_on_attempt(link_attempt* a, short revents, int link);

/// Ends an attempt under way, closing its socket. Never fails.
void abandon_attempt(link_attempt* a);

/// Connects to the player `address_text` (an address or a name, see resolve_player) from
/// adapter hci`interface_number` (any adapter when negative), sets `playback.link_mtu`, sizes
/// the send queue for the controller and sets `playback.packet_size` (see send_queue.h; a
/// refusal leaves the kernel's queue) and completes the firmware handshake. The player found
/// goes to `*target` when given, for later reconnects. Returns the link,
/// -1 after printing why when the address is invalid or the connect or options query fails,
/// LINK_NO_PLAYER or LINK_LOST. Ends the process with status 1 when the socket can't be
/// created or bound, or the handshake fails.
int open_link(const char* address_text, int interface_number, player_target* target = nullptr);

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

/// How many bytes the link's send buffer still holds, not yet handed to the controller; -1
/// (errno set) when that can't be read.
long link_held_bytes(int link);

/// Reports the loss of the link with the system's text for `err`.
void report_link_lost(int err);
