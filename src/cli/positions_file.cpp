// SPDX-License-Identifier: GPL-2.0-or-later

#include "cli/positions_file.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/clock.h"
#include "console/signals.h"

namespace {

constexpr size_t RECORD_MOST_BYTES = 4 << 20;
// How often a lock held by another run is tried again.
constexpr int LOCK_RETRY_MS = 20;
constexpr int ASIDE_NAMES = 9;

// `a` and `b` joined, malloc'd.
char* joined(const char* a, const char* b) {
  size_t size = strlen(a) + strlen(b) + 1;
  char* s = static_cast<char*>(malloc(size));
  if (s)
    snprintf(s, size, "%s%s", a, b);
  return s;
}

// Makes the folders of `path` (all but its last part) that are missing, mode 0700.
int make_folders(const char* path) {
  char* copy = strdup(path);
  if (!copy)
    return -1;
  int result = 0;
  for (char* slash = strchr(copy + 1, '/'); slash && result == 0; slash = strchr(slash + 1, '/')) {
    *slash = '\0';
    if (mkdir(copy, 0700) < 0 && errno != EEXIST)
      result = -1;
    *slash = '/';
  }
  int saved = errno;
  free(copy);
  errno = saved;
  return result;
}

// The folder part of `path`, malloc'd.
char* folder_of(const char* path) {
  char* folder = strdup(path);
  if (folder)
    *strrchr(folder, '/') = '\0';
  return folder;
}

// Reads the `size` bytes of `fd` into a malloc'd buffer; null with errno set when it can't.
char* read_all(int fd, size_t size, size_t* len) {
  char* buf = static_cast<char*>(malloc(size + 1));
  *len = 0;
  while (buf) {
    ssize_t n = read(fd, buf + *len, size + 1 - *len);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      int saved = errno;
      free(buf);
      errno = saved;
      return nullptr;
    }
    *len += static_cast<size_t>(n);
    if (n == 0 || *len > size)
      break;  // a file that grew meanwhile is no record written whole
  }
  return buf;
}

// Writes all `len` bytes at `text` to `fd`.
int write_all(int fd, const char* text, size_t len) {
  while (len > 0) {
    ssize_t n = write(fd, text, len);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return -1;
    text += n;
    len -= static_cast<size_t>(n);
  }
  return 0;
}

// Writes `list` into a new file beside `path`, then renames it to `path`.
int write_record(const char* path, const position_list& list) {
  size_t len;
  char* text = format_positions(list, &len);
  char* temporary = joined(path, ".XXXXXX");
  int fd = text && temporary ? mkostemp(temporary, O_CLOEXEC) : -1;
  int result = -1;
  if (fd >= 0) {
    result = write_all(fd, text, len) == 0 && fsync(fd) == 0 ? 0 : -1;
    if (close(fd) < 0)
      result = -1;
    if (result == 0)
      result = rename(temporary, path);
    int saved = errno;
    if (result < 0)
      unlink(temporary);
    errno = saved;
  }
  int saved = errno;
  free(text);
  free(temporary);
  errno = saved;
  return result;
}

// The folder of `path` opened and locked, its missing parts made first; -1 with errno set.
// Another run's lock is waited for up to POSITIONS_LOCK_WAIT_MS, the signals taken
// meanwhile: a stop signal ends the run there as anywhere.
int lock_folder(const char* path) {
  char* folder = folder_of(path);
  int lock =
      folder && make_folders(path) == 0 ? open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
  int saved = errno;
  free(folder);
  errno = saved;
  int64_t until = now_ms() + POSITIONS_LOCK_WAIT_MS;
  while (lock >= 0 && flock(lock, LOCK_EX | LOCK_NB) < 0) {
    int64_t left = until - now_ms();
    if ((errno != EWOULDBLOCK && errno != EINTR) || left <= 0) {
      saved = errno == EINTR ? EWOULDBLOCK : errno;
      close(lock);
      errno = saved;
      return -1;
    }
    struct pollfd signals = {signal_fd(), POLLIN, 0};
    if (poll(&signals, 1, left < LOCK_RETRY_MS ? static_cast<int>(left) : LOCK_RETRY_MS) > 0)
      take_signals();
  }
  return lock;
}

// Renames the record at `path` to the first free name of PATH.damaged, PATH.damaged-2 and on;
// the last is replaced when all are taken. The new name, malloc'd; null with errno set.
char* rename_aside(const char* path) {
  for (int i = 1; i <= ASIDE_NAMES; ++i) {
    char suffix[16];
    snprintf(suffix, sizeof suffix, i == 1 ? ".damaged" : ".damaged-%d", i);
    char* aside = joined(path, suffix);
    if (!aside)
      return nullptr;
    struct stat st;
    if ((lstat(aside, &st) < 0 && errno == ENOENT) || i == ASIDE_NAMES) {
      if (rename(path, aside) == 0)
        return aside;
      int saved = errno;
      free(aside);
      errno = saved;
      return nullptr;
    }
    free(aside);
  }
  return nullptr;  // not reached
}

}  // namespace

char* positions_path() {
  const char* state = getenv("XDG_STATE_HOME");
  if (state && state[0] == '/')
    return joined(state, "/trackfeed/positions");
  const char* home = getenv("HOME");
  if (!home || home[0] != '/') {
    struct passwd* user = getpwuid(getuid());
    home = user ? user->pw_dir : nullptr;
  }
  return home ? joined(home, "/.local/state/trackfeed/positions") : nullptr;
}

positions_load load_positions(const char* path, position_list* list) {
  // A FIFO or a device is never opened: opening one may wait, or act.
  struct stat st;
  if (stat(path, &st) < 0)
    return errno == ENOENT ? positions_load::absent : positions_load::failed;
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return positions_load::failed;
  }
  if (!S_ISREG(st.st_mode))
    return positions_load::not_a_file;
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0)
    return errno == ENOENT ? positions_load::absent : positions_load::failed;
  if (fstat(fd, &st) < 0 || !S_ISREG(st.st_mode)) {
    int err = errno;
    close(fd);
    if (!S_ISREG(st.st_mode))
      return positions_load::not_a_file;  // replaced since the stat
    errno = err;
    return positions_load::failed;
  }
  if (st.st_size > static_cast<off_t>(RECORD_MOST_BYTES)) {
    close(fd);
    return positions_load::damaged;
  }
  size_t len;
  char* text = read_all(fd, static_cast<size_t>(st.st_size), &len);
  int saved = errno;
  close(fd);
  if (!text) {
    errno = saved;
    return positions_load::failed;
  }
  bool parsed = len <= static_cast<size_t>(st.st_size) && parse_positions(text, len, list);
  free(text);
  return parsed ? positions_load::loaded : positions_load::damaged;
}

char* set_aside_positions(const char* path) {
  int lock = lock_folder(path);
  if (lock < 0)
    return nullptr;
  static position_list list;
  char* aside = nullptr;
  int saved = EAGAIN;
  if (load_positions(path, &list) == positions_load::damaged) {
    aside = rename_aside(path);
    saved = errno;
  }
  free_positions(&list);
  close(lock);  // lets the lock go
  errno = saved;
  return aside;
}

int change_positions(const char* path, void (*change)(position_list*, void*), void* context) {
  int lock = lock_folder(path);
  if (lock < 0)
    return -1;
  static position_list list;
  positions_load loaded = load_positions(path, &list);
  int saved = errno;
  if (loaded == positions_load::damaged) {
    char* aside = rename_aside(path);
    saved = errno;
    loaded = aside ? positions_load::absent : positions_load::failed;
    free(aside);
  }
  if (loaded == positions_load::failed && saved != EISDIR && saved != ENOENT) {
    close(lock);
    errno = saved;
    return -1;
  }
  change(&list, context);
  int result = write_record(path, list);
  saved = errno;
  free_positions(&list);
  close(lock);  // lets the lock go
  errno = saved;
  return result;
}
