// SPDX-License-Identifier: GPL-2.0-or-later
// latency_player: a simulated player for the benchmark that times the host's reactions. It
// speaks the player's side of the protocol over a Unix sequential-packet socket (the test
// transport connects the host to it), answers the firmware request and takes the host's
// messages as fast as it can, or paced to a link rate. On each of the first N tracks it sends
// a volume-up report and waits for the volume command, then sends a skip and waits for the
// track's end; each report goes out a little after the previous event, at a pseudo-random point
// of the packet on the link, so that the samples don't line up with the host's packets.
//
// With --keys-tty FILE, the volume-up is a key typed at the host's terminal instead: the
// player opens a pseudo-terminal, writes the name of its terminal side to FILE (for the host's
// standard input and controlling terminal) and types '+' on it.
//
// usage: latency_player --listen PATH [--rate BYTES_PER_SECOND] [--reports N] [--gap-us US]
//                       [--timeout SECONDS] [--samples FILE] [--keys-tty FILE]
// Prints "listening" when it listens, and at the end NAME=VALUE lines: firmware_us (monotonic
// time of the firmware request), first_data_us (from the first track's reset command, its
// start, to its first data packet), packets, bytes, tracks, missed (tracks that ended before
// their reports were answered), and for volume and skip the count, median, 99th percentile
// and maximum in microseconds. Paced to a rate, it also gives the same figures less the time
// the answer waited behind data already queued on the link when the report went out
// (names ending in _beyond_queue), and how busy the host kept the link: link_us, the time from
// the first data packet until the link had carried all, and idle_us, the part of it when the
// link was free and nothing waited for it. --samples writes every sample. Exit status 0, 1 on
// a failure, 3 when the time limit ends the run.

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "link/player_proto.h"

namespace {

constexpr int EXIT_TIME_LIMIT = 3;
constexpr size_t RECEIVE_MAX = 65536;
constexpr char DEVICE_ID[] = "ORV-BENCH 2.1";

struct settings {
  std::string listen_path;
  long long rate = 0;  // payload bytes per second; 0 reads as fast as it can
  long long reports = 200;
  long long gap_us = 1000;
  long long timeout_s = 60;
  std::string samples_path;
  std::string keys_tty_path;
};

// Where the current track is in its volume-then-skip sequence.
enum class phase { idle, before_volume, volume_sent, before_skip, skip_sent };

struct sample {
  int64_t latency_us;
  int64_t ahead_us;  // link time of what was queued ahead of the answer; 0 at full speed
};

struct player {
  int link = -1;
  int keyboard = -1;  // the pseudo-terminal's controlling side, with --keys-tty
  const settings* config = nullptr;
  uint32_t random = 1;
  int64_t firmware_us = -1;
  int64_t first_reset_us = -1;
  int64_t first_data_us = -1;  // of the first track, from its reset command
  // Pacing: the link carries the payload taken since `link_anchor_us`, when it last started
  // from idle, at the rate, without a break.
  int64_t data_start_us = -1;
  int64_t link_anchor_us = -1;
  unsigned long long anchor_bytes = 0;
  unsigned long long payload_bytes = 0;
  bool starved = false;  // the link is free and the host has nothing queued for it
  int64_t idle_us = 0;
  long long packets = 0;
  size_t largest_packet = 0;
  // The current track.
  long long tracks = 0;
  phase step = phase::idle;
  int64_t send_at_us = -1;  // when the next report goes out; -1 until the track has data
  int64_t sent_us = 0;
  int64_t in_flight_us = 0;      // at the report: link time left of the packet in flight
  long long queued_payload = 0;  // at the report: data payload queued on the link
  int64_t last_data_us = 0;
  long long missed = 0;
  std::vector<sample> volume;
  std::vector<sample> skip;
  bool done = false;
};

int64_t monotonic_us() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

[[noreturn]] void die(const char* what) {
  fprintf(stderr, "latency_player: %s: %s\n", what, strerror(errno));
  exit(1);
}

int usage() {
  fprintf(stderr,
          "usage: latency_player --listen PATH [--rate BYTES_PER_SECOND] [--reports N]\n"
          "                      [--gap-us US] [--timeout SECONDS] [--samples FILE]\n"
          "                      [--keys-tty FILE]\n");
  return 1;
}

bool parse_count(const char* text, long long* value) {
  char* end = nullptr;
  errno = 0;
  long long v = strtoll(text, &end, 10);
  if (errno || end == text || *end || v < 0)
    return false;
  *value = v;
  return true;
}

bool parse_settings(int argc, char** argv, settings* config) {
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string name = argv[i];
    const char* value = argv[i + 1];
    bool ok = true;
    if (name == "--listen")
      config->listen_path = value;
    else if (name == "--rate")
      ok = parse_count(value, &config->rate);
    else if (name == "--reports")
      ok = parse_count(value, &config->reports);
    else if (name == "--gap-us")
      ok = parse_count(value, &config->gap_us);
    else if (name == "--timeout")
      ok = parse_count(value, &config->timeout_s) && config->timeout_s > 0;
    else if (name == "--samples")
      config->samples_path = value;
    else if (name == "--keys-tty")
      config->keys_tty_path = value;
    else
      ok = false;
    if (!ok)
      return false;
  }
  return argc % 2 == 1 && !config->listen_path.empty();
}

int listen_on(const std::string& path) {
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    die(path.c_str());
  }
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  struct stat info;
  if (lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode))
    unlink(path.c_str());
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0)
    die("socket");
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 || listen(fd, 1) < 0)
    die(path.c_str());
  return fd;
}

// Waits for the host until `deadline_us`; the link is non-blocking.
int accept_host(int listen_fd, int64_t deadline_us) {
  for (;;) {
    int64_t left_ms = (deadline_us - monotonic_us()) / 1000;
    if (left_ms <= 0)
      return -1;
    pollfd waiting = {listen_fd, POLLIN, 0};
    if (poll(&waiting, 1, static_cast<int>(std::min<int64_t>(left_ms, 1000))) <= 0)
      continue;
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0)
      return fd;
    if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED)
      die("accept");
  }
}

// When the payload taken so far has passed over a link of the given rate.
int64_t link_free_us(const player& p) {
  long long rate = p.config->rate;
  unsigned long long bytes = p.payload_bytes - p.anchor_bytes;
  return p.link_anchor_us +
         static_cast<int64_t>(bytes / rate * 1000000 + bytes % rate * 1000000 / rate);
}

// A message arrived at `now`: when the link had been waiting for one, it starts again from
// now, and the wait counts as idle.
void restart_starved_link(player& p, int64_t now) {
  if (!p.starved)
    return;
  p.starved = false;
  int64_t free_us = link_free_us(p);
  if (now <= free_us)
    return;
  p.idle_us += now - free_us;
  p.link_anchor_us = now;
  p.anchor_bytes = p.payload_bytes;
}

bool paced(const player& p) {
  return p.config->rate > 0 && p.data_start_us >= 0;
}

// Notes what stands between a report sent now and the host's answer on a paced link: the rest
// of the packet in flight, then the data payload queued behind it (each queued message's type
// byte is not payload).
void note_link_ahead(player& p, int64_t now) {
  p.in_flight_us = 0;
  p.queued_payload = 0;
  if (!paced(p))
    return;
  int queued = 0;
  if (ioctl(p.link, SIOCINQ, &queued) < 0)
    queued = 0;
  long long packet = static_cast<long long>(std::max<size_t>(p.largest_packet, 2));
  p.queued_payload = queued - (queued + packet - 1) / packet;
  p.in_flight_us = std::max<int64_t>(link_free_us(p) - now, 0);
}

// Link time ahead of the answer once `payload` bytes of what was queued have passed.
int64_t ahead_us(const player& p, long long payload) {
  if (!paced(p))
    return 0;
  return p.in_flight_us + std::max(payload, 0LL) * 1000000 / p.config->rate;
}

// The next report goes out one gap plus a pseudo-random part of another gap from now.
void schedule_report(player& p, int64_t now) {
  p.random = p.random * 1103515245u + 12345u;
  int64_t gap = p.config->gap_us;
  p.send_at_us = now + gap + (gap > 0 ? static_cast<int64_t>((p.random >> 8) % gap) : 0);
}

void send_report(player& p, uint8_t flags, int64_t now) {
  uint8_t report[2] = {MSG_REPORT, flags};
  note_link_ahead(p, now);
  if (send(p.link, report, sizeof report, MSG_NOSIGNAL) != sizeof report)
    die("send report");
  p.sent_us = monotonic_us();
  p.send_at_us = -1;
}

// The person's volume-up key, typed at the host's terminal.
void type_volume_key(player& p, int64_t now) {
  note_link_ahead(p, now);
  if (write(p.keyboard, "+", 1) != 1)
    die("type a key");
  p.sent_us = monotonic_us();
  p.send_at_us = -1;
}

void send_due_report(player& p, int64_t now) {
  if (p.send_at_us < 0 || now < p.send_at_us)
    return;
  if (p.step == phase::before_volume) {
    if (p.keyboard >= 0)
      type_volume_key(p, now);
    else
      send_report(p, REPORT_VOLUME_UP, now);
    p.step = phase::volume_sent;
  } else if (p.step == phase::before_skip) {
    send_report(p, REPORT_SKIP, now);
    p.step = phase::skip_sent;
  }
}

void end_track(player& p) {
  if (p.step == phase::skip_sent) {
    // With an instant reaction the last packet is the last one queued, taken at its start.
    int64_t latency = std::max<int64_t>(p.last_data_us - p.sent_us, 0);
    long long last_payload = static_cast<long long>(p.largest_packet) - 1;
    int64_t ahead = p.queued_payload > 0 ? ahead_us(p, p.queued_payload - last_payload) : 0;
    p.skip.push_back({latency, std::min(ahead, latency)});
  } else if (p.step != phase::idle) {
    p.missed++;
  }
  p.step = phase::idle;
  p.send_at_us = -1;
}

void on_firmware(player& p, int64_t now) {
  if (p.firmware_us < 0)
    p.firmware_us = now;
  std::string reply(1, static_cast<char>(MSG_FIRMWARE));
  reply += DEVICE_ID;
  if (send(p.link, reply.data(), reply.size(), MSG_NOSIGNAL) != static_cast<long>(reply.size()))
    die("send firmware reply");
}

void on_reset(player& p, int64_t now) {
  if (p.first_reset_us < 0)
    p.first_reset_us = now;
  end_track(p);
  p.tracks++;
  if (p.tracks <= p.config->reports)
    p.step = phase::before_volume;
}

void on_volume(player& p, int64_t now) {
  if (p.step != phase::volume_sent)
    return;
  int64_t latency = now - p.sent_us;
  p.volume.push_back({latency, std::min(ahead_us(p, p.queued_payload), latency)});
  p.step = phase::before_skip;
  schedule_report(p, now);
}

void on_data(player& p, size_t len, int64_t now) {
  if (p.data_start_us < 0) {
    p.data_start_us = now;
    if (p.first_reset_us >= 0)
      p.first_data_us = now - p.first_reset_us;
    p.link_anchor_us = now;
  }
  p.payload_bytes += len - 1;
  p.packets++;
  p.largest_packet = std::max(p.largest_packet, len);
  p.last_data_us = now;
  if (p.step == phase::before_volume && p.send_at_us < 0)
    schedule_report(p, now);
}

void on_message(player& p, const uint8_t* msg, size_t len, int64_t now) {
  restart_starved_link(p, now);
  if (msg[0] == MSG_FIRMWARE && len == 1)
    on_firmware(p, now);
  else if (msg[0] == MSG_RESET && len == RESET_COMMAND_SIZE)
    on_reset(p, now);
  else if (msg[0] == MSG_VOLUME && len == VOLUME_COMMAND_SIZE)
    on_volume(p, now);
  else if (msg[0] == MSG_DATA)
    on_data(p, len, now);
}

timespec wait_for(int64_t now, int64_t until_us) {
  int64_t us = std::max<int64_t>(until_us - now, 0);
  return {static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000 * 1000)};
}

// Takes the host's messages until it closes the link or `deadline_us` passes.
int serve(player& p, int64_t deadline_us) {
  std::vector<uint8_t> buffer(RECEIVE_MAX);
  while (!p.done) {
    int64_t now = monotonic_us();
    if (now >= deadline_us)
      return EXIT_TIME_LIMIT;
    send_due_report(p, now);
    int64_t wake_us = deadline_us;
    if (p.send_at_us >= 0)
      wake_us = std::min(wake_us, p.send_at_us);
    bool reading = !paced(p) || now >= link_free_us(p);
    if (!reading)
      wake_us = std::min(wake_us, link_free_us(p));
    if (reading) {
      long n = recv(p.link, buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (n > 0) {
        on_message(p, buffer.data(), static_cast<size_t>(n), monotonic_us());
        continue;
      }
      if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        end_track(p);
        p.done = true;
        break;
      }
      if (errno == EAGAIN && paced(p))
        p.starved = true;
    }
    pollfd link = {reading ? p.link : -1, POLLIN, 0};
    timespec timeout = wait_for(now, wake_us);
    if (ppoll(&link, 1, &timeout, nullptr) < 0 && errno != EINTR)
      die("poll");
  }
  return 0;
}

// The value at `percent` by the nearest-rank method; 0 for no samples.
int64_t percentile(std::vector<int64_t> values, int percent) {
  if (values.empty())
    return 0;
  std::sort(values.begin(), values.end());
  size_t rank = (values.size() * percent + 99) / 100;
  return values[rank > 0 ? rank - 1 : 0];
}

void print_figures(const char* name, const std::vector<sample>& samples, bool paced_link) {
  std::vector<int64_t> latency, beyond;
  for (const sample& s : samples) {
    latency.push_back(s.latency_us);
    beyond.push_back(s.latency_us - s.ahead_us);
  }
  printf("%s_n=%zu\n", name, samples.size());
  printf("%s_p50_us=%lld\n", name, static_cast<long long>(percentile(latency, 50)));
  printf("%s_p99_us=%lld\n", name, static_cast<long long>(percentile(latency, 99)));
  printf("%s_max_us=%lld\n", name, static_cast<long long>(percentile(latency, 100)));
  if (!paced_link)
    return;
  printf("%s_p50_us_beyond_queue=%lld\n", name, static_cast<long long>(percentile(beyond, 50)));
  printf("%s_p99_us_beyond_queue=%lld\n", name, static_cast<long long>(percentile(beyond, 99)));
}

void write_samples(const std::string& path, const player& p) {
  FILE* out = fopen(path.c_str(), "w");
  if (!out)
    die(path.c_str());
  fprintf(out, "kind latency_us ahead_us\n");
  for (const sample& s : p.volume)
    fprintf(out, "volume %lld %lld\n", static_cast<long long>(s.latency_us),
            static_cast<long long>(s.ahead_us));
  for (const sample& s : p.skip)
    fprintf(out, "skip %lld %lld\n", static_cast<long long>(s.latency_us),
            static_cast<long long>(s.ahead_us));
  if (fclose(out) != 0)
    die(path.c_str());
}

// Opens a pseudo-terminal and writes the name of its terminal side to `path`. Returns the
// controlling side.
int open_keyboard(const std::string& path) {
  int keyboard = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (keyboard < 0 || grantpt(keyboard) < 0 || unlockpt(keyboard) < 0)
    die("open a pseudo-terminal");
  FILE* out = fopen(path.c_str(), "w");
  if (!out || fprintf(out, "%s\n", ptsname(keyboard)) < 0 || fclose(out) != 0)
    die(path.c_str());
  return keyboard;
}

}  // namespace

int main(int argc, char** argv) {
  int64_t deadline_us = monotonic_us();
  signal(SIGPIPE, SIG_IGN);
  // Wake-ups as exact as the system gives, so that pacing and timestamps keep to the µs.
  prctl(PR_SET_TIMERSLACK, 1UL);
  settings config;
  if (!parse_settings(argc, argv, &config))
    return usage();
  deadline_us += config.timeout_s * 1000000;
  int listen_fd = listen_on(config.listen_path);
  player p;
  if (!config.keys_tty_path.empty())
    p.keyboard = open_keyboard(config.keys_tty_path);
  printf("listening\n");
  fflush(stdout);
  p.config = &config;
  p.link = accept_host(listen_fd, deadline_us);
  close(listen_fd);
  int status = p.link < 0 ? EXIT_TIME_LIMIT : serve(p, deadline_us);
  if (status == EXIT_TIME_LIMIT) {
    fprintf(stderr, "latency_player: time limit of %lld s reached\n", config.timeout_s);
    return status;
  }
  close(p.link);
  printf(
      "firmware_us=%lld\nfirst_data_us=%lld\npackets=%lld\nbytes=%llu\ntracks=%lld\nmissed=%lld\n",
      static_cast<long long>(p.firmware_us), static_cast<long long>(p.first_data_us), p.packets,
      p.payload_bytes, p.tracks, p.missed);
  print_figures("volume", p.volume, config.rate > 0);
  print_figures("skip", p.skip, config.rate > 0);
  if (paced(p))
    printf("link_us=%lld\nidle_us=%lld\n",
           static_cast<long long>(link_free_us(p) - p.data_start_us),
           static_cast<long long>(p.idle_us));
  if (!config.samples_path.empty())
    write_samples(config.samples_path, p);
  return 0;
}
