// SPDX-License-Identifier: GPL-2.0-or-later
// Times the host's reactions to a person's calls, the same ones made at its terminal and on the
// session bus, so that the two can be set side by side: the volume (the key +, and a Volume
// set over MPRIS) and a pause (the space bar, and MPRIS Pause, each followed by a play). Each
// call's moment is written to the samples file on the monotonic clock, in microseconds, as
// "key volume US", "bus volume US", "key pause US", "bus pause US"; the simulated player's
// stamped log holds the effects (bench/run pairs them).
//
// call_latency --keys-tty FILE --count N --gap-us US --samples FILE
//
// The pseudo-terminal's name goes to the --keys-tty file; the host runs with it as its
// controlling terminal. The bus is the session bus of the environment, and the player
// org.mpris.MediaPlayer2.trackfeed on it, awaited for up to 30 s.

#include <fcntl.h>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

constexpr char NAME[] = "org.mpris.MediaPlayer2.trackfeed";
constexpr char PATH[] = "/org/mpris/MediaPlayer2";
constexpr char PLAYER[] = "org.mpris.MediaPlayer2.Player";

[[noreturn]] void die(const char* what) {
  fprintf(stderr, "call_latency: %s: %s\n", what, strerror(errno));
  exit(1);
}

int64_t monotonic_us() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000000 + now.tv_nsec / 1000;
}

void sleep_us(int64_t us) {
  timespec t = {static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000 * 1000)};
  nanosleep(&t, nullptr);
}

int open_keyboard(const char* path) {
  int keyboard = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (keyboard < 0 || grantpt(keyboard) < 0 || unlockpt(keyboard) < 0)
    die("open a pseudo-terminal");
  FILE* out = fopen(path, "w");
  if (!out || fprintf(out, "%s\n", ptsname(keyboard)) < 0 || fclose(out) != 0)
    die(path);
  return keyboard;
}

bool player_there(sd_bus* bus) {
  sd_bus_message* reply = nullptr;
  int r = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus", "NameHasOwner", nullptr, &reply, "s", NAME);
  int has = 0;
  if (r >= 0)
    sd_bus_message_read(reply, "b", &has);
  sd_bus_message_unref(reply);
  return has != 0;
}

// Sends the call and returns when it has left for the bus; the reply is read later.
void call(sd_bus* bus, const char* member, double volume = -1) {
  sd_bus_message* m = nullptr;
  int r = volume < 0 ? sd_bus_message_new_method_call(bus, &m, NAME, PATH, PLAYER, member)
                     : sd_bus_message_new_method_call(bus, &m, NAME, PATH,
                                                      "org.freedesktop.DBus.Properties", "Set");
  if (r >= 0 && volume >= 0)
    r = sd_bus_message_append(m, "ssv", PLAYER, "Volume", "d", volume);
  if (r >= 0)
    r = sd_bus_send(bus, m, nullptr);
  if (r >= 0)
    r = sd_bus_flush(bus);
  sd_bus_message_unref(m);
  if (r < 0) {
    errno = -r;
    die(member);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* tty_file = nullptr;
  const char* samples = nullptr;
  int count = 10;
  int64_t gap_us = 100000;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string name = argv[i];
    if (name == "--keys-tty")
      tty_file = argv[i + 1];
    else if (name == "--samples")
      samples = argv[i + 1];
    else if (name == "--count")
      count = atoi(argv[i + 1]);
    else if (name == "--gap-us")
      gap_us = atoll(argv[i + 1]);
  }
  if (!tty_file || !samples) {
    fputs("usage: call_latency --keys-tty FILE --count N --gap-us US --samples FILE\n", stderr);
    return 2;
  }
  int keyboard = open_keyboard(tty_file);
  sd_bus* bus = nullptr;
  int r = sd_bus_open_user(&bus);
  if (r < 0) {
    errno = -r;
    die("the session bus");
  }
  int64_t give_up = monotonic_us() + 30000000;
  while (!player_there(bus)) {
    if (monotonic_us() > give_up) {
      errno = ETIMEDOUT;
      die(NAME);
    }
    sleep_us(10000);
  }
  sleep_us(300000);  // the first track under way
  std::vector<std::string> lines;
  char line[64];
  auto note = [&](const char* what, int64_t us) {
    snprintf(line, sizeof line, "%s %lld\n", what, static_cast<long long>(us));
    lines.push_back(line);
  };
  for (int i = 0; i < count; ++i) {
    int64_t at = monotonic_us();
    if (write(keyboard, i % 2 ? "-" : "+", 1) != 1)
      die("type a key");
    note("key volume", at);
    sleep_us(gap_us);
    at = monotonic_us();
    call(bus, "Volume", i % 2 ? 0.5 : 0.6);
    note("bus volume", at);
    sleep_us(gap_us);
    at = monotonic_us();
    if (write(keyboard, " ", 1) != 1)
      die("type a key");
    note("key pause", at);
    sleep_us(gap_us);
    if (write(keyboard, " ", 1) != 1)
      die("type a key");
    sleep_us(gap_us);
    at = monotonic_us();
    call(bus, "Pause");
    note("bus pause", at);
    sleep_us(gap_us);
    call(bus, "Play");
    sleep_us(gap_us);
    sd_bus_process(bus, nullptr);  // the replies
  }
  if (write(keyboard, "q", 1) != 1)
    die("type a key");
  // The terminal stays until the host has left it: closed before, it would hang up on it.
  char echo[256];
  pollfd watch = {keyboard, POLLIN, 0};
  while (poll(&watch, 1, 30000) > 0 && read(keyboard, echo, sizeof echo) > 0) {
  }
  FILE* out = fopen(samples, "w");
  if (!out)
    die(samples);
  for (const auto& l : lines)
    fputs(l.c_str(), out);
  if (fclose(out) != 0)
    die(samples);
  sd_bus_flush_close_unref(bus);
  return 0;
}
