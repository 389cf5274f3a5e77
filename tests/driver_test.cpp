// SPDX-License-Identifier: GPL-2.0-or-later
// The command line: usage errors, options, opening the link and the exit status.

#include "harness.h"

namespace {

// Every run's standard output begins with this line, before any option is echoed or any usage text
// is printed.
const std::string BANNER = "trackfeed - V1.4 - MP3 streaming to the Orvina player over Bluetooth\n";
// Printed after the banner, and after any message about the bad argument, whenever the command
// line is rejected.
const std::string USAGE =
    "Usage: trackfeed bdaddr [options] files ...\n"
    "bdaddr       - the bluetooth device address of the mp3 device\n"
    "files ...    - filenames of the mp3/m3u files to send, \"-\" for stdin\n"
    "Options:\n"
    "-vleft,right - set volume in %, default is -v90,90\n"
    "-rmode       - set reset mode (hard, soft), default is -rsoft\n"
    "-wseconds    - wait up to seconds for a lost player, then go on; default is -w0 (never)\n"
    "-c           - go on where the last run stopped in each file; -c0 starts them over\n"
    "-m0          - not shown on the session bus (MPRIS) from here on; -m shows it again\n"
    "-h           - print this help\n";
// Clears a status line: a carriage return, 78 spaces and another carriage return, 80 characters in
// all.
const std::string BLANK_LINE = "\r" + std::string(78, ' ') + "\r";

class Driver : public EndToEnd {};

// Each row runs the binary directly and expects exit status 1, with banner, message and usage on
// standard output and nothing on standard error. Arguments are read in order, so settings echoed
// before the bad one still show: -v50 prints its volume before -x is rejected, and -w60 before
// -w5m.
TEST_F(Driver, UsageErrorsExitWithStatus1) {
  struct {
    // An empty message means the usage text follows the banner directly.
    std::vector<std::string> argv;  // after the program's path
    std::string message;
  } cases[] = {
      {{}, ""},
      {{"11:22:33:44:55:66"}, ""},
      {{"11:22:33:44:55:66", "-h"}, "unknown option h\n"},
      {{"11:22:33:44:55:66", "--"}, "unknown option -\n"},
      {{"11:22:33:44:55:66", "-v50", "-x", "a.mp3"}, "Using volume 50/90\nunknown option x\n"},
      {{"11:22:33:44:55:66", "-rso"}, "Unknown reset mode\n"},
      {{"11:22:33:44:55:66", "-r"}, "Unknown reset mode\n"},
      {{"11:22:33:44:55:66", "-ix"}, ""},
      {{"11:22:33:44:55:66", "-ihci"}, ""},
      {{"11:22:33:44:55:66", "-ihcix"}, ""},
      {{"11:22:33:44:55:66", "-ihci0", "-i-1"}, "Using bluetooth interface hci0.\n"},
      {{"11:22:33:44:55:66", "-w"}, ""},
      {{"11:22:33:44:55:66", "-w86401"}, ""},
      {{"11:22:33:44:55:66", "-w60", "-w5m"}, "Waiting up to 60 s for a lost player.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.argv));
    // The binary's path goes first, as argv[0].
    std::vector<std::string> argv = {TRACKFEED_BINARY};
    argv.insert(argv.end(), c.argv.begin(), c.argv.end());
    run_result r = run_process(argv, {});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(BANNER + c.message + USAGE, r.out);
    EXPECT_EQ("", r.err);
  }
}

// With no file named, each option only echoes its setting and the run exits 0. Settings carry
// over: -v50 keeps the right channel's default of 90. Values are clamped to 0..100, so -v-5,200
// gives 0/100 and the eleven-digit pair gives 100/0. A space before the comma ends the value, so
// -v50 ,60 leaves the right channel at 100.
TEST_F(Driver, OptionsAloneOpenNoLink) {
  run_result r = run_alone({"-v50", "-v-5,200", "-vabc", "-V", "-v50 ,60", "-v70, 60",
                            "-v99999999999,-99999999999", "-rSOFT", "-rHardware", "-Rsoftly",
                            "-iHCI1", "-ihci12", "-Ihci3", "-w600", "-W0"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(BANNER +
                "Using volume 50/90\n"
                "Using volume 0/100\n"
                "Using volume 0/100\n"
                "Using volume 0/100\n"
                "Using volume 50/100\n"
                "Using volume 70/60\n"
                "Using volume 100/0\n"
                "using soft reset\n"
                "using hard reset\n"
                "using soft reset\n"
                "Using bluetooth interface hci1.\n"
                "Using bluetooth interface hci1.\n"
                "Using bluetooth interface hci3.\n"
                "Waiting up to 600 s for a lost player.\n"
                "Not waiting for a lost player.\n",
            r.out);
  EXPECT_EQ("", r.err);
  // No socket call reached the simulated transport.
  EXPECT_TRUE(transport_log().empty());
}

// Options may follow the files. The trailing -v10 is echoed only after both tracks, so no volume
// command carries it.
TEST_F(Driver, NormalRunConnectsOnceAndExits0) {
  write_file(at("a.mp3"), noise(1000));
  write_file(at("b.mp3"), noise(700, 2));
  run_result r = play({"-v80,80", at("a.mp3"), at("b.mp3"), "-v10"});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.err);
  // rfind with position 0 returns 0 only when the output starts with the whole expected prefix.
  EXPECT_EQ(0, r.out.rfind(BANNER +
                               "Using volume 80/80\n"
                               "Connected on PSM 11. Device ID: \"ORV-SIM 2.1\"\n"
                               "Playing " +
                               at("a.mp3") + " ...\n",
                           0));
  EXPECT_NE(std::string::npos, r.out.find("Playing " + at("b.mp3") + " ...\n"));
  // The run ends by blanking its status line and then echoing the late option. That is 80 + 19
  // characters, since "Using volume 10/80\n" has 19.
  EXPECT_EQ(BLANK_LINE + "Using volume 10/80\n", r.out.substr(r.out.size() - 80 - 19));
  EXPECT_EQ(1u, count_of(read_file(at("transport.log")), "connect "));
  EXPECT_EQ(1u, player_log("firmware").size());
  // One command per track, each channel's value being 100 minus the volume: 100 - 80 gives 20.
  EXPECT_EQ(std::vector<std::string>({"volume 20 20", "volume 20 20"}), player_log("volume"));
  EXPECT_EQ(noise(1000), received(1));
  EXPECT_EQ(noise(700, 2), received(2));
  EXPECT_EQ(0, player_status_);
}

// The connect record holds PSM 11 as little-endian bytes 0b00, then the address reversed:
// 01:23:45:67:89:AB becomes ab8967452301. The bind record has a zero PSM and a zero address.
TEST_F(Driver, ConnectRecordCarriesTheReversedAddressAndPsm11BindRecordPsm0) {
  write_file(at("a.mp3"), noise(200));
  address_ = "01:23:45:67:89:AB";
  run_result r = play({at("a.mp3")});
  EXPECT_EQ(0, r.status) << r.err;
  auto log = transport_log();
  EXPECT_NE(log.end(), std::find(log.begin(), log.end(), "bind len=10 raw=1f000000000000000000"));
  EXPECT_NE(log.end(),
            std::find(log.begin(), log.end(), "connect len=10 raw=1f000b00ab8967452301"));
  EXPECT_NE(log.end(), std::find(log.begin(), log.end(), "getsockopt level=6 name=1 len=6"));
}

// L2SIM_ADAPTERS lists adapters by index. -ihci2 binds to adapter 2, whose address
// C0:FF:EE:00:00:02 shows reversed in the bind record.
TEST_F(Driver, InterfaceOptionBindsToThatAdapter) {
  write_file(at("a.mp3"), noise(200));
  run_options with_adapters;
  with_adapters.env = {"L2SIM_ADAPTERS=0=00:1A:7D:DA:71:01,2=C0:FF:EE:00:00:02"};
  run_result r = play({"-ihci2", at("a.mp3")}, {}, with_adapters);
  EXPECT_EQ(0, r.status) << r.err;
  auto log = transport_log();
  EXPECT_NE(log.end(), std::find(log.begin(), log.end(), "bind len=10 raw=1f000000020000eeffc0"));

  // hci5 is not in the list, so bind fails with error 19, the run exits 1, and no file is
  // announced.
  r = run_alone({"-ihci5", at("a.mp3"), at("a.mp3")}, with_adapters);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(BANNER + "Using bluetooth interface hci5.\nCan't bind socket. No such device(19)\n",
            r.out);
}

// The first file plays; the -i that follows it stops the run with status 255 before the second
// file.
TEST_F(Driver, InterfaceOptionAfterAFileEndsTheRun) {
  write_file(at("a.mp3"), noise(200));
  run_result r = play({at("a.mp3"), "-ix", at("a.mp3")});
  EXPECT_EQ(255, r.status);
  EXPECT_NE(std::string::npos,
            r.out.find("The -i option must not be used after a file has been specified\n"));
  EXPECT_EQ(1u, count_of(r.out, "Playing "));
}

// Socket and bind failures exit 1. Failures from connect onwards exit 255 and add an "Unable to
// connect" line on standard error. The mtu 1 row turns an output MTU of 1 from the link into an
// error 22 report.
TEST_F(Driver, LinkFailuresReportAndExit) {
  write_file(at("a.mp3"), noise(200));
  struct {
    const char* what;
    std::string address;
    std::vector<std::string> env;
    std::string out;
    int status;
    bool connects;
  } cases[] = {
      {"socket",
       address_,
       {"L2SIM_FAIL=socket:97"},
       "Can't create socket. Address family not supported by protocol(97)\n",
       1,
       false},
      {"bind",
       address_,
       {"L2SIM_FAIL=bind:98"},
       "Can't bind socket. Address already in use(98)\n",
       1,
       false},
      {"connect",
       address_,
       {"L2SIM_FAIL=connect:111"},
       "Can't connect. Connection refused(111)\n",
       255,
       false},
      // A blocking connect fails with EINPROGRESS when the kernel's connect timer runs out.
      {"connect time-out",
       address_,
       {"L2SIM_FAIL=connect:115"},
       "Can't connect. Connection timed out(110)\n",
       255,
       false},
      {"no player",
       address_,
       {"L2SIM_PLAYER=" + at("nobody.sock")},
       "Can't connect. No such file or directory(2)\n",
       255,
       false},
      {"options",
       address_,
       {"L2SIM_FAIL=getsockopt:5"},
       "Can't get L2CAP options. Input/output error(5)\n",
       255,
       true},
      {"mtu 1",
       address_,
       {"L2SIM_OMTU=1"},
       "Can't get L2CAP options. Invalid argument(22)\n",
       255,
       true},
      {"short address", "11:22:33:44:55", {}, "Can't connect. Invalid argument(22)\n", 255, false},
      {"short byte", "11:22:33:44:55:6", {}, "Can't connect. Invalid argument(22)\n", 255, false},
      {"no address", "", {}, "Can't connect. Invalid argument(22)\n", 255, false},
      {"long address",
       "11:22:33:44:55:66:77",
       {},
       "Can't connect. Invalid argument(22)\n",
       255,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    address_ = c.address;
    // Removed so that each row's count of connect records covers only its own run.
    std::remove(at("transport.log").c_str());
    run_options options;
    options.env = c.env;
    std::vector<std::string> args = {"-v50", at("a.mp3"), at("a.mp3")};
    // Rows whose connect succeeds use play; the rest use run_alone.
    run_result r = c.connects ? play(args, {}, options) : run_alone(args, options);
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(BANNER + "Using volume 50/90\n" + c.out, r.out);
    // Only the status-255 failures write to standard error.
    EXPECT_EQ(c.status == 255 ? "Unable to connect to " + c.address + ".\n" : "", r.err);
    // An invalid address is never handed to connect, nor is anything after a failed bind.
    bool tried = c.connects || c.what == std::string("connect") ||
                 c.what == std::string("connect time-out") || c.what == std::string("no player");
    // Exactly one connect record when the row gets as far as connect, none otherwise.
    EXPECT_EQ(tried, count_of(read_file(at("transport.log")), "connect ") == 1);
    if (c.connects) {
      EXPECT_TRUE(player_log("firmware").empty());  // the socket was closed at once
    }
  }
}

// The simulated player's firmware reply is given as hex. A reply starting with 03 is accepted and
// the bytes after it form the device ID: 034142004344 gives "AB", cut at the zero byte. Four
// hundred '5' digits are 200 bytes of 0x55 and show as 127 'U'. A reply starting with 04, or an
// empty one, ends the run with status 1.
TEST_F(Driver, FirmwareReplies) {
  write_file(at("a.mp3"), noise(200));
  const std::string outdated =
      "Unexpected firware reply!\n"
      "You are very likely running an outdated firware\n"
      "version on your Orvina. Please update.\n";
  const std::string lost = "Connection to the player lost: ";
  struct {
    std::vector<std::string> sim;
    std::string out;  // after the banner
    int status;
    // Defaults let rows without an injected fault leave out standard error and environment.
    std::string err = "";
    std::vector<std::string> env = {};
  } cases[] = {
      {{"--reply", "03"}, "Connected on PSM 11. Device ID: \"\"\n", 0},
      {{"--reply", "034142004344"}, "Connected on PSM 11. Device ID: \"AB\"\n", 0},
      {{"--reply", "03" + std::string(400, '5')},
       "Connected on PSM 11. Device ID: \"" + std::string(127, 'U') + "\"\n",
       0},
      {{"--reply", "04"}, outdated, 1},
      {{"--reply", "0341"}, "Connected on PSM 11. Device ID: \"A\"\n", 0},
      // An empty reply on a live link is not understood; a closed link is a lost one.
      {{"--reply", ""}, outdated, 1},
      {{}, "", 255, lost + "Broken pipe\n", {"L2SIM_FAIL=send:32"}},
      {{}, "", 255, lost + "Connection reset by peer\n", {"L2SIM_FAIL=recv:104"}},
      {{}, "", 1, "write firmware request: Input/output error\n", {"L2SIM_FAIL=send:5"}},
      {{}, "", 1, "read firmware reply: Input/output error\n", {"L2SIM_FAIL=recv:5"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.sim) + testing::PrintToString(c.env));
    run_options options;
    options.env = c.env;
    run_result r = play({at("a.mp3")}, c.sim, options);
    EXPECT_EQ(c.status, r.status);
    // Standard output starts with the banner and the row's text in every case.
    EXPECT_EQ(0, r.out.rfind(BANNER + c.out, 0)) << r.out;
    if (c.status != 0) {
      // On failure that is the whole output, and no track was reset on the player.
      EXPECT_EQ(BANNER + c.out, r.out);
      EXPECT_EQ(c.err, r.err);
      EXPECT_TRUE(player_log("reset").empty());
    }
  }
}

// An empty argument is announced, fails to open, and the run still exits 0. A name ending in
// uppercase .M3U streams as a plain file, while ".m3u" is read as a playlist naming it.
TEST_F(Driver, FileArgumentsOfEveryKind) {
  write_file(at("song.M3U"), noise(300));
  write_file(at(".m3u"), at("song.M3U") + "\n");
  run_result r = play({"", at("song.M3U"), at(".m3u")});
  EXPECT_EQ(0, r.status);
  EXPECT_NE(std::string::npos, r.out.find("Playing  ...\n"));
  EXPECT_EQ("Error opening file \"\": No such file or directory\n", r.err);
  EXPECT_NE(std::string::npos, r.out.find("Playing " + at("song.M3U") + " ...\n"));
  EXPECT_NE(std::string::npos, r.out.find("Playlist " + at(".m3u") + ":\n"));
  // The failed empty argument still takes track number 1, so both streams of song.M3U arrive as
  // tracks 2 and 3.
  EXPECT_EQ(noise(300), received(2));
  EXPECT_EQ(noise(300), received(3));
}

}  // namespace
