// SPDX-License-Identifier: GPL-2.0-or-later
// trackfeed: plays MP3 files, standard input and playlists on an Orvina player over a
// Bluetooth L2CAP link.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "cli/go_on.h"
#include "cli/options.h"
#include "cli/play_track.h"
#include "cli/player_wait.h"
#include "cli/playlist.h"
#include "cli/usage.h"
#include "common/playback.h"
#include "console/console.h"
#include "console/console_output.h"
#include "console/signals.h"
#include "console/terminal_mode.h"
#include "link/completion_list.h"
#include "link/link.h"
#include "stream/stream_track.h"
#include "stream/track_history.h"
#include "version.h"

namespace {

constexpr int NO_LINK = -1;
constexpr int ANY_INTERFACE = -1;

struct driver {
  const char* address;
  int link = NO_LINK;
  int interface_number = ANY_INTERFACE;
  bool on_bus = true;  // -m: shown on the session bus from the first file on
};

// A descriptor slot left closed by the caller would be taken by the link or a file, and
// output or "-" would then land there. Park /dev/null in it instead.
void guard_standard_descriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0)
      continue;
    open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (fd == STDIN_FILENO)
      close_standard_input();
  }
}

void option_volume(const char* value) {
  scan_volume(value, &playback.volume_left, &playback.volume_right);
  fprintf(console.out, "Using volume %d/%d\n", playback.volume_left, playback.volume_right);
}

void option_reset(const char* value) {
  int mode = scan_reset_mode(value);
  if (mode < 0) {
    fputs("Unknown reset mode\n", console.out);
    print_usage();
  }
  fputs(mode == 0 ? "using soft reset\n" : "using hard reset\n", console.out);
  playback.reset_mode = mode;
}

void option_wait(const char* value) {
  int seconds = scan_wait_seconds(value);
  if (seconds < 0)
    print_usage();
  playback.wait_s = seconds;
  if (seconds > 0)
    fprintf(console.out, "Waiting up to %d s for a lost player.\n", seconds);
  else
    fputs("Not waiting for a lost player.\n", console.out);
}

// -m and -m0: the run shows itself on the session bus, or not, from here on.
void option_bus(driver& d, const char* value) {
  if (strcmp(value, "") != 0 && strcmp(value, "0") != 0)
    print_usage();
  d.on_bus = value[0] == '\0';
  fputs(d.on_bus ? "Showing on the session bus when there is one.\n"
                 : "Not showing on the session bus.\n",
        console.out);
  if (d.link == NO_LINK)
    return;  // the bus is joined at the first file
  if (d.on_bus)
    start_bus_player();
  else
    stop_bus_player();
}

// Returns -1 when the link is already open: the adapter can no longer change.
int option_interface(driver& d, const char* value) {
  if (d.link != NO_LINK) {
    fputs("The -i option must not be used after a file has been specified\n", console.out);
    return -1;
  }
  d.interface_number = scan_interface(value);
  if (d.interface_number < 0)
    print_usage();
  fprintf(console.out, "Using bluetooth interface hci%d.\n", d.interface_number);
  return 0;
}

int take_option(driver& d, const char* arg) {
  const char* value = arg + 2;
  switch (arg[1]) {
    case 'v':
    case 'V':
      option_volume(value);
      return 0;
    case 'r':
    case 'R':
      option_reset(value);
      return 0;
    case 'i':
    case 'I':
      return option_interface(d, value);
    case 'w':
    case 'W':
      option_wait(value);
      return 0;
    case 'm':
    case 'M':
      option_bus(d, value);
      return 0;
    case 'c':
    case 'C':
      if (strcmp(value, "") != 0 && strcmp(value, "0") != 0)
        print_usage();
      go_on_set(value[0] == '\0');
      return 0;
    default: {
      char letter[] = {arg[1], '\0'};
      print_around(console.out, "unknown option ", letter, "\n");
      print_usage();
    }
  }
}

bool is_playlist(const char* name) {
  size_t len = strlen(name);
  return len >= 4 && strcmp(name + len - 4, ".m3u") == 0;
}

// Opens the link at the first file, then plays the file. Returns -1 when the run must end.
int take_file(driver& d, const char* name) {
  if (d.link == NO_LINK) {
    if (d.on_bus)
      start_bus_player();
    d.link = open_first_link(d.address, d.interface_number);
    close_link_at_stop(d.link);
    if (d.link == LINK_WAIT_ENDED) {
      d.link = NO_LINK;
      return 0;  // the person ended the wait: playback.quit ends the run
    }
    if (d.link < 0) {
      // A name not found and a loss during the handshake have been reported in their own words.
      if (d.link != LINK_LOST && d.link != LINK_NO_PLAYER)
        print_around(console.err, "Unable to connect to ", d.address, ".\n");
      return -1;
    }
  }
  if (is_playlist(name))
    return play_playlist(d.link, name);
  if (strcmp(name, "-") != 0)
    print_around(console.out, "Playing ", name, " ...\n");
  go_on_argument(name, false);
  int result = play_track(d.link, name, false, 0);
  if (result == 0 && !playback.quit)
    go_on_argument_done();
  return result;
}

bool is_option(const char* arg) {
  return arg[0] == '-' && arg[1] != '\0';
}

// Keys are read from a terminal on standard input unless an argument plays it.
bool reads_standard_input(int argc, char** argv) {
  for (int i = 2; i < argc; ++i) {
    if (strcmp(argv[i], "-") == 0)
      return true;
  }
  return false;
}

// What the run kept of its tracks and positions goes at its end, and it leaves the bus.
void free_run_state() {
  finish_stream(NO_LINK, false);
  stop_bus_player();
  history_clear(history);
  go_on_end();
}

}  // namespace

int main(int argc, char** argv) {
  guard_standard_descriptors();
  // The shell's completion asks for the devices so (completion/trackfeed.bash); Ctrl-C during
  // a Tab keeps its default action and ends this at once.
  if (argc == 2 && strcmp(argv[1], COMPLETION_ARGUMENT) == 0)
    return list_devices_for_completion();
  start_signals();
  at_stop(go_on_stop);
  start_console();
  start_keys(!reads_standard_input(argc, argv));
  set_relink(wait_for_lost_player);
  fputs("trackfeed - V" TRACKFEED_VERSION " - MP3 streaming to the Orvina player over Bluetooth\n",
        console.out);
  if (argc < 3)
    print_usage();

  driver d;
  d.address = argv[1];
  for (int i = 2; i < argc && !playback.quit; ++i) {
    int result = is_option(argv[i]) ? take_option(d, argv[i]) : take_file(d, argv[i]);
    if (result < 0) {
      free_run_state();
      finish_console();
      return -1;
    }
  }
  // The last track may still be in the link: it is given the time to reach the player.
  int status = finish_stream(d.link, d.link != NO_LINK && !playback.quit);
  if (d.link != NO_LINK && close(d.link) < 0)
    status = -1;
  free_run_state();
  finish_console();
  return status == 0 && console_failed() ? 1 : status;
}
