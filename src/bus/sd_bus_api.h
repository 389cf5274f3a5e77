// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// The functions of libsystemd's sd-bus that the name lookup uses, loaded when a player is named
// by its name and not before: a run given an address starts as fast, and takes as little
// memory, as if the library were not there (it brings half a dozen libraries of its own). The
// package depends on libsystemd0 all the same.

#include <systemd/sd-bus.h>

struct sd_bus_api {
  decltype(&sd_bus_open_system) open_system;
  decltype(&sd_bus_call_method_async) call_method_async;
  decltype(&sd_bus_process) process;
  decltype(&sd_bus_get_fd) get_fd;
  decltype(&sd_bus_get_events) get_events;
  decltype(&sd_bus_get_timeout) get_timeout;
  decltype(&sd_bus_is_ready) is_ready;
  decltype(&sd_bus_close_unref) close_unref;
  decltype(&sd_bus_error_copy) error_copy;
  decltype(&sd_bus_error_free) error_free;
  decltype(&sd_bus_error_is_set) error_is_set;
  decltype(&sd_bus_message_get_error) message_get_error;
  decltype(&sd_bus_message_enter_container) message_enter_container;
  decltype(&sd_bus_message_exit_container) message_exit_container;
  decltype(&sd_bus_message_peek_type) message_peek_type;
  decltype(&sd_bus_message_read) message_read;
  decltype(&sd_bus_message_skip) message_skip;
  decltype(&sd_bus_message_ref) message_ref;
  decltype(&sd_bus_message_unref) message_unref;
};

/// Loads libsystemd once and returns its functions; null, with `*error` set to the loader's
/// words, when it can't be loaded or lacks one of them.
const sd_bus_api* load_sd_bus(const char** error);
