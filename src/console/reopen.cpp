// SPDX-License-Identifier: GPL-2.0-or-later

#include "console/reopen.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

bool is_pty_master(int fd) {
  // TIOCGPTN succeeds only on a pseudo-terminal master; the number it gives is not used.
  unsigned int number;
  return ioctl(fd, TIOCGPTN, &number) == 0;
}

bool is_controlling_terminal(int fd) {
  // On a master, tcgetpgrp answers for its terminal, whoever's that is.
  return tcgetpgrp(fd) >= 0 && !is_pty_master(fd);
}

bool same_file(int a, int b) {
  struct stat first;
  struct stat second;
  // A failed fstat counts as a different file; the device number tells device nodes apart.
  return fstat(a, &first) == 0 && fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino && first.st_rdev == second.st_rdev;
}

int reopen_privately(int fd, int flags) {
  if (is_pty_master(fd)) {
    errno = ENXIO;  // /dev/ptmx: a new terminal
    return -1;
  }
  char path[32];
  // Fits easily: 14 bytes of prefix, at most 11 for an int, and the terminator.
  snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  int own = open(path, flags | O_NOCTTY | O_CLOEXEC);
  // A failed open returns -1 with open's errno.
  if (own < 0 || same_file(fd, own))
    return own;
  close(own);
  errno = ENXIO;
  return -1;
}
