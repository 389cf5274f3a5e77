#include "cli/usage.h"

#include <cstdio>
#include <cstdlib>

void print_usage() {
  printf("Usage: trackfeed bdaddr [options] files ...\n");
  printf("bdaddr       - the bluetooth device address of the mp3 device\n");
  printf("files ...    - filenames of the mp3/m3u files to send, \"-\" for stdin\n");
  printf("Options:\n");
  printf("-vleft,right - set volume in %%, default is -v90,90\n");
  printf("-rmode       - set reset mode (hard, soft), default is -rsoft\n");
  printf("-h           - print this help\n");
  exit(1);
}
