// SPDX-License-Identifier: GPL-2.0-or-later

#include "bus/bluez_devices.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bus/sd_bus_api.h"
#include "common/clock.h"
#include "console/signals.h"

namespace {

constexpr char DEVICE_INTERFACE[] = "org.bluez.Device1";

const sd_bus_api* sd = nullptr;  // libsystemd, once a lookup has loaded it

// What the reply to GetManagedObjects brought: nothing yet, the devices, or why not.
struct answer {
  bluez_devices* found = nullptr;
  bool arrived = false;
  int error = 0;                                  // a negative errno: the reply is unreadable
  sd_bus_error refusal_copy = SD_BUS_ERROR_NULL;  // the D-Bus error, when the reply was one
};

// Reads a variant holding `type` ("s", "o" or "b") into `text` or `flag`; a property of
// another type than bluetoothd's is skipped.
int read_variant(sd_bus_message* m, char type, const char** text, bool* flag) {
  char kind;
  const char* contents;
  int r = sd->message_peek_type(m, &kind, &contents);
  if (r < 0)
    return r;
  if (contents[0] != type || contents[1] != '\0')
    return sd->message_skip(m, "v");
  if (type == 'b') {
    int value = 0;
    r = sd->message_read(m, "v", "b", &value);
    *flag = value != 0;
    return r;
  }
  const char signature[] = {type, '\0'};
  return sd->message_read(m, "v", signature, text);
}

// Reads one property ("sv") of a device, keeping those the lookup uses.
int read_device_property(sd_bus_message* m, known_device* device) {
  const char* name;
  int r = sd->message_read(m, "s", &name);
  if (r < 0)
    return r;
  if (strcmp(name, "Address") == 0)
    return read_variant(m, 's', &device->address, nullptr);
  if (strcmp(name, "Name") == 0)
    return read_variant(m, 's', &device->name, nullptr);
  if (strcmp(name, "Alias") == 0)
    return read_variant(m, 's', &device->alias, nullptr);
  if (strcmp(name, "Adapter") == 0)
    return read_variant(m, 'o', &device->adapter, nullptr);
  if (strcmp(name, "Paired") == 0)
    return read_variant(m, 'b', nullptr, &device->paired);
  return sd->message_skip(m, "v");
}

// Reads a device's properties ("a{sv}").
int read_device(sd_bus_message* m, known_device* device) {
  int r = sd->message_enter_container(m, 'a', "{sv}");
  if (r < 0)
    return r;
  while ((r = sd->message_enter_container(m, 'e', "sv")) > 0) {
    if ((r = read_device_property(m, device)) < 0 || (r = sd->message_exit_container(m)) < 0)
      return r;
  }
  return r < 0 ? r : sd->message_exit_container(m);
}

// A new device at the end of `found`'s list.
known_device* new_device(bluez_devices* found) {
  if (found->count == found->capacity) {
    size_t capacity = found->capacity ? 2 * found->capacity : 16;
    void* grown = realloc(found->devices, capacity * sizeof(known_device));
    if (!grown)
      return nullptr;
    found->devices = static_cast<known_device*>(grown);
    found->capacity = capacity;
  }
  known_device* device = &found->devices[found->count++];
  *device = known_device{};
  return device;
}

// Reads one object's interfaces ("a{sa{sv}}"), adding it to `found` when it is a device.
int read_object(sd_bus_message* m, bluez_devices* found) {
  int r = sd->message_enter_container(m, 'a', "{sa{sv}}");
  if (r < 0)
    return r;
  while ((r = sd->message_enter_container(m, 'e', "sa{sv}")) > 0) {
    const char* interface;
    if ((r = sd->message_read(m, "s", &interface)) < 0)
      return r;
    if (strcmp(interface, DEVICE_INTERFACE) == 0) {
      known_device* device = new_device(found);
      r = device ? read_device(m, device) : -ENOMEM;
    } else {
      r = sd->message_skip(m, "a{sv}");
    }
    if (r < 0 || (r = sd->message_exit_container(m)) < 0)
      return r;
  }
  return r < 0 ? r : sd->message_exit_container(m);
}

// Acts on the signals that wait, if any: a long reply is read with the signals blocked.
void take_waiting_signals() {
  pollfd signals = {signal_fd(), POLLIN, 0};
  if (poll(&signals, 1, 0) > 0 && (signals.revents & POLLIN))
    take_signals();
}

// Reads GetManagedObjects' reply, "a{oa{sa{sv}}}".
int read_managed_objects(sd_bus_message* m, bluez_devices* found) {
  int r = sd->message_enter_container(m, 'a', "{oa{sa{sv}}}");
  if (r < 0)
    return r;
  for (size_t objects = 1; (r = sd->message_enter_container(m, 'e', "oa{sa{sv}}")) > 0; ++objects) {
    // A thousand objects take about a millisecond: a stop is taken as good as at once.
    if (objects % 1024 == 0)
      take_waiting_signals();
    const char* path;
    if ((r = sd->message_read(m, "o", &path)) < 0 || (r = read_object(m, found)) < 0 ||
        (r = sd->message_exit_container(m)) < 0)
      return r;
  }
  return r < 0 ? r : sd->message_exit_container(m);
}

int take_reply(sd_bus_message* m, void* userdata, sd_bus_error* /*unused*/) {
  auto* a = static_cast<answer*>(userdata);
  a->arrived = true;
  const sd_bus_error* error = sd->message_get_error(m);
  if (error) {
    // Its result is the error's errno equivalent, of no use here.
    (void)sd->error_copy(&a->refusal_copy, error);
    return 0;
  }
  // The devices' texts point into the reply: it is kept as long as they are.
  a->found->reply = sd->message_ref(m);
  a->error = read_managed_objects(m, a->found);
  return 0;
}

// Lets the bus do its work until the reply has arrived, waiting on it and on the signals until
// `deadline_ms` (now_ms). Returns 0, -ETIMEDOUT when the time is up, or another negative errno.
int wait_for_reply(sd_bus* bus, const answer& a, int64_t deadline_ms) {
  while (!a.arrived) {
    int r = sd->process(bus, nullptr);
    if (r < 0)
      return r;
    if (r > 0)
      continue;  // more may be ready at once
    int64_t wait_ms = deadline_ms - now_ms();
    if (wait_ms <= 0)
      return -ETIMEDOUT;
    uint64_t bus_until_us;
    if (sd->get_timeout(bus, &bus_until_us) >= 0 && bus_until_us != UINT64_MAX) {
      int64_t bus_wait_ms = static_cast<int64_t>(bus_until_us / 1000) - now_ms();
      wait_ms = std::max<int64_t>(0, std::min(wait_ms, bus_wait_ms + 1));
    }
    int events = sd->get_events(bus);
    if (events < 0)
      return events;
    pollfd fds[] = {{sd->get_fd(bus), static_cast<short>(events), 0}, {signal_fd(), POLLIN, 0}};
    if (poll(fds, 2, static_cast<int>(wait_ms)) < 0 && errno != EINTR)
      return -errno;
    if (fds[1].revents & POLLIN) {
      // A suspension (Ctrl-Z) does not count against bluetoothd's time.
      int64_t taken_ms = now_ms();
      take_signals();
      deadline_ms += now_ms() - taken_ms;
    }
  }
  return 0;
}

// The system bus's address: the one the environment names, or the standard one.
const char* system_bus_address() {
  const char* address = getenv("DBUS_SYSTEM_BUS_ADDRESS");
  return address && *address ? address : "unix:path=/run/dbus/system_bus_socket";
}

// Whether `address` has the form of a D-Bus address, "TRANSPORT:KEY=VALUE,..." (";" between
// several): a transport of letters and digits before the first colon.
bool looks_like_bus_address(const char* address) {
  size_t transport = strspn(address, "abcdefghijklmnopqrstuvwxyz0123456789-");
  return transport > 0 && address[transport] == ':';
}

// Sets `reason` for a system bus that can't be connected to, `r` from sd_bus_open_system.
void explain_unreachable(int r, char* reason, size_t reason_size) {
  const char* address = system_bus_address();
  if (!looks_like_bus_address(address))
    snprintf(reason, reason_size, "the system bus address \"%s\" is not a D-Bus address", address);
  else
    snprintf(reason, reason_size, "the system bus at \"%s\" can't be reached: %s", address,
             strerror(-r));
}

// Sets `reason` for the D-Bus error that came instead of the devices.
void explain_refusal(const sd_bus_error& refusal, char* reason, size_t reason_size) {
  const char* name = refusal.name ? refusal.name : "";
  const char* words = refusal.message && *refusal.message ? refusal.message : name;
  if (strcmp(name, "org.freedesktop.DBus.Error.ServiceUnknown") == 0 ||
      strcmp(name, "org.freedesktop.DBus.Error.NameHasNoOwner") == 0)
    snprintf(reason, reason_size, "bluetoothd is not running (no org.bluez on the system bus)");
  else if (strcmp(name, "org.freedesktop.DBus.Error.NoReply") == 0)
    snprintf(reason, reason_size, "bluetoothd did not answer");
  else if (strcmp(name, "org.freedesktop.DBus.Error.AccessDenied") == 0)
    snprintf(reason, reason_size, "the system bus does not let this user ask bluetoothd: %s",
             words);
  else
    snprintf(reason, reason_size, "bluetoothd refused to list its devices: %s", words);
}

// Sets `reason` for what ended the lookup: `r` from the wait, the answer itself, and whether
// the bus had let the program in (`bus_ready`). Returns 0 when nothing went wrong.
int explain(int r, const answer& a, bool bus_ready, int limit_s, char* reason, size_t reason_size) {
  if (r == -ETIMEDOUT && !bus_ready)
    snprintf(reason, reason_size, "the system bus did not let the program in within %d s", limit_s);
  else if (r == -ETIMEDOUT)
    snprintf(reason, reason_size, "bluetoothd did not answer within %d s", limit_s);
  else if (r == -ENOBUFS)
    snprintf(reason, reason_size, "the system bus sent a message larger than D-Bus allows");
  else if (r < 0 && !bus_ready)
    snprintf(reason, reason_size, "the system bus at \"%s\" refused the connection: %s",
             system_bus_address(), strerror(-r));
  else if (r < 0)
    snprintf(reason, reason_size, "the system bus broke the connection: %s", strerror(-r));
  else if (sd->error_is_set(&a.refusal_copy))
    explain_refusal(a.refusal_copy, reason, reason_size);
  else if (a.error == -ENOMEM)
    snprintf(reason, reason_size, "bluetoothd's answer does not fit in memory");
  else if (a.error < 0)
    snprintf(reason, reason_size, "bluetoothd's answer is not the list of devices it knows");
  else
    return 0;
  return -1;
}

}  // namespace

int read_bluez_devices(bluez_devices* found, int limit_s, char* reason, size_t reason_size) {
  const char* load_error = "";
  if (!(sd = load_sd_bus(&load_error))) {
    snprintf(reason, reason_size, "libsystemd can't be loaded: %s", load_error);
    return -1;
  }
  sd_bus* bus = nullptr;
  int r = sd->open_system(&bus);
  if (r < 0) {
    explain_unreachable(r, reason, reason_size);
    return -1;
  }
  answer a;
  a.found = found;
  r = sd->call_method_async(bus, nullptr, "org.bluez", "/", "org.freedesktop.DBus.ObjectManager",
                            "GetManagedObjects", take_reply, &a, nullptr);
  if (r >= 0)
    r = wait_for_reply(bus, a, now_ms() + int64_t{limit_s} * 1000);
  bool bus_ready = sd->is_ready(bus) > 0;
  // Nothing waits to be sent, and a flush would wait for a bus that doesn't answer.
  sd->close_unref(bus);
  int result = explain(r, a, bus_ready, limit_s, reason, reason_size);
  sd->error_free(&a.refusal_copy);
  return result;
}

void free_bluez_devices(bluez_devices* found) {
  free(found->devices);
  if (found->reply)
    sd->message_unref(found->reply);
  *found = bluez_devices{};
}
