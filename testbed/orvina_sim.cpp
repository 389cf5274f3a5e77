// SPDX-License-Identifier: GPL-2.0-or-later
// orvina-sim: a simulated Orvina player for testing trackfeed without Bluetooth. It listens
// for one connection, answers the firmware request, records what the host sends and sends
// status reports from a script or from keys.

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

int run(SimOptions* options, int64_t deadline_us, bool keys) {
  int listen_fd = open_listener(*options);
  if (listen_fd < 0) {
    const std::string& where =
        options->listen_path.empty() ? options->l2cap_address : options->listen_path;
    fprintf(stderr, "orvina-sim: can't listen on %s: %s\n", where.c_str(), strerror(errno));
    return 1;
  }
  printf("listening\n");
  fflush(stdout);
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
  return status;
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
