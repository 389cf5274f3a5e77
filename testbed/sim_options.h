// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// The simulated player's command line.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sim_script.h"

struct SimOptions {
  std::string listen_path;    ///< --listen: Unix socket path, or empty
  std::string l2cap_address;  ///< --l2cap: local Bluetooth address, or empty
  std::string device_id = "ORV-SIM 2.1";
  bool raw_reply = false;        ///< --reply given: `reply` replaces the firmware reply
  std::vector<uint8_t> reply;    ///< the firmware reply, built from --id or --reply
  std::string out_dir;           ///< --out, or empty
  std::string log_path;          ///< --log, or empty
  bool stamps = false;           ///< --stamps 1: log lines start with the time in microseconds
  long long rate = 0;            ///< payload bytes per second; 0 reads as fast as possible
  long long imtu = 1024;         ///< receive buffer size per message
  long long timeout_ms = 30000;  ///< hard limit on the whole run
  long long sessions = 1;        ///< connections served, one after the other (--sessions)
  std::vector<ScriptEvent> events;
  // Carried from one connection to the next: an "away" step ends a connection and the player
  // listens again after `away_ms`; tracks and firmware requests go on being counted.
  long long away_ms = -1;  ///< set by an away step: how long not to listen; -1 none
  long long resets = 0;
  long long firmware_requests = 0;
  bool help = false;
};

/// Fills `options` from the command line. Returns -1 after printing the reason on stderr.
int parse_options(int argc, char** argv, SimOptions* options);

void print_usage(FILE* out);
