// SPDX-License-Identifier: GPL-2.0-or-later

#include "bus/sd_bus_api.h"

#include <dlfcn.h>

namespace {

// The versioned name is used, so dlopen does not need the unversioned development link.
constexpr char LIBRARY[] = "libsystemd.so.0";

// Filled by take_all. loaded turns true only after every symbol is found, so a failed load leaves
// it false and a later call tries dlopen again.
sd_bus_api api;
bool loaded = false;

// dlsym gives a void*, which is cast to the member's pointer type. A symbol that resolves to null
// counts as missing too.
template <typename F>
bool take(void* library, const char* name, F* function) {
  *function = reinterpret_cast<F>(dlsym(library, name));
  return *function != nullptr;
}

// The && chain stops at the first name that isn't found, so the dlerror text that load_sd_bus
// reports is about that name. object_vtable_format is data, not a function: its member takes the
// variable's address.
bool take_all(void* library) {
  return take(library, "sd_bus_open_system", &api.open_system) &&
         take(library, "sd_bus_call_method_async", &api.call_method_async) &&
         take(library, "sd_bus_process", &api.process) &&
         take(library, "sd_bus_get_fd", &api.get_fd) &&
         take(library, "sd_bus_get_events", &api.get_events) &&
         take(library, "sd_bus_get_timeout", &api.get_timeout) &&
         take(library, "sd_bus_is_ready", &api.is_ready) &&
         take(library, "sd_bus_close_unref", &api.close_unref) &&
         take(library, "sd_bus_error_copy", &api.error_copy) &&
         take(library, "sd_bus_error_free", &api.error_free) &&
         take(library, "sd_bus_error_is_set", &api.error_is_set) &&
         take(library, "sd_bus_message_get_error", &api.message_get_error) &&
         take(library, "sd_bus_message_enter_container", &api.message_enter_container) &&
         take(library, "sd_bus_message_exit_container", &api.message_exit_container) &&
         take(library, "sd_bus_message_peek_type", &api.message_peek_type) &&
         take(library, "sd_bus_message_read", &api.message_read) &&
         take(library, "sd_bus_message_skip", &api.message_skip) &&
         take(library, "sd_bus_message_ref", &api.message_ref) &&
         take(library, "sd_bus_message_unref", &api.message_unref) &&
         take(library, "sd_bus_open_user", &api.open_user) &&
         take(library, "sd_bus_request_name_async", &api.request_name_async) &&
         take(library, "sd_bus_add_object_vtable", &api.add_object_vtable) &&
         take(library, "sd_bus_reply_method_return", &api.reply_method_return) &&
         take(library, "sd_bus_emit_signal", &api.emit_signal) &&
         take(library, "sd_bus_emit_properties_changed_strv", &api.emit_properties_changed_strv) &&
         take(library, "sd_bus_message_append", &api.message_append) &&
         take(library, "sd_bus_message_open_container", &api.message_open_container) &&
         take(library, "sd_bus_message_close_container", &api.message_close_container) &&
         take(library, "sd_bus_get_n_queued_write", &api.get_n_queued_write) &&
         take(library, "sd_bus_object_vtable_format", &api.object_vtable_format);
}

}  // namespace

const sd_bus_api* load_sd_bus(const char** error) {
  if (loaded)
    return &api;
  // Kept loaded for the rest of the run: the devices read point into its messages.
  void* library = dlopen(LIBRARY, RTLD_NOW | RTLD_LOCAL);
  // dlerror holds the message from whichever failed last, dlopen or the dlsym that ended take_all.
  if (!library || !take_all(library)) {
    *error = dlerror();
    return nullptr;
  }
  // The handle is never closed, so every pointer in api stays valid for the rest of the run.
  loaded = true;
  return &api;
}
