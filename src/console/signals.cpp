// SPDX-License-Identifier: GPL-2.0-or-later

#include "console/signals.h"

void start_signals() {}

int signal_fd() {
  return -1;
}

void take_signals() {}
