// SPDX-License-Identifier: GPL-2.0-or-later
// orvina-sim: a simulated Orvina player for testing trackfeed without Bluetooth. It listens
// for one connection (and, after a scripted "away", for the next), answers the firmware request,
// records what the host sends and sends status reports from a script or from keys.

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "sim_clock.h"
#include "sim_listen.h"
#include "sim_log.h"
#include "sim_options.h"
#include "sim_session.h"
#include "sim_terminal.h"
#include "sim_tracks.h"

namespace {

constexpr int EXIT_USAGE = 2;

void report_time_limit(const SimOptions& options, const char* doing) {
  fprintf(stderr, "orvina-sim: time limit of %lld.%03lld s reached %s\n", options.timeout_ms / 1000,
          options.timeout_ms % 1000, doing);
}

int open_listener(const SimOptions& options) {
  if (!options.listen_path.empty())
    return listen_unix(options.listen_path.c_str());
  return listen_l2cap(options.l2cap_address.c_str(), static_cast<int>(options.imtu));
}

// Not listening for `ms`, as a player switched off or out of range; the time limit still
// holds. Returns false when it ran out.
bool stay_away(const SimOptions& options, long long ms, int64_t deadline_us) {
  int64_t back_us = monotonic_us() + ms * 1000;
  while (monotonic_us() < back_us) {
    if (monotonic_us() >= deadline_us)
      return false;
    poll(nullptr, 0, poll_wait_ms(monotonic_us(), back_us < deadline_us ? back_us : deadline_us));
  }
  (void)options;
  return true;
}

// Listens, and tells so on standard output the first time, in the log every time.
int start_listening(const SimOptions& options, bool first) {
  int listen_fd = open_listener(options);
  if (listen_fd < 0) {
    const std::string& where =
        options.listen_path.empty() ? options.l2cap_address : options.listen_path;
    fprintf(stderr, "orvina-sim: can't listen on %s: %s\n", where.c_str(), strerror(errno));
    return -1;
  }
  if (first) {
    printf("listening\n");
    fflush(stdout);
  }
  log_event("listening");
  return listen_fd;
}

// A "start=away:MS" event: the player is off when the host first tries it. Its socket is
// there (the host's connect is refused, not pointed nowhere) but nobody listens.
long long away_at_start(SimOptions* options) {
  long long ms = -1;
  for (const Action& action : take_actions(&options->events, TriggerKind::START)) {
    if (action.kind == ActionKind::AWAY)
      ms = action.amount;
  }
  if (ms >= 0)
    log_event("away %lld", ms);
  return ms;
}

int run(SimOptions* options, int64_t deadline_us, bool keys) {
  int listen_fd = start_listening(*options, true);
  if (listen_fd < 0)
    return 1;
  long long away_ms = away_at_start(options);
  for (;;) {
    if (away_ms >= 0) {
      if (listen_fd >= 0)
        close(listen_fd);
      if (!stay_away(*options, away_ms, deadline_us)) {
        report_time_limit(*options, "away");
        return EXIT_TIME_LIMIT;
      }
      if ((listen_fd = start_listening(*options, false)) < 0)
        return 1;
    }
    int link = accept_link(listen_fd, deadline_us);
    if (link < 0 && errno == ETIMEDOUT) {
      report_time_limit(*options, "waiting for the host to connect");
      return EXIT_TIME_LIMIT;
    }
    if (link < 0) {
      fprintf(stderr, "orvina-sim: accept: %s\n", strerror(errno));
      return 1;
    }
    if (!options->l2cap_address.empty())
      log_l2cap_link(link);
    int status = serve_link(link, options, deadline_us, keys);
    if (status == EXIT_TIME_LIMIT)
      report_time_limit(*options, "serving the link");
    away_ms = options->away_ms;
    options->away_ms = -1;
    if (status != 0)
      return status;
    // After a link that went, as when the player's radio was switched off, it may serve
    // another: at once.
    if (away_ms < 0 && --options->sessions > 0)
      away_ms = 0;
    if (away_ms < 0)
      return status;
    // accept_link closed the listener; the socket file stays, refusing connects meanwhile.
    listen_fd = -1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  int64_t deadline_us = monotonic_us();
  // A host that goes away must show up as a failed write, not kill us.
  signal(SIGPIPE, SIG_IGN);
  SimOptions options;
  if (parse_options(argc, argv, &options) < 0) {
    print_usage(stderr);
    return EXIT_USAGE;
  }
  if (options.help) {
    print_usage(stdout);
    return 0;
  }
  deadline_us += options.timeout_ms * 1000;
  if (!options.log_path.empty() && open_event_log(options.log_path.c_str()) < 0) {
    fprintf(stderr, "orvina-sim: can't open log %s: %s\n", options.log_path.c_str(),
            strerror(errno));
    return 1;
  }
  if (options.stamps)
    stamp_event_log();
  if (!options.out_dir.empty())
    set_track_dir(options.out_dir.c_str());
  bool keys = enter_key_mode() == 0;
  if (keys)
    fprintf(stderr,
            "orvina-sim keys: + volume up, - volume down, n skip, b battery low on/off, "
            "q close the link\n");
  int status = run(&options, deadline_us, keys);
  restore_terminal();
  close_event_log();
  return status;
}
