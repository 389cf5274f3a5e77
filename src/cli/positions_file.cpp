// SPDX-License-Identifier: GPL-2.0-or-later

#include "cli/positions_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t RECORD_MOST_BYTES = 4 << 20;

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
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0)
    return errno == ENOENT ? positions_load::absent : positions_load::failed;
  struct stat st;
  if (fstat(fd, &st) < 0 || !S_ISREG(st.st_mode)) {
    int err = S_ISDIR(st.st_mode) ? EISDIR : errno ? errno : EINVAL;
    close(fd);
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

int change_positions(const char* path, void (*change)(position_list*, void*), void* context) {
  char* folder = folder_of(path);
  int lock =
      folder && make_folders(path) == 0 ? open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
  int saved = errno;
  free(folder);
  if (lock < 0) {
    errno = saved;
    return -1;
  }
  while (flock(lock, LOCK_EX) < 0 && errno == EINTR) {
  }
  static position_list list;
  if (load_positions(path, &list) == positions_load::failed && errno != EISDIR && errno != ENOENT) {
    saved = errno;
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
