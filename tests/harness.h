// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// Runs the trackfeed binary end to end: the test transport maps its Bluetooth socket onto a
// Unix socket served by the simulated player. Every process gets a hard time limit.

#include <gtest/gtest.h>

#include <string>
#include <vector>

struct run_result {
  int status = -1;  ///< exit status, or 128 + signal
  bool timed_out = false;
  double cpu_s = 0;     ///< user and system CPU time of the process
  long max_rss_kb = 0;  ///< the process's peak resident memory
  std::string out;
  std::string err;
  std::vector<std::string> out_messages;  ///< with `stdout_socket`: each message, in order
  std::vector<std::string> err_messages;  ///< with `stderr_socket`: each message, in order
  bool output_left_nonblocking = false;   ///< the terminal or socket shared with the program was
                                          ///< left with O_NONBLOCK set

  // With a terminal on standard input (run_options::terminal_input):
  bool terminal_kept = false;     ///< the terminal's settings after the run equal those before
  int terminal_vmin = -1;         ///< the terminal's VMIN after the run
  int terminal_vmin_during = -1;  ///< and when an action looked at it (look_at_terminal)
};

/// Something a person does during the run, `after_ms` after the file at `path` (standard
/// output when empty) holds `text` `count` times (at once when `text` is empty): types `keys`
/// at the terminal, sends `signal` to the program, and/or ends the hold on its output.
struct person_action {
  std::string path = {};
  std::string text = {};
  size_t count = 1;
  std::string keys = {};
  int signal = 0;
  bool release_output = false;
  int after_ms = 0;               ///< a run that must last a while, not a wait for an event
  bool look_at_terminal = false;  ///< notes the terminal's settings (terminal_vmin_during)
};

struct run_options {
  std::vector<std::string> env = {};  ///< extra NAME=VALUE settings
  std::string locale = "C.UTF-8";     ///< LC_ALL; the caller's own locale settings are dropped
  std::string input;                  ///< fed to standard input, which is then closed
  size_t input_pause_at = 0;          ///< a slow producer: after this many bytes of `input`,
  int input_pause_ms = 0;             ///< stop feeding for this long, then go on
  std::string input_resume_on = {};   ///< or stop feeding until standard output shows this
  size_t input_chunk = 0;             ///< a trickling producer: feed this many bytes at a time,
  int input_chunk_ms = 0;             ///< this many ms apart
  bool no_stdin = false;              ///< start with descriptor 0 closed
  bool nonblocking_stdin = false;     ///< start with O_NONBLOCK set on standard input
  bool merged_output = false;         ///< standard error goes into `out` too, as in `cmd >log 2>&1`
  int terminal_columns = 0;           ///< when set, standard output and error are one terminal of
                                      ///< this width, in raw mode; all it shows lands in `out`
  std::string hold_output_until = {};  ///< when set, standard output is left unread (a terminal
                                       ///< stopped, as by Ctrl-S) until the file at
  std::string hold_output_path = {};   ///< this path holds that text; with no path, until
                                       ///< standard error (a pipe) does
  int resize_columns_to = 0;           ///< a terminal is made this wide once standard output
  std::string resize_when_shown = {};  ///< shows this
  std::string stdout_path = {};        ///< standard output goes to this file instead
  bool stdout_read_write = false;      ///< `stdout_path` is opened read-write, as by 1<>path
  bool stdout_reader_gone = false;     ///< standard output is a pipe nobody will read
  int stdout_socket = 0;  ///< when set (SOCK_DGRAM, SOCK_SEQPACKET), standard output is a Unix
                          ///< socket of this type; what it shows lands in `out` and `out_messages`
  int stderr_socket = 0;  ///< the same for standard error, a socket of its own: `err` and
                          ///< `err_messages`
  bool stdout_pty_master = false;  ///< standard output is the master side of a pseudo-terminal;
                                   ///< what its terminal side reads lands in `out`
  bool as_nobody = false;          ///< run as user and group 65534 with no other group, as `setpriv
                                   ///< --reuid=65534 --regid=65534 --clear-groups` does; a terminal
                                   ///< is then made root's alone (mode 0600), as are the pipes
  std::string cwd = {};            ///< working directory, when not the test's own
  std::string program = {};        ///< a copy of trackfeed run instead of the build's (EndToEnd)
  long stack_kb = 0;               ///< when set, the stack size limit (ulimit -s)
  int timeout_s = 20;

  // A person at the terminal. With terminal_input, standard input, output and error are one
  // terminal in its usual mode (but for output processing, so what is written lands in `out`
  // as it is), the controlling terminal of a new session whose leader is the program, in the
  // foreground: bytes typed reach it as keys, and 0x03 sends SIGINT through the terminal.
  bool terminal_input = false;
  std::vector<person_action> actions = {};  ///< done in order, each once its time has come
  std::string shell_script = {};  ///< when set, the program is run by `bash -c SCRIPT` as $0,
                                  ///< its arguments as $1... (cross-built, the emulator as $0
                                  ///< and the program among $@); the shell leads the session
};

/// Runs `argv` (argv[0] the program's path; cross-built, under the emulator) and collects its
/// output and status.
run_result run_process(const std::vector<std::string>& argv, const run_options& options);

/// Reads a whole file; empty when it doesn't exist.
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
/// Bytes that look like nothing in particular; the same for the same seed.
std::string noise(size_t size, unsigned seed = 1);
/// An ID3v1 block with the given fields (each cut to its width) and genre.
std::string id3v1_block(const std::string& title, const std::string& artist,
                        const std::string& album, const std::string& year,
                        const std::string& comment, unsigned char genre);
/// Runs a program of the host (a tagger, an encoder) in the UTF-8 locale with a hard time
/// limit; returns its standard output, its standard error thrown away. A status other than 0
/// fails the test.
std::string run_host(const std::vector<std::string>& argv);
std::vector<std::string> split_lines(const std::string& text);
size_t count_of(const std::string& text, const std::string& what);

/// A fresh temporary directory per test, the simulated player, and the binary.
class EndToEnd : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  /// Path of `name` in the test's directory.
  std::string at(const std::string& name) const { return dir_ + "/" + name; }

  /// Starts the simulated player with `sim_args`, runs trackfeed with `args` (after the
  /// device address), and waits for the player to end.
  run_result play(const std::vector<std::string>& args,
                  const std::vector<std::string>& sim_args = {}, run_options options = {});
  /// Runs trackfeed with exactly these arguments and no player.
  run_result run_alone(const std::vector<std::string>& args, run_options options = {});

  /// The player's log of what it received and did, one entry per line.
  std::vector<std::string> player_log() const;
  /// The log entries that start with `prefix`.
  std::vector<std::string> player_log(const std::string& prefix) const;
  /// The MP3 bytes the player received in track `k` (counted by reset commands).
  std::string received(int k) const;
  /// The transport's log of the program's socket calls.
  std::vector<std::string> transport_log() const;
  /// Clears what a previous run of the same test left behind.
  void forget_last_run() const;

  std::string address_ = "11:22:33:44:55:66";
  int player_status_ = -1;

 private:
  std::vector<std::string> transport_env() const;
  std::string dir_;
};
