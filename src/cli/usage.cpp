// SPDX-License-Identifier: GPL-2.0-or-later

#include "cli/usage.h"

#include <cstdio>
#include <cstdlib>

#include "console/console.h"

// Each line is written by its own call to console.out. The process always ends with status 1,
// whichever option led here. exit flushes the stream before the process ends.
void print_usage() {
  fputs("Usage: trackfeed bdaddr [options] files ...\n", console.out);
  fputs("bdaddr       - the bluetooth device address of the mp3 device\n", console.out);
  fputs("files ...    - filenames of the mp3/m3u files to send, \"-\" for stdin\n", console.out);
  fputs("Options:\n", console.out);
  fputs("-vleft,right - set volume in %, default is -v90,90\n", console.out);
  fputs("-rmode       - set reset mode (hard, soft), default is -rsoft\n", console.out);
  fputs("-wseconds    - wait up to seconds for a lost player, then go on; default is -w0 (never)\n",
        console.out);
  fputs("-c           - go on where the last run stopped in each file; -c0 starts them over\n",
        console.out);
  fputs("-m0          - not shown on the session bus (MPRIS) from here on; -m shows it again\n",
        console.out);
  fputs("-h           - print this help\n", console.out);
  exit(1);
}
