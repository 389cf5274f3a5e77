// SPDX-License-Identifier: GPL-2.0-or-later

#include "common/playback.h"

playback_state playback;
