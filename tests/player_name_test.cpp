// SPDX-License-Identifier: GPL-2.0-or-later
// The player named by its name: looked up in bluetoothd's devices, here python3-dbusmock's
// BlueZ on a D-Bus daemon of the test's own, which trackfeed takes for the system bus.

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <set>

#include "harness.h"
#include "side_process.h"

namespace {

#ifdef TRACKFEED_EMULATOR
const std::vector<std::string> EMULATOR = {TRACKFEED_EMULATOR};
#else
const std::vector<std::string> EMULATOR;
#endif

const std::string BANNER = "trackfeed - V1.4 - MP3 streaming to the Orvina player over Bluetooth\n";
const std::string NOT_KNOWN_END = "\" is known: pair it with bluetoothctl, or give its address.\n";
// The argument with which the shell's completion asks trackfeed for the devices.
const std::string COMPLETION_ARGUMENT = "--complete-players";
const std::string UNREACHABLE_END = "; give the player's address, which always works.\n";
// Each program beside the tests is killed after this long, whatever becomes of the test.
constexpr int SIDE_LIMIT_S = 120;

// bluetoothd's devices for the tests (see bluez_template.py): names the devices give, aliases
// the user gave, on adapters hci0 and hci1.
const char* const DEVICES = R"({"adapters": ["hci0", "hci1"], "devices": [
  {"adapter": "hci0", "address": "00:1A:7D:DA:71:13", "name": "Orvina", "alias": "Kitchen",
   "paired": true},
  {"adapter": "hci0", "address": "00:1A:7D:DA:71:14", "name": "Orvina Go"},
  {"adapter": "hci0", "address": "00:1A:7D:DA:71:15", "name": "Den", "paired": true},
  {"adapter": "hci1", "address": "00:1A:7D:DA:71:16", "name": "Den"},
  {"adapter": "hci1", "address": "00:1A:7D:DA:71:17", "name": "Study", "paired": true},
  {"adapter": "hci0", "address": "00:1A:7D:DA:71:18", "name": "Study", "paired": true},
  {"adapter": "hci1", "address": "00:1A:7D:DA:71:19"}
]})";

// The transport's record of a connect to PSM 11 at `address`, its bytes in the kernel's order.
std::string connect_record(const std::string& address) {
  std::string reversed;
  for (int i = 5; i >= 0; --i)
    reversed += address.substr(static_cast<size_t>(3 * i), 2);
  for (char& c : reversed)
    c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return "connect len=10 raw=1f000b00" + reversed;
}

class PlayerName : public EndToEnd {
 protected:
  void SetUp() override {
    EndToEnd::SetUp();
    bus_address_ = "unix:path=" + at("bus");
    ASSERT_TRUE(start_session_bus(&bus_, bus_address_, SIDE_LIMIT_S, at("bus.log")))
        << "the D-Bus daemon did not start";
    write_file(at("a.mp3"), noise(300));
  }

  void TearDown() override {
    stop_side_process(&bluez_);
    stop_side_process(&bus_);
    EndToEnd::TearDown();
  }

  // Starts bluetoothd's mock with `parameters` (bluez_template.py's).
  void start_bluez(const std::string& parameters) {
    ASSERT_TRUE(start_side_process(&bluez_,
                                   {"/usr/bin/python3", "-m", "dbusmock", "--template",
                                    BLUEZ_TEMPLATE, "-l", at("bluez.log"), "-p", parameters},
                                   {system_bus()}, "ready", SIDE_LIMIT_S, at("bluez.err")))
        << "bluetoothd's mock did not start";
  }

  // Starts a bluetoothd that takes GetManagedObjects and never answers; it prints "asked" when
  // the call arrives.
  void start_silent_bluez() {
    const char* silent =
        "import dbus, dbus.lowlevel, dbus.mainloop.glib\n"
        "from gi.repository import GLib\n"
        "dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)\n"
        "bus = dbus.SystemBus()\n"
        "bus.request_name('org.bluez')\n"
        "def hold(bus, message):\n"
        "    if message.get_member() != 'GetManagedObjects':\n"
        "        return dbus.lowlevel.HANDLER_RESULT_NOT_YET_HANDLED\n"
        "    print('asked', flush=True)\n"
        "    return dbus.lowlevel.HANDLER_RESULT_HANDLED\n"
        "bus.add_message_filter(hold)\n"
        "print('ready', flush=True)\n"
        "GLib.MainLoop().run()\n";
    ASSERT_TRUE(start_side_process(&bluez_, {"/usr/bin/python3", "-c", silent}, {system_bus()},
                                   "ready", SIDE_LIMIT_S, at("bluez.err")))
        << "the silent bluetoothd did not start";
  }

  // Starts a bluetoothd that answers GetManagedObjects with a text instead of its objects.
  void start_confused_bluez() {
    const char* confused =
        "import dbus, dbus.service, dbus.mainloop.glib\n"
        "from gi.repository import GLib\n"
        "dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)\n"
        "bus = dbus.SystemBus()\n"
        "name = dbus.service.BusName('org.bluez', bus)\n"
        "class Root(dbus.service.Object):\n"
        "    @dbus.service.method('org.freedesktop.DBus.ObjectManager', out_signature='s')\n"
        "    def GetManagedObjects(self):\n"
        "        return 'no objects here'\n"
        "root = Root(bus, '/')\n"
        "print('ready', flush=True)\n"
        "GLib.MainLoop().run()\n";
    ASSERT_TRUE(start_side_process(&bluez_, {"/usr/bin/python3", "-c", confused}, {system_bus()},
                                   "ready", SIDE_LIMIT_S, at("bluez.err")))
        << "the confused bluetoothd did not start";
  }

  // Starts a bluetoothd that knows `count` devices on hci0, "00:1A:7D:00:00:00" called
  // "Device 00000" and on.
  void start_bluez_of_many(int count) {
    const char* many =
        "import sys, dbus, dbus.service, dbus.mainloop.glib\n"
        "from gi.repository import GLib\n"
        "dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)\n"
        "bus = dbus.SystemBus()\n"
        "name = dbus.service.BusName('org.bluez', bus)\n"
        "adapter = dbus.ObjectPath('/org/bluez/hci0')\n"
        "objects = {}\n"
        "for i in range(int(sys.argv[1])):\n"
        "    address = '00:1A:7D:%02X:%02X:%02X' % (i >> 16, (i >> 8) & 255, i & 255)\n"
        "    path = dbus.ObjectPath(adapter + '/dev_' + address.replace(':', '_'))\n"
        "    device = {'Address': address, 'Name': 'Device %05d' % i, 'Adapter': adapter}\n"
        "    objects[path] = {'org.bluez.Device1': device}\n"
        "class Root(dbus.service.Object):\n"
        "    @dbus.service.method('org.freedesktop.DBus.ObjectManager',\n"
        "                         out_signature='a{oa{sa{sv}}}')\n"
        "    def GetManagedObjects(self):\n"
        "        return objects\n"
        "root = Root(bus, '/')\n"
        "print('ready', flush=True)\n"
        "GLib.MainLoop().run()\n";
    ASSERT_TRUE(start_side_process(&bluez_, {"/usr/bin/python3", "-c", many, std::to_string(count)},
                                   {system_bus()}, "ready", SIDE_LIMIT_S, at("bluez.err")))
        << "the bluetoothd of many devices did not start";
  }

  // Starts a system bus at `path` that takes connections and never says a word; it prints
  // "connected" when one comes.
  void start_mute_bus(const std::string& path) {
    const char* mute =
        "import socket, sys\n"
        "s = socket.socket(socket.AF_UNIX)\n"
        "s.bind(sys.argv[1])\n"
        "s.listen()\n"
        "print('ready', flush=True)\n"
        "c, _ = s.accept()\n"
        "print('connected', flush=True)\n"
        "while c.recv(4096):\n"
        "    pass\n";
    ASSERT_TRUE(start_side_process(&bluez_, {"/usr/bin/python3", "-c", mute, path}, {}, "ready",
                                   SIDE_LIMIT_S, at("mute.err")))
        << "the mute bus did not start";
  }

  // Starts trackfeed as the completion runs it, beside the test, through a shell that says
  // "started" as it starts it: the program prints nothing while it waits for the bus.
  bool start_completion(side_process* run) {
    std::vector<std::string> argv = {"/bin/sh", "-c", "echo started; exec \"$@\"", "sh"};
    argv.insert(argv.end(), EMULATOR.begin(), EMULATOR.end());
    argv.insert(argv.end(), {TRACKFEED_BINARY, COMPLETION_ARGUMENT});
    return start_side_process(run, argv, {system_bus(), "ASAN_OPTIONS=verify_asan_link_order=0"},
                              "started", SIDE_LIMIT_S, at("trackfeed.err"));
  }

  std::string system_bus() const { return "DBUS_SYSTEM_BUS_ADDRESS=" + bus_address_; }

  run_options on_bus() const {
    run_options options;
    options.env = {system_bus(), "L2SIM_ADAPTERS=0=00:1A:7D:00:00:00,1=00:1A:7D:00:00:01"};
    return options;
  }

  std::string bus_address_;
  side_process bus_;
  side_process bluez_;
};

TEST_F(PlayerName, ANameOrAliasPlaysToThatDevice) {
  start_bluez(DEVICES);
  struct {
    std::string text;
    std::vector<std::string> options;
    std::string shown;  // "Player NAME is ADDRESS"
  } cases[] = {
      {"Kitchen", {}, "Player Orvina is 00:1A:7D:DA:71:13\n"},       // the alias
      {"orvina go", {}, "Player Orvina Go is 00:1A:7D:DA:71:14\n"},  // the name, any case
      {"kITCHEN", {}, "Player Orvina is 00:1A:7D:DA:71:13\n"},
      {"Den", {}, "Player Den is 00:1A:7D:DA:71:15\n"},  // paired before unpaired
      {"Den", {"-ihci1"}, "Using bluetooth interface hci1.\nPlayer Den is 00:1A:7D:DA:71:16\n"},
      {"Study", {"-ihci0"}, "Using bluetooth interface hci0.\nPlayer Study is 00:1A:7D:DA:71:18\n"},
      {"00-1A-7D-DA-71-19", {}, "Player 00-1A-7D-DA-71-19 is 00:1A:7D:DA:71:19\n"},  // no name
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " " + testing::PrintToString(c.options));
    forget_last_run();
    address_ = c.text;
    std::vector<std::string> args = c.options;
    args.push_back(at("a.mp3"));
    run_result r = play(args, {}, on_bus());
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.err);
    EXPECT_EQ(0u, r.out.rfind(BANNER + c.shown + "Connected on PSM 11.", 0)) << r.out;
    std::string address = c.shown.substr(c.shown.size() - 18, 17);
    auto log = transport_log();
    EXPECT_NE(log.end(), std::find(log.begin(), log.end(), connect_record(address)));
    EXPECT_EQ(noise(300), received(1));
  }
}

TEST_F(PlayerName, NoDeviceOfThatNameListsTheKnownOnes) {
  start_bluez(DEVICES);
  const std::string all =
      "  00:1A:7D:DA:71:15  Den\n"
      "  00:1A:7D:DA:71:13  Kitchen\n"
      "  00:1A:7D:DA:71:17  Study\n"
      "  00:1A:7D:DA:71:18  Study\n"
      "  00:1A:7D:DA:71:19  00-1A-7D-DA-71-19\n"
      "  00:1A:7D:DA:71:16  Den\n"
      "  00:1A:7D:DA:71:14  Orvina Go\n";
  struct {
    std::string text;
    std::vector<std::string> options;
    std::string list;
  } cases[] = {
      {"Kitchn", {}, all},
      {"-v50", {}, all},  // an option where the player belongs
      {"Kitchen",
       {"-ihci1"},
       "  00:1A:7D:DA:71:17  Study\n"
       "  00:1A:7D:DA:71:19  00-1A-7D-DA-71-19\n"
       "  00:1A:7D:DA:71:16  Den\n"},
      {"Orvina\x1b]0;x\x07", {}, all},  // shown as it stands on a pipe
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    forget_last_run();
    address_ = c.text;
    std::vector<std::string> args = c.options;
    args.push_back(at("a.mp3"));
    run_result r = run_alone(args, on_bus());
    EXPECT_EQ(255, r.status);
    EXPECT_EQ("No Bluetooth device called \"" + c.text + NOT_KNOWN_END + c.list, r.err);
    EXPECT_EQ(std::string::npos, r.out.find("Player ")) << r.out;
    EXPECT_EQ(0u, count_of(read_file(at("transport.log")), "connect "));
  }
}

TEST_F(PlayerName, NamesFromOutsideShowNoControlByteOnATerminal) {
  start_bluez(R"({"adapters": ["hci0"], "devices": [
    {"adapter": "hci0", "address": "00:1A:7D:DA:71:13", "name": "Orvina\u001b]0;owned\u0007"}
  ]})");
  address_ = "Kitchen\x1b[2J";
  run_options on_terminal = on_bus();
  on_terminal.terminal_columns = 80;
  run_result r = run_alone({at("a.mp3")}, on_terminal);
  EXPECT_EQ(255, r.status);
  EXPECT_NE(std::string::npos, r.out.find("No Bluetooth device called \"Kitchen?[2J\" is known"))
      << r.out;
  EXPECT_NE(std::string::npos, r.out.find("  00:1A:7D:DA:71:13  Orvina?]0;owned?")) << r.out;
  EXPECT_EQ(std::string::npos, r.out.find('\x1b'));
}

TEST_F(PlayerName, ANameOfSeveralDevicesListsThem) {
  start_bluez(DEVICES);
  address_ = "study";
  run_result r = run_alone({at("a.mp3")}, on_bus());
  EXPECT_EQ(255, r.status);
  EXPECT_EQ(
      "\"study\" names several devices: give the address.\n"
      "  00:1A:7D:DA:71:17  Study\n"
      "  00:1A:7D:DA:71:18  Study\n",
      r.err);
  EXPECT_EQ(0u, count_of(read_file(at("transport.log")), "connect "));
}

TEST_F(PlayerName, ALookupThatCantBeMadeSaysWhatFailed) {
  address_ = "Kitchen";
  std::string nothing = "unix:path=" + at("nothing");
  struct {
    std::string bus_address;  // empty: the test's own bus
    std::string reason;
  } cases[] = {
      {"", "bluetoothd is not running (no org.bluez on the system bus)"},
      {nothing,
       "the system bus at \"" + nothing + "\" can't be reached: No such file or directory"},
      {"garbage", "the system bus address \"garbage\" is not a D-Bus address"},
      {"unix:path=/x\x1b[2J",
       "the system bus at \"unix:path=/x\x1b[2J\" can't be reached: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bus_address);
    run_options options;
    options.env = {c.bus_address.empty() ? system_bus()
                                         : "DBUS_SYSTEM_BUS_ADDRESS=" + c.bus_address};
    run_result r = run_alone({at("a.mp3")}, options);  // no bluetoothd on the bus
    EXPECT_EQ(255, r.status);
    EXPECT_EQ("Can't look up \"Kitchen\": " + c.reason + UNREACHABLE_END, r.err);
    EXPECT_EQ(0u, count_of(read_file(at("transport.log")), "connect "));
  }
}

TEST_F(PlayerName, AnAnswerThatIsNoListOfDevicesIsSaidToBeSo) {
  start_confused_bluez();
  address_ = "Kitchen";
  run_result r = run_alone({at("a.mp3")}, on_bus());
  EXPECT_EQ(255, r.status);
  EXPECT_EQ("Can't look up \"Kitchen\": bluetoothd's answer is not the list of devices it knows" +
                UNREACHABLE_END,
            r.err);
}

// The 5 s limit names the side that was silent: here the bus itself, before bluetoothd.
TEST_F(PlayerName, ABusThatNeverLetsTheProgramInIsGivenUpOn) {
  start_mute_bus(at("mute"));
  address_ = "Kitchen";
  run_options options;
  options.env = {"DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + at("mute")};
  run_result r = run_alone({at("a.mp3")}, options);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(255, r.status);
  EXPECT_EQ("Can't look up \"Kitchen\": the system bus did not let the program in within 5 s" +
                UNREACHABLE_END,
            r.err);
  EXPECT_TRUE(wait_for_side_output(&bluez_, "connected"));
}

TEST_F(PlayerName, ABluetoothdThatNeverAnswersIsGivenUpOn) {
  start_silent_bluez();
  address_ = "Kitchen";
  run_result r = run_alone({at("a.mp3")}, on_bus());
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(255, r.status);
  EXPECT_EQ("Can't look up \"Kitchen\": bluetoothd did not answer within 5 s" + UNREACHABLE_END,
            r.err);
  EXPECT_TRUE(wait_for_side_output(&bluez_, "asked"));  // the call did reach it
}

// Ctrl-C, as a terminal sends it to the whole foreground process group, while bluetoothd
// holds the call: the run ends without waiting out the lookup's time limit.
TEST_F(PlayerName, CtrlCEndsALookupAtOnce) {
  start_silent_bluez();
  std::vector<std::string> argv = EMULATOR;
  std::string preload = "LD_PRELOAD=" SHIM_LIBRARY;
  if (!EMULATOR.empty())  // for the emulated program's loader, as the harness does
    argv.insert(argv.end(), {"-E", preload});
  argv.insert(argv.end(), {TRACKFEED_BINARY, "Kitchen", at("a.mp3")});
  std::vector<std::string> env = {system_bus(), "L2SIM_PLAYER=" + at("player.sock"),
                                  "L2SIM_LOG=" + at("transport.log"),
                                  "ASAN_OPTIONS=verify_asan_link_order=0"};
  if (EMULATOR.empty())
    env.push_back(preload);
  side_process run;
  ASSERT_TRUE(start_side_process(&run, argv, env, "", SIDE_LIMIT_S, at("trackfeed.err")))
      << "trackfeed printed no banner";
  ASSERT_TRUE(wait_for_side_output(&bluez_, "asked"));
  kill(-run.pid, SIGINT);
  int status = wait_for_side_exit(&run, 20);
  EXPECT_NE(-1, status) << "still running";
  EXPECT_NE(0, status);
  EXPECT_EQ(std::string::npos, read_file(at("trackfeed.err")).find("did not answer"));
  EXPECT_EQ(0u, count_of(read_file(at("transport.log")), "connect "));
}

// However many devices bluetoothd knows, a list takes a screenful: 19 devices, paired first,
// then how many more there are.
TEST_F(PlayerName, AListOfManyDevicesTakesAScreenful) {
  std::string devices;
  for (int i = 10; i < 40; ++i) {
    devices += std::string(devices.empty() ? "" : ",") +
               "{\"adapter\": \"hci0\", \"address\": \"00:1A:7D:DA:71:" + std::to_string(i) +
               "\", \"name\": \"Den " + std::to_string(i) + "\"" +
               (i >= 35 ? ", \"paired\": true}" : "}");
  }
  start_bluez(R"({"adapters": ["hci0"], "devices": [)" + devices + "]}");
  address_ = "Kitchen";
  run_result r = run_alone({at("a.mp3")}, on_bus());
  EXPECT_EQ(255, r.status);
  std::vector<std::string> lines = split_lines(r.err);
  ASSERT_EQ(21u, lines.size()) << r.err;
  EXPECT_EQ("  00:1A:7D:DA:71:35  Den 35", lines[1]);  // paired first
  EXPECT_EQ("  00:1A:7D:DA:71:39  Den 39", lines[5]);
  EXPECT_EQ("  00:1A:7D:DA:71:10  Den 10", lines[6]);
  EXPECT_EQ("  00:1A:7D:DA:71:23  Den 23", lines[19]);
  EXPECT_EQ("  and 11 more: \"bluetoothctl devices\" lists them all.", lines[20]);
}

// What the shell's completion offers: every adapter's devices, by address and by each name,
// and no name that could act on a terminal or split into a line of its own.
TEST_F(PlayerName, TheCompletionListsEveryAdapterAndNoUnsafeName) {
  start_bluez(R"({"adapters": ["hci0", "hci1"], "devices": [
    {"adapter": "hci0", "address": "00:1A:7D:DA:71:13", "name": "Orvina", "alias": "Kitchen",
     "paired": true},
    {"adapter": "hci1", "address": "00:1A:7D:DA:71:13", "name": "Orvina", "alias": "Kitchen"},
    {"adapter": "hci1", "address": "00:1A:7D:DA:71:16", "name": "$(touch pwned) `x` 'q' \"d\" !*"},
    {"adapter": "hci0", "address": "00:1A:7D:DA:71:17", "name": "Evil\nDevice 66:77:88:99:AA:BB\tFake"},
    {"adapter": "hci0", "address": "00:1A:7D:DA:71:18", "name": "Tab\there", "alias": "Den"},
    {"adapter": "hci1", "address": "00:1A:7D:DA:71:19", "name": "exe.\u202egpj"},
    {"adapter": "hci1", "address": "00:1A:7D:DA:71:1A", "name": "Esc\u001b[2J"},
    {"adapter": "hci1", "address": "00:1A:7D:DA:71:1B"}
  ]})");
  address_ = COMPLETION_ARGUMENT;
  run_result r = run_alone({}, on_bus());
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(
      "00:1A:7D:DA:71:13\tKitchen\n"
      "00:1A:7D:DA:71:13\tOrvina\n"
      "00:1A:7D:DA:71:16\t$(touch pwned) `x` 'q' \"d\" !*\n"
      "00:1A:7D:DA:71:1B\t00-1A-7D-DA-71-1B\n"
      "00:1A:7D:DA:71:18\tDen\n"
      "00:1A:7D:DA:71:1A\t00:1A:7D:DA:71:1A\n"
      "00:1A:7D:DA:71:17\t00:1A:7D:DA:71:17\n"
      "00:1A:7D:DA:71:19\t00:1A:7D:DA:71:19\n",
      r.out);
  EXPECT_EQ("", r.err);
}

// A Tab never waits longer than 2 s for the devices, and Ctrl-C ends the wait at once.
TEST_F(PlayerName, TheCompletionsListIsBoundedAndCtrlCEndsIt) {
  start_silent_bluez();
  address_ = COMPLETION_ARGUMENT;
  run_result r = run_alone({}, on_bus());
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("", r.out);
  EXPECT_EQ("trackfeed: bluetoothd did not answer within 2 s\n", r.err);

  side_process run;
  ASSERT_TRUE(start_completion(&run)) << "trackfeed did not start";
  ASSERT_TRUE(wait_for_side_output(&bluez_, "asked"));
  kill(-run.pid, SIGINT);
  EXPECT_EQ(128 + SIGINT, wait_for_side_exit(&run, 20));
}

// Whether the pipe `fd` comes to hold `bytes` bytes or more within 30 s: its writer is then
// waiting for its reader.
bool pipe_fills(int fd, int bytes) {
  for (int i = 0; i < 3000; ++i) {
    int held = 0;
    if (ioctl(fd, FIONREAD, &held) < 0)
      return false;
    if (held >= bytes)
      return true;
    usleep(10 * 1000);
  }
  return false;
}

// The time limit covers the asking, not the reading: every name asked for is written, however
// late the shell reads them. Here the reader begins 4 s after the pipe has filled, past the
// 2 s that the asking may take and its margin.
TEST_F(PlayerName, TheCompletionWritesItsWholeListToALateReader) {
  const int DEVICES = 5000;  // some 150 kB: more than a pipe holds
  start_bluez_of_many(DEVICES);
  side_process run;
  ASSERT_TRUE(start_completion(&run)) << "trackfeed did not start";
  // Within a page of full: the rest of the list waits for room.
  ASSERT_TRUE(pipe_fills(run.out, fcntl(run.out, F_GETPIPE_SZ) - 4096));
  sleep(4);  // the reader's lateness, not a wait for anything
  EXPECT_EQ(0, wait_for_side_exit(&run, 60)) << read_file(at("trackfeed.err"));
  std::vector<std::string> lines = split_lines(run.shown);
  ASSERT_EQ(static_cast<size_t>(DEVICES) + 1, lines.size());
  std::set<std::string> names(lines.begin() + 1, lines.end());
  for (int i : {0, 1234, DEVICES - 1}) {
    char line[64];
    snprintf(line, sizeof line, "00:1A:7D:%02X:%02X:%02X\tDevice %05d", i >> 16, (i >> 8) & 255,
             i & 255, i);
    EXPECT_EQ(1u, names.count(line)) << line;
  }
  EXPECT_EQ(static_cast<size_t>(DEVICES), names.size());
}

TEST_F(PlayerName, AnAddressNeverTouchesTheBus) {
  address_ = "00:1A:7D:DA:71:13";
  run_options no_bus;
  no_bus.env = {"DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + at("nothing")};
  run_result r = play({at("a.mp3")}, {}, no_bus);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(0u, r.out.rfind(BANNER + "Connected on PSM 11.", 0)) << r.out;
  auto log = transport_log();
  EXPECT_NE(log.end(), std::find(log.begin(), log.end(), connect_record(address_)));
}

}  // namespace
