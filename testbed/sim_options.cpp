// SPDX-License-Identifier: GPL-2.0-or-later

#include "sim_options.h"

#include <sys/stat.h>

#include <bluetooth/bluetooth.h>

#include <cstring>
#include <string_view>

#include "link/player_proto.h"
#include "sim_text.h"

namespace {

// Upper bounds for parse_number. MAX_RATE also bounds --sessions.
constexpr long long MAX_RATE = 1000000000LL;
// The largest value the 16-bit imtu field of l2cap_options holds, so the cast in set_incoming_mtu
// cannot wrap.
constexpr long long MAX_IMTU = 65535;
constexpr long long MAX_TIMEOUT_S = 1000000;

int bad_value(const char* name, const char* value) {
  fprintf(stderr, "orvina-sim: bad value for %s: \"%s\"\n", name, value);
  return -1;
}

// Seconds with up to three decimals, e.g. "30" or "0.5", into milliseconds.
bool parse_seconds(std::string_view text, long long* ms) {
  // Example: "0.5" gives dot 1, whole 0 and decimals "5", whose fraction 5 is scaled by 10 twice
  // to 500, so 500 ms. "30" has no dot and gives 30000.
  size_t dot = text.find('.');
  long long whole = 0, fraction = 0;
  // Without a dot, substr(0, npos) below takes the whole text.
  std::string_view decimals = dot == std::string_view::npos ? "" : text.substr(dot + 1);
  if (!parse_number(text.substr(0, dot), 0, MAX_TIMEOUT_S, &whole))
    return false;
  if (dot != std::string_view::npos) {
    // Rejects "1.", more than three decimals such as "0.0005", and decimals starting with 0x.
    if (decimals.empty() || decimals.size() > 3 || decimals.starts_with("0x") ||
        !parse_number(decimals, 0, 999, &fraction))
      return false;
    for (size_t i = decimals.size(); i < 3; i++)
      fraction *= 10;
  }
  *ms = whole * 1000 + fraction;
  // A total of zero, as "0" or "0.000", is refused.
  return *ms > 0;
}

bool is_directory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Each option takes exactly one value. A repeated option overwrites the earlier one, except --at,
// which adds another event.
int set_option(const char* name, const char* value, SimOptions* options) {
  std::string_view option = name;
  if (option == "--listen") {
    options->listen_path = value;
    if (options->listen_path.empty())
      return bad_value(name, value);
  } else if (option == "--l2cap") {
    options->l2cap_address = value;
    if (bachk(value) < 0)
      return bad_value(name, value);
  } else if (option == "--id") {
    options->device_id = value;
  } else if (option == "--reply") {
    // Marks the reply as given, so parse_options does not rebuild it from --id afterwards.
    options->raw_reply = true;
    if (!parse_hex(value, &options->reply))
      return bad_value(name, value);
  } else if (option == "--out") {
    options->out_dir = value;
    if (!is_directory(options->out_dir))
      return bad_value(name, value);
  } else if (option == "--log") {
    options->log_path = value;
    if (options->log_path.empty())
      return bad_value(name, value);
  } else if (option == "--rate") {
    if (!parse_number(value, 0, MAX_RATE, &options->rate))
      return bad_value(name, value);
  } else if (option == "--imtu") {
    if (!parse_number(value, 1, MAX_IMTU, &options->imtu))
      return bad_value(name, value);
  } else if (option == "--timeout") {
    if (!parse_seconds(value, &options->timeout_ms))
      return bad_value(name, value);
  } else if (option == "--stamps") {
    long long on = 0;
    if (!parse_number(value, 0, 1, &on))
      return bad_value(name, value);
    options->stamps = on == 1;
  } else if (option == "--sessions") {
    if (!parse_number(value, 1, MAX_RATE, &options->sessions))
      return bad_value(name, value);
  } else if (option == "--at") {
    ScriptEvent event;
    if (!parse_event(value, &event))
      return bad_value(name, value);
    options->events.push_back(event);
  } else {
    fprintf(stderr, "orvina-sim: unknown option \"%s\"\n", name);
    return -1;
  }
  return 0;
}

}  // namespace

int parse_options(int argc, char** argv, SimOptions* options) {
  // Options come in name and value pairs, hence the step of two. --help is only seen where a name
  // is expected, and it ends parsing at once, leaving later arguments unchecked.
  for (int i = 1; i < argc; i += 2) {
    if (strcmp(argv[i], "--help") == 0) {
      options->help = true;
      return 0;
    }
    if (i + 1 >= argc) {
      fprintf(stderr, "orvina-sim: option \"%s\" needs a value\n", argv[i]);
      return -1;
    }
    if (set_option(argv[i], argv[i + 1], options) < 0)
      return -1;
  }
  // Equal emptiness means both or neither were given.
  if (options->listen_path.empty() == options->l2cap_address.empty()) {
    fprintf(stderr, "orvina-sim: give exactly one of --listen and --l2cap\n");
    return -1;
  }
  // The default reply is MSG_FIRMWARE followed by the bytes of device_id, with no terminator. It
  // is built after the loop so that --id counts wherever it appears.
  if (!options->raw_reply) {
    options->reply.assign(1, MSG_FIRMWARE);
    options->reply.insert(options->reply.end(), options->device_id.begin(),
                          options->device_id.end());
  }
  return 0;
}

void print_usage(FILE* out) {
  fputs(
      "usage: orvina-sim (--listen PATH | --l2cap BDADDR) [--id TEXT] [--reply HEX]\n"
      "                  [--out DIR] [--log FILE] [--rate BYTES_PER_SECOND] [--imtu N]\n"
      "                  [--timeout SECONDS] [--sessions N] [--stamps 0|1]\n"
      "                  [--at TRIGGER=ACTION]...\n"
      "triggers: start, firmware, firmware:N, reply, data:N, track:K:data:N, reset:K\n"
      "actions:  report:F, send:HEX, burst:N:HEX, pause:MS, close, hang, flood:N:SEED[:MASK],\n"
      "          away:MS (hang up, listen again MS later)\n",
      out);
}
