// SPDX-License-Identifier: GPL-2.0-or-later
// measure: runs one program and records what it cost, for the benchmark.
//
// usage: measure SECONDS RESULT_FILE [NAME=VALUE]... -- PROGRAM [ARG]...
// Runs PROGRAM with the settings added to the environment, kills it after SECONDS, and writes
// to RESULT_FILE one NAME=VALUE line each: exec_us (monotonic clock just before the exec),
// wall_us (exec to exit), user_us, sys_us and maxrss_kb (from wait4), status (the exit status,
// 128 + signal when killed, 127 when it could not be started). Exits with that status.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int EXIT_CANNOT_START = 127;

int64_t monotonic_us() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

int64_t to_us(const timeval& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_usec;
}

volatile sig_atomic_t time_is_up = 0;

void on_alarm(int) {
  time_is_up = 1;
}

int usage() {
  fprintf(stderr, "usage: measure SECONDS RESULT_FILE [NAME=VALUE]... -- PROGRAM [ARG]...\n");
  return 2;
}

// In the child: sends the exec time through `clock_pipe`, which the exec closes.
[[noreturn]] void start(char** settings, char** settings_end, char** argv, int clock_pipe) {
  for (char** s = settings; s < settings_end; ++s)
    putenv(*s);
  int64_t exec_us = monotonic_us();
  (void)!write(clock_pipe, &exec_us, sizeof exec_us);
  execvp(argv[0], argv);
  fprintf(stderr, "measure: can't run %s: %s\n", argv[0], strerror(errno));
  _exit(EXIT_CANNOT_START);
}

// Waits for `pid`, killing it once the alarm has gone off.
int wait_for(pid_t pid, rusage* usage) {
  int status = 0;
  while (wait4(pid, &status, 0, usage) < 0) {
    if (errno != EINTR)
      return -1;
    if (time_is_up)
      kill(pid, SIGKILL);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5)
    return usage();
  unsigned seconds = static_cast<unsigned>(atoi(argv[1]));
  const char* result_path = argv[2];
  int dashes = 3;
  while (dashes < argc && strcmp(argv[dashes], "--") != 0)
    ++dashes;
  if (seconds == 0 || dashes + 1 >= argc)
    return usage();

  int clock_pipe[2];
  if (pipe2(clock_pipe, O_CLOEXEC) < 0) {
    perror("measure: pipe");
    return 1;
  }
  // Without SA_RESTART, so that the alarm interrupts wait4.
  struct sigaction alarm_action = {};
  alarm_action.sa_handler = on_alarm;
  sigaction(SIGALRM, &alarm_action, nullptr);
  alarm(seconds);
  pid_t pid = fork();
  if (pid < 0) {
    perror("measure: fork");
    return 1;
  }
  if (pid == 0)
    start(argv + 3, argv + dashes, argv + dashes + 1, clock_pipe[1]);
  close(clock_pipe[1]);
  rusage usage = {};
  int status = wait_for(pid, &usage);
  int64_t end_us = monotonic_us();
  int64_t exec_us = 0;
  if (read(clock_pipe[0], &exec_us, sizeof exec_us) != sizeof exec_us || status < 0)
    status = EXIT_CANNOT_START;

  FILE* out = fopen(result_path, "w");
  if (!out) {
    perror(result_path);
    return 1;
  }
  fprintf(out, "exec_us=%lld\nwall_us=%lld\nuser_us=%lld\nsys_us=%lld\nmaxrss_kb=%ld\nstatus=%d\n",
          static_cast<long long>(exec_us), static_cast<long long>(end_us - exec_us),
          static_cast<long long>(to_us(usage.ru_utime)),
          static_cast<long long>(to_us(usage.ru_stime)), usage.ru_maxrss, status);
  if (time_is_up)
    fprintf(stderr, "measure: %s killed after %u s\n", argv[dashes + 1], seconds);
  return fclose(out) == 0 ? status : 1;
}
