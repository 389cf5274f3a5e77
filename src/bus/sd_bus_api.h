// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// The functions of libsystemd's sd-bus that the name lookup and the MPRIS player use, loaded
// when a player is named by its name or a session bus is there, and not before: a run given
// an address and no session bus starts as fast, and takes as little memory, as if the library
// were not there (it brings half a dozen libraries of its own). The package depends on
// libsystemd0 all the same.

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
  // The MPRIS player on the session bus.
  decltype(&sd_bus_open_user) open_user;
  decltype(&sd_bus_request_name_async) request_name_async;
  decltype(&sd_bus_add_object_vtable) add_object_vtable;
  decltype(&sd_bus_reply_method_return) reply_method_return;
  decltype(&sd_bus_emit_signal) emit_signal;
  decltype(&sd_bus_emit_properties_changed_strv) emit_properties_changed_strv;
  decltype(&sd_bus_message_append) message_append;
  decltype(&sd_bus_message_open_container) message_open_container;
  decltype(&sd_bus_message_close_container) message_close_container;
  decltype(&sd_bus_get_n_queued_write) get_n_queued_write;
  const unsigned* object_vtable_format;  // the data the vtables' start refers to
};

/// Loads libsystemd once and returns its functions; null, with `*error` set to the loader's
/// words, when it can't be loaded or lacks one of them.
const sd_bus_api* load_sd_bus(const char** error);
