// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// How much the kernel queues in front of the player, and how long the data packets are, so
// that a packet always fits the send buffer whole and an answer to a key waits behind two
// packets at most.
//
// The figures, from Linux's L2CAP and socket code (6.1) and measured on it: a packet is cut
// into fragments of the controller's ACL MTU, the first carrying the 4-byte L2CAP header,
// each a socket buffer charged on its own against the send buffer: the allocator's size class
// (a power of two) for the fragment + 8 bytes, rounded up to 64, + 320, plus 256. A packet of
// 672 bytes costs 1280 on a controller that takes it whole, 3328 on ACL packets of 310 bytes,
// 4608 on 192 and 19968 on 27; one of 65535 costs 148736 on ACL packets of 1021 and 1864704 on
// 27. None is released until the whole packet is built. With V the value given to SO_SNDBUF
// (the kernel keeps twice it, at least 4608, and grants no more than net.core.wmem_max,
// 212992 by default, root included), poll finds the socket writable while less than V is
// charged, a fragment is allocated while less than 2V is, and a send that has to wait is woken
// only once the charge is V or less, its own fragments included: a packet that costs more than
// V can wait for good. So V is 1.5 times a packet's cost: a packet sent while the socket is
// writable always fits, the player always has the next packet queued when trackfeed is woken,
// and a command waits behind two at most. Where even the largest V can't hold that, data
// packets are made shorter than the MTU (the protocol takes any length from 2 bytes).

#include <cstdint>

/// What the kernel charges the send buffer for one packet of `len` bytes (2..65535) on a
/// controller that takes ACL packets of `acl_mtu` bytes (at least 1).
int64_t packet_charge(int len, int acl_mtu);

/// The SO_SNDBUF to ask for to send packets of `mtu` bytes on ACL packets of `acl_mtu` bytes.
int send_buffer_for(int mtu, int acl_mtu);

/// The longest data packet, from 2 to `mtu` bytes, that a send buffer of `granted` (the value
/// SO_SNDBUF gives back, twice what was granted) holds as send_buffer_for plans. 2 when none
/// does.
int packet_size_for(int mtu, int acl_mtu, int granted);

/// The ACL MTU to plan for when the controller's can't be read: the smallest there is, so that
/// no packet waits for good, at the cost of a longer queue.
constexpr int SMALLEST_ACL_MTU = 27;
