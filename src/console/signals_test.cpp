// SPDX-License-Identifier: GPL-2.0-or-later

#include "console/signals.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

#include "console/terminal_mode.h"

namespace {

// A write to a page that may only be read.
void write_read_only_page() {
  void* page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  *static_cast<volatile char*>(page) = 1;
}

// A recursion that runs into the stack's guard page long before its end: the handler runs on a
// stack of its own.
int overflow_stack(int depth) {
  volatile char frame[4096];
  frame[depth % sizeof frame] = static_cast<char>(depth);
  return depth == 1 << 30 ? 0 : overflow_stack(depth + 1) + frame[0];
}

void trap() {
  __builtin_trap();
}

void call_abort() {
  std::abort();
}

void grow_stack() {
  overflow_stack(0);
}

// In a child of its own whose controlling terminal is the pseudo-terminal `name`, sets the keys'
// mode as a run does and makes `fault`. Exits 2 when the mode wasn't set.
[[noreturn]] void fault_at_terminal(const char* name, void (*fault)()) {
  setsid();
  int terminal = open(name, O_RDWR);          // a session leader's first terminal becomes its own
  int nothing = open("/dev/null", O_WRONLY);  // for a sanitizer's report
  if (terminal < 0 || dup2(terminal, STDIN_FILENO) < 0 || dup2(nothing, STDERR_FILENO) < 0)
    _exit(3);
  start_signals();
  start_keys(true);
  termios mode;
  if (tcgetattr(STDIN_FILENO, &mode) < 0 || (mode.c_lflag & ECHO))
    _exit(2);
  fault();
  _exit(4);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool SANITIZED = true;  // its handler takes SIGSEGV, SIGBUS and SIGFPE, and exits 1
#else
constexpr bool SANITIZED = false;
#endif

// A fault of the program's own puts the terminal back as it was before the signal's action,
// which is the action found: the default (death by the signal), or a sanitizer's report.
TEST(Signals, AFaultPutsTheTerminalBackBeforeItsAction) {
  const struct {
    const char* what;
    void (*fault)();
    int signal, other_signal;  // the trap instruction is SIGILL on some machines, SIGTRAP on others
    bool sanitizer_takes_it;
  } cases[] = {
      {"a write to a read-only page", write_read_only_page, SIGSEGV, SIGSEGV, true},
      {"a stack overflow", grow_stack, SIGSEGV, SIGSEGV, true},
      {"abort()", call_abort, SIGABRT, SIGABRT, false},
      {"a trap instruction", trap, SIGILL, SIGTRAP, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(0, grantpt(master));
    ASSERT_EQ(0, unlockpt(master));
    termios before;
    ASSERT_EQ(0, tcgetattr(master, &before));
    ASSERT_TRUE(before.c_lflag & ECHO);
    const char* name = ptsname(master);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
      fault_at_terminal(name, c.fault);
    int status;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    if (SANITIZED && c.sanitizer_takes_it) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    } else {
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_TRUE(WTERMSIG(status) == c.signal || WTERMSIG(status) == c.other_signal)
          << WTERMSIG(status);
    }
    termios after;
    ASSERT_EQ(0, tcgetattr(master, &after));
    EXPECT_EQ(before.c_lflag, after.c_lflag);
    EXPECT_EQ(before.c_cc[VMIN], after.c_cc[VMIN]);
    EXPECT_EQ(before.c_cc[VTIME], after.c_cc[VTIME]);
    close(master);
  }
}

}  // namespace
