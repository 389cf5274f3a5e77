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

/// connect_player's result when the connect failed for a reason that time may mend (the player
/// off or out of range); the failure is reported unless asked not to.
constexpr int LINK_AWAY = -4;

/// reconnect_player's result when the person ended the wait.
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

/// What a wait for the player watches besides the connect and the signals: the person.
struct wait_watch {
  int (*fd)();                       ///< the descriptor to watch for POLLIN now; -1 for none
  bool (*take)(short revents);       ///< takes what `fd` has; true ends the wait
  void (*attempt)(int64_t left_ms);  ///< told before every attempt how long is left
};

/// Connects once to `target` as open_link does, the connect and the handshake given up at
/// `deadline_ms` (a now_ms() time; 0: only the kernel's time-out), watching `watch` meanwhile
/// when given. Returns the link, LINK_AWAY when the connect failed for a reason time may mend
/// or, with a deadline, the adapter is down or gone (reported unless `quiet`), LINK_LOST when
/// the handshake lost the player or ran out of time (errno ETIMEDOUT; reported unless `quiet`),
/// LINK_WAIT_ENDED when `watch` ended it, or -1 after printing why. Ends the process with
/// status 1 as open_link does.
int connect_player(const player_target& target, int64_t deadline_ms, bool quiet,
                   const wait_watch* watch = nullptr);

/// Whether a connect that failed with `err` may succeed later: the player off or out of
/// range (host down, page time-out, refused, reset, no route), not a fault of the request.
bool may_mend(int err);

/// Connects to `target` again and again until `deadline_ms` (now_ms() time), each attempt,
/// its handshake included, cut at the deadline: attempts begin about a second apart, whatever
/// ended the last (a refusal, a hang-up in the handshake, the adapter down), unless it paged
/// for longer. With `link` 0 or more the new link takes its descriptor number (the old one is
/// closed), so whoever holds `link` holds the new one. Watches `watch` and the signals
/// meanwhile. Returns the link once the handshake is done, LINK_AWAY when the time ran out
/// (the last failure not reported, in errno; the first handshake lost in the wait is
/// reported), LINK_WAIT_ENDED when `watch` ended the wait, or -1 after printing why the player
/// can't be reached at all.
int reconnect_player(int link, const player_target& target, int64_t deadline_ms,
                     const wait_watch& watch);

/// Connects to the player `address_text` (an address or a name, see resolve_player) from
/// adapter hci`interface_number` (any adapter when negative), sets `playback.link_mtu`, sizes
/// the send queue for the controller and sets `playback.packet_size` (see send_queue.h; a
/// refusal leaves the kernel's queue) and completes the firmware handshake. The player found
/// goes to `*target` when given, for later reconnects; `watch`, when given, is watched during
/// the connect and the handshake. Returns the link, -1 after printing why when the address is
/// invalid or the connect or options query fails, LINK_NO_PLAYER, LINK_LOST, or
/// LINK_WAIT_ENDED when `watch` ended it. Ends the process with status 1 when the socket can't
/// be created or bound, or the handshake fails.
int open_link(const char* address_text, int interface_number, player_target* target = nullptr,
              const wait_watch* watch = nullptr);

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
