// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

/// Prints the usage text on standard output and ends the process with status 1.
[[noreturn]] void print_usage();
