// SPDX-License-Identifier: GPL-2.0-or-later

#include "console/quiet_thread.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstddef>

#include "console/signals.h"

namespace {

// The thread only copies bytes between descriptors: a small stack of its own, not the
// default 8 MiB.
constexpr size_t QUIET_STACK_SIZE = size_t{64} * 1024;

}  // namespace

bool start_quiet_thread(void* (*run)(void*), void* arg) {
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  leave_fault_signals_out(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, QUIET_STACK_SIZE);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  int err = pthread_create(&thread, &attributes, run, arg);
  pthread_attr_destroy(&attributes);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  errno = err;
  return err == 0;
}
