// SPDX-License-Identifier: GPL-2.0-or-later

#include "console/standard_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "console/reader_thread.h"
#include "console/reopen.h"

int open_standard_input() {
  struct stat st;
  // A file, device or socket, or a failed fstat, leaves standard input as it is.
  if (fstat(STDIN_FILENO, &st) < 0 || !(S_ISFIFO(st.st_mode) || isatty(STDIN_FILENO) == 1))
    return STDIN_FILENO;
  int own = reopen_privately(STDIN_FILENO, O_RDONLY | O_NONBLOCK);
  // Where /proc refuses, a thread copies it into a pipe.
  if (own < 0)
    own = start_reader(STDIN_FILENO);
  return own >= 0 ? own : STDIN_FILENO;
}
