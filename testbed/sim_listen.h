// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// The simulated player's end of the link: a listening socket and the one connection taken
// from it.

#include <cstdint>

/// Listens on a Unix sequential-packet socket at `path`, replacing a stale socket file.
/// Returns the listening descriptor, or -1 with errno set.
int listen_unix(const char* path);

/// Listens on L2CAP PSM 11 of the local adapter with Bluetooth address `address`, offering
/// `imtu` as the incoming MTU. Returns the listening descriptor, or -1 with errno set.
int listen_l2cap(const char* address, int imtu);

/// Logs the address of the host on the accepted L2CAP connection `fd` ("peer BDADDR") and the
/// link's MTUs as the kernel reports them ("imtu N omtu N").
void log_l2cap_link(int fd);

/// Waits for one connection until `deadline_us` (monotonic) and closes `listen_fd`. Returns the
/// connected descriptor, non-blocking, or -1 with errno set (ETIMEDOUT at the deadline).
int accept_link(int listen_fd, int64_t deadline_us);
