// SPDX-License-Identifier: GPL-2.0-or-later

#include "side_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace {

using steady = std::chrono::steady_clock;

// The pointers point into `strings`, so that vector must outlive the result and stay unchanged;
// the trailing null ends the list as execve expects.
std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings)
    out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Whether `shown` holds the line `ready`, or any whole line when `ready` is empty.
bool shows(const std::string& shown, const std::string& ready) {
  if (ready.empty())
    return shown.find('\n') != std::string::npos;
  // Only a line ended by a newline counts, and it can be the whole output, an inner line or the
  // first line; "a\nready" matches only once a newline follows.
  return shown == ready + "\n" || shown.find("\n" + ready + "\n") != std::string::npos ||
         shown.rfind(ready + "\n", 0) == 0;
}

}  // namespace

bool start_side_process(side_process* p, const std::vector<std::string>& argv,
                        const std::vector<std::string>& env, const std::string& ready, int limit_s,
                        const std::string& log_path) {
  // timeout sends SIGKILL after limit_s seconds; execve does not search PATH, so every program is
  // given by its full path.
  std::vector<std::string> command = {"/usr/bin/timeout", "-s", "KILL", std::to_string(limit_s)};
  command.insert(command.end(), argv.begin(), argv.end());
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e)
    environment.emplace_back(*e);
  environment.insert(environment.end(), env.begin(), env.end());
  // Both lists are built before the fork, and the child only reads them.
  auto args = c_strings(command);
  auto envp = c_strings(environment);
  int out[2];
  // O_CLOEXEC keeps other children from inheriting the pipe; the dup2 copy on standard output
  // stays open across execve.
  if (pipe2(out, O_CLOEXEC) < 0)
    return false;
  p->pid = fork();
  if (p->pid == 0) {
    // A group of its own lets kill(-pid) reach timeout and the program it runs.
    setpgid(0, 0);
    int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    dup2(null, 0);
    dup2(out[1], 1);
    int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log >= 0)
      dup2(log, 2);
    execve(args[0], args.data(), envp.data());
    // If exec fails, the pipe closes with nothing written, so the wait that follows returns false.
    _exit(127);
  }
  // Without this close, the parent's own write end would keep the pipe open, and no end of file
  // would ever arrive.
  close(out[1]);
  p->out = out[0];
  if (p->pid > 0)
    setpgid(p->pid, p->pid);  // as the child does: whichever comes first, kill() finds the group
  if (p->pid < 0) {
    stop_side_process(p);
    return false;
  }
  if (!wait_for_side_output(p, ready)) {
    stop_side_process(p);
    return false;
  }
  return true;
}

bool wait_for_side_output(side_process* p, const std::string& line) {
  auto deadline = steady::now() + std::chrono::seconds(10);
  while (!shows(p->shown, line)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now());
    pollfd fd = {p->out, POLLIN, 0};
    // Each pass polls only for what is left of the 10 s, so an EINTR retry doesn't extend the
    // deadline.
    int n = left.count() > 0 ? poll(&fd, 1, static_cast<int>(left.count())) : 0;
    if (n < 0 && errno == EINTR)
      continue;
    char buf[512];
    // A timeout, an error or end of file all end the wait with false.
    ssize_t got = n > 0 ? read(p->out, buf, sizeof buf) : 0;
    if (got <= 0)
      return false;
    p->shown.append(buf, static_cast<size_t>(got));
  }
  return true;
}

int wait_for_side_exit(side_process* p, int limit_s) {
  auto deadline = steady::now() + std::chrono::seconds(limit_s);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now());
    pollfd fd = {p->out, POLLIN, 0};
    int n = left.count() > 0 ? poll(&fd, 1, static_cast<int>(left.count())) : 0;
    if (n < 0 && errno == EINTR)
      continue;
    // poll reaching its deadline, or failing other than with EINTR, means the process is still
    // running, so it is killed.
    if (n <= 0) {
      stop_side_process(p);
      return -1;
    }
    char buf[512];
    ssize_t got = read(p->out, buf, sizeof buf);
    if (got <= 0)
      break;
    p->shown.append(buf, static_cast<size_t>(got));
  }
  int status;
  while (waitpid(p->pid, &status, 0) < 0 && errno == EINTR) {
  }
  close(p->out);
  p->pid = -1;
  p->out = -1;
  // A kill by timeout gives 128 + 9 = 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void stop_side_process(side_process* p) {
  if (p->pid > 0) {
    // The negative pid signals the whole process group.
    kill(-p->pid, SIGKILL);
    int status;
    while (waitpid(p->pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (p->out >= 0)
    close(p->out);
  p->pid = -1;
  p->out = -1;
}

bool start_session_bus(side_process* bus, const std::string& address, int limit_s,
                       const std::string& log_path) {
  // The empty `ready` waits for the first line, the address that --print-address prints.
  return start_side_process(
      bus,
      {"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address", "--address=" + address},
      {}, "", limit_s, log_path);
}
