// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

#include <cstdint>

/// Milliseconds on the monotonic clock (CLOCK_MONOTONIC); only differences between readings
/// mean anything.
int64_t now_ms();
