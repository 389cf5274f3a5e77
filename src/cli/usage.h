#pragma once

/// Prints the usage text on standard output and ends the process with status 1.
[[noreturn]] void print_usage();
