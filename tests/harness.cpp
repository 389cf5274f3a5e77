// SPDX-License-Identifier: GPL-2.0-or-later

#include "harness.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

// A child forked from the harness starts with the harness's resident pages, and its peak memory
// (ru_maxrss) counts them even after exec. Under AddressSanitizer the harness keeps what it frees
// in a quarantine, 256 MiB of it by default, and grows test after test until the peak measured
// is the harness's: a small quarantine keeps it small.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() {
  return "quarantine_size_mb=4";
}
#endif

namespace {

using steady = std::chrono::steady_clock;

// Built for another architecture than the host's, the programs under test run under the
// emulator that runs the tests (a qemu-user command, CMake's CMAKE_CROSSCOMPILING_EMULATOR).
// LD_PRELOAD goes to it as an option that sets the emulated program's environment: the test
// transport is for that program's dynamic loader, not the host's.
#ifdef TRACKFEED_EMULATOR
const std::vector<std::string> EMULATOR = {TRACKFEED_EMULATOR};
#else
const std::vector<std::string> EMULATOR;
#endif

// The command that runs `argv` with the extra `env` settings, and what of `env` goes into the
// environment the command starts with.
std::vector<std::string> command_for(const std::vector<std::string>& argv,
                                     const std::vector<std::string>& env,
                                     std::vector<std::string>& environment) {
  if (EMULATOR.empty()) {
    environment.insert(environment.end(), env.begin(), env.end());
    return argv;
  }
  std::vector<std::string> command = EMULATOR;
  for (const auto& setting : env) {
    if (setting.rfind("LD_PRELOAD=", 0) == 0) {
      command.push_back("-E");
      command.push_back(setting);
    } else {
      environment.push_back(setting);
    }
  }
  command.insert(command.end(), argv.begin(), argv.end());
  return command;
}

std::vector<char*> c_strings(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (const auto& s : strings)
    out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

struct child {
  pid_t pid = -1;
  int in = -1, out = -1, err = -1;
  // The parent's copy of the child's terminal or message socket, held until the child ends:
  // neither tells its reader when the child has closed its end.
  int terminal = -1;
  int err_socket = -1;     // the same for a message socket on standard error
  int terminal_flags = 0;  // its file status flags once the child has ended
  termios settings = {};   // the terminal's settings before the child started
};

// The descriptors a child's standard output and error go to, and the parent's ends.
struct output_ends {
  int out_write, err_write;  // the child's
  int out_read, err_read;    // the parent's; err_read is -1 when both go to out_read
  bool terminal;
};

// A terminal of `columns` columns in raw mode, so that what the program writes arrives as
// it is; or pipes, standard error's joined to standard output's when `merged`.
output_ends open_outputs(const run_options& options) {
  if (options.terminal_input) {
    int controller, terminal;
    unsigned short columns = options.terminal_columns > 0 ? options.terminal_columns : 80;
    winsize size = {24, columns, 0, 0};
    if (openpty(&controller, &terminal, nullptr, nullptr, &size) < 0)
      throw std::runtime_error("openpty");
    termios mode;
    tcgetattr(terminal, &mode);
    mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tcsetattr(terminal, TCSANOW, &mode);
    fcntl(controller, F_SETFD, FD_CLOEXEC);
    fcntl(terminal, F_SETFD, FD_CLOEXEC);
    if (options.as_nobody)
      fchmod(terminal, 0600);  // root's alone: another user opens it only as /dev/tty
    return {terminal, terminal, controller, -1, true};
  }
  if (options.terminal_columns > 0) {
    int controller, terminal;
    winsize size = {24, static_cast<unsigned short>(options.terminal_columns), 0, 0};
    if (openpty(&controller, &terminal, nullptr, nullptr, &size) < 0)
      throw std::runtime_error("openpty");
    termios mode;
    tcgetattr(terminal, &mode);
    cfmakeraw(&mode);
    tcsetattr(terminal, TCSANOW, &mode);
    fcntl(controller, F_SETFD, FD_CLOEXEC);
    fcntl(terminal, F_SETFD, FD_CLOEXEC);
    if (options.as_nobody)
      fchmod(terminal, 0600);  // root's alone: another user can't open it again
    return {terminal, terminal, controller, -1, true};
  }
  if (options.stdout_pty_master) {
    int controller, terminal, err[2];
    winsize size = {24, 100, 0, 0};
    if (openpty(&controller, &terminal, nullptr, nullptr, &size) < 0 || pipe2(err, O_CLOEXEC) < 0)
      throw std::runtime_error("openpty");
    termios mode;
    tcgetattr(terminal, &mode);
    cfmakeraw(&mode);  // no echo back to the master, and every byte as it was written
    tcsetattr(terminal, TCSANOW, &mode);
    fcntl(controller, F_SETFD, FD_CLOEXEC);
    fcntl(terminal, F_SETFD, FD_CLOEXEC);
    return {controller, err[1], terminal, err[0], true};
  }
  if (options.stdout_socket) {
    int ends[2], err[2];
    bool err_socket = options.stderr_socket != 0;
    if (socketpair(AF_UNIX, options.stdout_socket | SOCK_CLOEXEC, 0, ends) < 0 ||
        (err_socket ? socketpair(AF_UNIX, options.stderr_socket | SOCK_CLOEXEC, 0, err)
                    : pipe2(err, O_CLOEXEC)) < 0)
      throw std::runtime_error("socketpair");
    return {ends[1], err[1], ends[0], err[0], true};
  }
  int out[2], err[2] = {-1, -1};
  if (pipe2(out, O_CLOEXEC) < 0 || (!options.merged_output && pipe2(err, O_CLOEXEC) < 0))
    throw std::runtime_error("pipe");
  if (!options.stdout_path.empty() || options.stdout_reader_gone) {
    close(out[0]);
    out[0] = -1;
  }
  if (!options.stdout_path.empty()) {
    close(out[1]);
    int mode = options.stdout_read_write ? O_RDWR : O_WRONLY;
    if ((out[1] = open(options.stdout_path.c_str(), mode | O_CLOEXEC)) < 0)
      throw std::runtime_error("open " + options.stdout_path);
  }
  if (options.merged_output)
    return {out[1], out[1], out[0], -1, false};
  return {out[1], err[1], out[0], err[0], false};
}

// Starts argv with a pipe on standard input (none when `no_stdin`) and the outputs above.
child spawn(const std::vector<std::string>& argv, const run_options& options) {
  int in[2];
  if (pipe2(in, O_CLOEXEC) < 0)
    throw std::runtime_error("pipe");
  output_ends ends = open_outputs(options);
  termios settings = {};
  if (options.terminal_input)
    tcgetattr(ends.out_write, &settings);
  // The locale is the test's to choose, whatever the machine's is; so is the session bus: a
  // run sees one only where the test gives it.
  std::vector<std::string> environment = {"LC_ALL=" + options.locale};
  for (char** e = environ; *e; ++e) {
    std::string setting = *e;
    if (setting.rfind("LC_", 0) != 0 && setting.rfind("LANG", 0) != 0 &&
        setting.rfind("LOCPATH=", 0) != 0 && setting.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) != 0 &&
        setting.rfind("XDG_RUNTIME_DIR=", 0) != 0)
      environment.push_back(setting);
  }
  // A shell runs on the host, and the program under the emulator where there is one: "$0" and
  // "$@" are the emulator's command then.
  auto command = command_for(argv, options.env, environment);
  if (!options.shell_script.empty())
    command.insert(command.begin(), {"/bin/bash", "-c", options.shell_script});
  auto args = c_strings(command);
  auto envp = c_strings(environment);
  pid_t pid = fork();
  if (pid == 0) {
    if (options.terminal_input)
      setsid();  // a session of its own, whose controlling terminal is taken below
    else
      setpgid(0, 0);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) < 0)
      _exit(126);
    if (options.no_stdin)
      close(0);
    else
      dup2(options.terminal_input ? ends.out_write : in[0], 0);
    if (options.terminal_input && ioctl(0, TIOCSCTTY, 0) < 0)
      _exit(125);
    if (options.nonblocking_stdin)
      fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK);
    // A run that a test ends with a fault signal leaves no core file behind.
    rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    if (options.stack_kb > 0) {
      rlimit stack = {static_cast<rlim_t>(options.stack_kb) * 1024,
                      static_cast<rlim_t>(options.stack_kb) * 1024};
      setrlimit(RLIMIT_STACK, &stack);
    }
    dup2(ends.out_write, 1);
    dup2(ends.err_write, 2);
    if (options.as_nobody && (setgroups(0, nullptr) < 0 || setgid(65534) < 0 || setuid(65534) < 0))
      _exit(126);
    if (EMULATOR.empty())
      execve(args[0], args.data(), envp.data());
    else  // the emulator may be named by its name alone, as for ctest
      execvpe(args[0], args.data(), envp.data());
    _exit(127);
  }
  close(in[0]);
  // A terminal whose last writer has gone may drop what it still held for the reader: the
  // parent keeps it open, and reads it dry once the child has ended.
  if (ends.terminal) {
    int err_socket = options.stderr_socket ? ends.err_write : -1;
    if (ends.err_read >= 0 && err_socket < 0)
      close(ends.err_write);
    return {pid, in[1], ends.out_read, ends.err_read, ends.out_write, err_socket, 0, settings};
  }
  close(ends.out_write);
  if (ends.err_write != ends.out_write)
    close(ends.err_write);
  return {pid, in[1], ends.out_read, ends.err_read};
}

// Reaps `pid`; `result`, when given, gets its CPU time and peak memory.
int wait_status(pid_t pid, run_result* result = nullptr) {
  int status;
  rusage usage = {};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  if (result) {
    result->cpu_s = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                    (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    result->max_rss_kb = usage.ru_maxrss;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Whether the child has ended, leaving it to be reaped.
bool has_ended(pid_t pid) {
  siginfo_t info = {};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

// Appends to `text` all that `fd` holds now, and each read to `messages` when given.
void read_dry(int fd, std::string& text, std::vector<std::string>* messages) {
  pollfd p = {fd, POLLIN, 0};
  char buf[65536];
  ssize_t n;
  while (poll(&p, 1, 0) > 0 && (n = read(fd, buf, sizeof buf)) > 0) {
    text.append(buf, static_cast<size_t>(n));
    if (messages)
      messages->emplace_back(buf, static_cast<size_t>(n));
  }
}

// How the input is fed: a slow producer stops feeding for `pause_ms` once `pause_at` bytes of
// the input are fed, or until standard output shows `resume_on`; a trickling one feeds `chunk`
// bytes every `chunk_ms`.
struct feeding {
  size_t pause_at = 0;
  int pause_ms = 0;
  size_t chunk = 0;
  int chunk_ms = 0;
  std::string resume_on;
  std::string hold_until;              // standard output is left unread until this shows...
  std::string hold_path;               // ...in this file, or on standard error
  int resize_to = 0;                   // a terminal is made this wide...
  std::string resize_on;               // ...once standard output shows this
  std::vector<person_action> actions;  // what a person does, in order
  termios* terminal_after = nullptr;   // gets the terminal's settings once the child ended
  int* terminal_during = nullptr;      // gets its VMIN when an action looks at it
};

// Appends to `text` what the file at `path`, which only grows, holds beyond its first
// text.size() bytes. Looked at every few milliseconds, a log is read once, not over and over.
void read_more(const std::string& path, std::string& text) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return;
  char buf[65536];
  ssize_t n;
  while ((n = pread(fd, buf, sizeof buf, static_cast<off_t>(text.size()))) > 0)
    text.append(buf, static_cast<size_t>(n));
  close(fd);
}

// What an action waits for: the file it watches as read so far, and when its event came
// (time_point::max() while it has not).
struct action_watch {
  std::string seen;
  steady::time_point since = steady::time_point::max();
};

// Whether the time of `action` has come, given standard output so far.
bool action_due(const person_action& action, const std::string& out, action_watch* watch) {
  if (watch->since == steady::time_point::max()) {
    if (!action.path.empty())
      read_more(action.path, watch->seen);
    const std::string& text = action.path.empty() ? out : watch->seen;
    if (!action.text.empty() && count_of(text, action.text) < action.count)
      return false;
    watch->since = steady::now();
  }
  return steady::now() >= watch->since + std::chrono::milliseconds(action.after_ms);
}

// Does what is due of `plan.actions`, from `*next` on; `*watch` as for action_due.
void act_as_person(const child& c, const feeding& plan, const std::string& out, size_t* next,
                   action_watch* watch, bool* output_held) {
  for (; *next < plan.actions.size() && action_due(plan.actions[*next], out, watch); ++*next) {
    *watch = {};
    const person_action& action = plan.actions[*next];
    if (!action.keys.empty() && c.terminal >= 0 &&
        write(c.out, action.keys.data(), action.keys.size()) < 0)
      throw std::runtime_error("typing at the terminal");
    if (action.signal)
      kill(c.pid, action.signal);
    if (action.look_at_terminal && c.terminal >= 0 && plan.terminal_during) {
      termios mode;
      if (tcgetattr(c.terminal, &mode) == 0)
        *plan.terminal_during = mode.c_cc[VMIN];
    }
    if (action.release_output && *output_held) {
      *output_held = false;
      if (c.terminal >= 0)
        tcflow(c.terminal, TCOON);
    }
  }
}

// Whether the output held back by `plan` may be read now.
bool hold_ended(const feeding& plan, const std::string& err) {
  if (plan.hold_path.empty())
    return err.find(plan.hold_until) != std::string::npos;
  return read_file(plan.hold_path).find(plan.hold_until) != std::string::npos;
}

// Feeds `input` and collects both outputs until the child closes them or time runs out. A
// terminal's side reports EIO once the child has closed it: that is its end too.
bool pump_pipes(child& c, const std::string& input, std::string& out, std::string& err,
                steady::time_point deadline, const feeding& plan = {},
                std::vector<std::string>* out_messages = nullptr,
                std::vector<std::string>* err_messages = nullptr) {
  size_t pause_at = plan.pause_at;
  int pause_ms = plan.pause_ms;
  size_t fed = 0;
  bool pause_ahead = (pause_ms > 0 || !plan.resume_on.empty()) && pause_at <= input.size();
  bool holding = false;
  bool output_held = !plan.hold_until.empty();
  int resize_to = plan.resize_to;
  size_t next_action = 0;
  action_watch watch;
  if (output_held && c.terminal >= 0)
    tcflow(c.terminal, TCOOFF);  // as Ctrl-S does
  steady::time_point resume = steady::time_point::min();
  if (c.in >= 0)
    fcntl(c.in, F_SETFL, O_NONBLOCK);
  signal(SIGPIPE, SIG_IGN);
  while (c.out >= 0 || c.err >= 0) {
    auto now = steady::now();
    if (now >= deadline)
      return false;
    if (output_held && hold_ended(plan, err)) {
      output_held = false;
      if (c.terminal >= 0)
        tcflow(c.terminal, TCOON);
    }
    act_as_person(c, plan, out, &next_action, &watch, &output_held);
    if (resize_to > 0 && c.terminal >= 0 && out.find(plan.resize_on) != std::string::npos) {
      winsize size = {24, static_cast<unsigned short>(resize_to), 0, 0};
      ioctl(c.terminal, TIOCSWINSZ, &size);
      resize_to = 0;
    }
    // Output held to the end: what the child left in the pipes is all there is.
    if (output_held && c.terminal < 0 && has_ended(c.pid)) {
      read_dry(c.out, out, out_messages);
      read_dry(c.err, err, nullptr);
      close(c.out);
      if (c.err >= 0)
        close(c.err);
      c.out = c.err = -1;
      break;
    }
    if (c.terminal >= 0 && has_ended(c.pid)) {
      read_dry(c.out, out, out_messages);
      if (c.err_socket >= 0) {
        read_dry(c.err, err, err_messages);
        close(c.err_socket);
        close(c.err);
        c.err_socket = c.err = -1;
      }
      c.terminal_flags = fcntl(c.terminal, F_GETFL);
      if (plan.terminal_after)
        tcgetattr(c.terminal, plan.terminal_after);
      close(c.terminal);
      close(c.out);
      c.terminal = c.out = -1;
      break;
    }
    if (pause_ahead && fed == pause_at) {
      resume = now + std::chrono::milliseconds(pause_ms);
      holding = !plan.resume_on.empty();
      pause_ahead = false;
    }
    if (holding && out.find(plan.resume_on) != std::string::npos)
      holding = false;
    bool waiting = now < resume || holding;
    if (c.in >= 0 && !waiting && fed == input.size()) {
      close(c.in);
      c.in = -1;
    }
    // A producer held until standard output shows a text waits for no time of its own.
    auto until = now < resume ? std::min(deadline, resume) : deadline;
    // Shown only by the child's state, or a file.
    if (c.terminal >= 0 || output_held || next_action < plan.actions.size())
      until = std::min(until, now + std::chrono::milliseconds(10));
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
    pollfd fds[3] = {{output_held ? -1 : c.out, POLLIN, 0},
                     {c.err, POLLIN, 0},
                     {waiting ? -1 : c.in, POLLOUT, 0}};
    if (poll(fds, 3, static_cast<int>(left.count()) + 1) < 0 && errno != EINTR)
      return false;
    int* fd_of[2] = {&c.out, &c.err};
    std::string* text_of[2] = {&out, &err};
    for (int i = 0; i < 2; ++i) {
      if (!fds[i].revents)
        continue;
      char buf[65536];
      ssize_t n = read(*fd_of[i], buf, sizeof buf);
      if (n > 0) {
        text_of[i]->append(buf, static_cast<size_t>(n));
        std::vector<std::string>* messages = i == 0 ? out_messages : err_messages;
        if (messages)
          messages->emplace_back(buf, static_cast<size_t>(n));
      } else {
        close(*fd_of[i]);
        *fd_of[i] = -1;
      }
    }
    if (c.in >= 0 && fds[2].revents) {
      size_t end = pause_ahead ? pause_at : input.size();
      if (plan.chunk > 0)
        end = std::min(end, fed + plan.chunk);
      ssize_t n = write(c.in, input.data() + fed, end - fed);
      if (n > 0)
        fed += static_cast<size_t>(n);
      if (n > 0 && plan.chunk > 0)
        resume = steady::now() + std::chrono::milliseconds(plan.chunk_ms);
      if (n < 0) {
        close(c.in);
        c.in = -1;
      }
    }
  }
  if (c.in >= 0)
    close(c.in);
  return true;
}

std::string unique_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "trackfeed-e2e-XXXXXX").string();
  if (!mkdtemp(pattern.data()))
    throw std::runtime_error("mkdtemp");
  return pattern;
}

// The simulated player, running until the link it serves is closed.
struct player {
  child c;
  std::string out;
};

player start_player(const std::vector<std::string>& argv) {
  player p{spawn(argv, {}), ""};
  close(p.c.in);
  p.c.in = -1;
  auto deadline = steady::now() + std::chrono::seconds(10);
  while (p.out.find("listening\n") == std::string::npos && steady::now() < deadline) {
    pollfd fd = {p.c.out, POLLIN, 0};
    if (poll(&fd, 1, 100) > 0) {
      char buf[256];
      ssize_t n = read(p.c.out, buf, sizeof buf);
      if (n <= 0)
        break;
      p.out.append(buf, static_cast<size_t>(n));
    }
  }
  return p;
}

int stop_player(player& p, int timeout_s) {
  std::string out, err;
  bool done = pump_pipes(p.c, "", out, err, steady::now() + std::chrono::seconds(timeout_s));
  if (!done)
    kill(-p.c.pid, SIGKILL);
  int status = wait_status(p.c.pid);
  if (!err.empty())
    fprintf(stderr, "player: %s", err.c_str());
  return done ? status : -1;
}

}  // namespace

bool same_settings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

run_result run_process(const std::vector<std::string>& argv, const run_options& options) {
  child c = spawn(argv, options);
  run_result result;
  auto deadline = steady::now() + std::chrono::seconds(options.timeout_s);
  feeding plan = {options.input_pause_at,   options.input_pause_ms,    options.input_chunk,
                  options.input_chunk_ms,   options.input_resume_on,   options.hold_output_until,
                  options.hold_output_path, options.resize_columns_to, options.resize_when_shown,
                  options.actions};
  termios after = {};
  if (options.terminal_input) {
    plan.terminal_after = &after;
    plan.terminal_during = &result.terminal_vmin_during;
  }
  if (!pump_pipes(c, options.input, result.out, result.err, deadline, plan,
                  options.stdout_socket ? &result.out_messages : nullptr,
                  options.stderr_socket ? &result.err_messages : nullptr)) {
    result.timed_out = true;
    kill(-c.pid, SIGKILL);
  }
  result.status = wait_status(c.pid, &result);
  result.output_left_nonblocking = c.terminal_flags > 0 && (c.terminal_flags & O_NONBLOCK);
  result.terminal_kept = options.terminal_input && same_settings(c.settings, after);
  if (options.terminal_input)
    result.terminal_vmin = after.c_cc[VMIN];
  return result;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string noise(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& b : bytes)
    b = static_cast<char>(random());
  return bytes;
}

std::string id3v1_block(const std::string& title, const std::string& artist,
                        const std::string& album, const std::string& year,
                        const std::string& comment, unsigned char genre) {
  std::string block(128, '\0');
  block.replace(0, 3, "TAG");
  auto put = [&](size_t at, size_t width, const std::string& text) {
    block.replace(at, std::min(width, text.size()), text.substr(0, width));
  };
  put(3, 30, title);
  put(33, 30, artist);
  put(63, 30, album);
  put(93, 4, year);
  put(97, 30, comment);
  block[127] = static_cast<char>(genre);
  return block;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

void EndToEnd::SetUp() {
  dir_ = unique_dir();
}

void EndToEnd::TearDown() {
  if (!HasFailure())
    std::filesystem::remove_all(dir_);
  else
    fprintf(stderr, "kept %s\n", dir_.c_str());
}

std::vector<std::string> EndToEnd::transport_env() const {
  return {"LD_PRELOAD=" SHIM_LIBRARY, "L2SIM_PLAYER=" + at("player.sock"),
          "L2SIM_LOG=" + at("transport.log"), "ASAN_OPTIONS=verify_asan_link_order=0",
#ifdef CONVERTER_BINARY
          // The converter as built, not as installed.
          "TRACKFEED_CONVERTER=" CONVERTER_BINARY
#else
          "TRACKFEED_CONVERTER=" + at("no-converter")
#endif
  };
}

run_result EndToEnd::play(const std::vector<std::string>& args,
                          const std::vector<std::string>& sim_args, run_options options) {
  std::filesystem::create_directories(at("received"));
  std::vector<std::string> sim = {PLAYER_SIM,     "--listen",       at("player.sock"),
                                  "--log",        at("player.log"), "--out",
                                  at("received"), "--timeout",      "30"};
  sim.insert(sim.end(), sim_args.begin(), sim_args.end());
  player p = start_player(sim);
  EXPECT_NE(std::string::npos, p.out.find("listening")) << "the player did not start";
  run_result result = run_alone(args, options);
  player_status_ = stop_player(p, 15);
  return result;
}

run_result EndToEnd::run_alone(const std::vector<std::string>& args, run_options options) {
  std::vector<std::string> argv = {options.program.empty() ? TRACKFEED_BINARY : options.program,
                                   address_};
  argv.insert(argv.end(), args.begin(), args.end());
  // A test's own setting goes before the transport's of the same name: the first one counts.
  auto env = transport_env();
  options.env.insert(options.env.end(), env.begin(), env.end());
  return run_process(argv, options);
}

void EndToEnd::forget_last_run() const {
  std::filesystem::remove(at("player.log"));
  std::filesystem::remove(at("transport.log"));
  std::filesystem::remove_all(at("received"));
}

std::vector<std::string> EndToEnd::player_log() const {
  return split_lines(read_file(at("player.log")));
}

std::vector<std::string> EndToEnd::player_log(const std::string& prefix) const {
  std::vector<std::string> lines;
  for (const auto& line : player_log())
    if (line.rfind(prefix, 0) == 0)
      lines.push_back(line);
  return lines;
}

std::string EndToEnd::received(int k) const {
  return read_file(at("received/track-" + std::to_string(k) + ".mp3"));
}

std::vector<std::string> EndToEnd::transport_log() const {
  return split_lines(read_file(at("transport.log")));
}

// C.UTF-8 is the UTF-8 locale that every Debian system has.
std::string run_host(const std::vector<std::string>& argv) {
  int out[2];
  if (pipe(out) < 0)
    throw std::runtime_error("pipe");
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    freopen("/dev/null", "w", stderr);
    setenv("LC_ALL", "C.UTF-8", 1);
    alarm(60);  // kept across exec: SIGALRM ends a tagger that hangs
    std::vector<char*> args;
    for (const auto& a : argv)
      args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
    text.append(buf, n);
  close(out[0]);
  int status;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << argv[0] << " " << (argv.size() > 1 ? argv[1].substr(0, 40) : "") << ": status " << status;
  return text;
}
