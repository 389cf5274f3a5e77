// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// A thread that does nothing but move bytes for the loop (writer_thread.h, reader_thread.h).

/// Starts `run(arg)` as a detached thread with a small stack and every signal blocked but the
/// fault signals (leave_fault_signals_out): the signals are the loop's (signals.h), and its
/// terminal I/O is never stopped by SIGTTIN or SIGTTOU. Returns false with errno set when it
/// can't be started.
bool start_quiet_thread(void* (*run)(void*), void* arg);
