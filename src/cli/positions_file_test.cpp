// SPDX-License-Identifier: GPL-2.0-or-later

#include "cli/positions_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

class PositionsFile : public testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/positions-test-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(name));
    dir_ = name;
    chmod(name, 0755);
    record_ = dir_ + "/state/trackfeed/positions";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string dir_;
  std::string record_;
};

void put_one(position_list* list, void* context) {
  position p;
  p.path = static_cast<char*>(context);
  p.offset = 42;
  put_position(list, p);
}

TEST_F(PositionsFile, MadePrivateAndReadBack) {
  char path[] = "/book.mp3";
  ASSERT_EQ(0, change_positions(record_.c_str(), put_one, path));
  struct stat st;
  ASSERT_EQ(0, stat(record_.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  ASSERT_EQ(0, stat((dir_ + "/state/trackfeed").c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 0777);
  ASSERT_EQ(0, stat((dir_ + "/state").c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 0777);
  position_list list;
  ASSERT_EQ(positions_load::loaded, load_positions(record_.c_str(), &list));
  ASSERT_EQ(1, list.count);
  EXPECT_EQ(42, list.items[0].offset);
  free_positions(&list);
  // Nothing is left beside it.
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir_ + "/state/trackfeed"))
    files += e.is_regular_file();
  EXPECT_EQ(1, files);
}

TEST_F(PositionsFile, AbsentDamagedOrADirectory) {
  position_list list;
  EXPECT_EQ(positions_load::absent, load_positions(record_.c_str(), &list));
  std::filesystem::create_directories(record_);
  EXPECT_EQ(positions_load::failed, load_positions(record_.c_str(), &list));
  EXPECT_EQ(EISDIR, errno);
  char path[] = "/a.mp3";
  EXPECT_EQ(-1, change_positions(record_.c_str(), put_one, path));
  std::filesystem::remove(record_);
  FILE* f = fopen(record_.c_str(), "w");
  fputs("trackfeed positions 1\nnonsense\n", f);
  fclose(f);
  EXPECT_EQ(positions_load::damaged, load_positions(record_.c_str(), &list));
  // A damaged record is set aside, never overwritten, at the next change.
  ASSERT_EQ(0, change_positions(record_.c_str(), put_one, path));
  EXPECT_EQ(positions_load::loaded, load_positions(record_.c_str(), &list));
  free_positions(&list);
  EXPECT_EQ(positions_load::damaged, load_positions((record_ + ".damaged").c_str(), &list));
}

// A damaged record set aside goes to the first free name beside it; one that is whole stays.
TEST_F(PositionsFile, SetsADamagedRecordAside) {
  std::filesystem::create_directories(dir_ + "/state/trackfeed");
  for (const char* want : {".damaged", ".damaged-2"}) {
    FILE* f = fopen(record_.c_str(), "w");
    fputs("something else\n", f);
    fclose(f);
    char* aside = set_aside_positions(record_.c_str());
    ASSERT_NE(nullptr, aside);
    EXPECT_EQ(record_ + want, aside);
    free(aside);
    EXPECT_FALSE(std::filesystem::exists(record_));
  }
  char path[] = "/a.mp3";
  ASSERT_EQ(0, change_positions(record_.c_str(), put_one, path));
  EXPECT_EQ(nullptr, set_aside_positions(record_.c_str()));
  EXPECT_EQ(EAGAIN, errno);
  EXPECT_TRUE(std::filesystem::exists(record_));
}

// A FIFO, a socket or a device in the record's place is never opened, and a change replaces
// it with the record.
TEST_F(PositionsFile, NotARegularFileIsReplaced) {
  std::filesystem::create_directories(dir_ + "/state/trackfeed");
  ASSERT_EQ(0, mkfifo(record_.c_str(), 0600));
  position_list list;
  EXPECT_EQ(positions_load::not_a_file, load_positions(record_.c_str(), &list));
  char path[] = "/a.mp3";
  ASSERT_EQ(0, change_positions(record_.c_str(), put_one, path));
  ASSERT_EQ(positions_load::loaded, load_positions(record_.c_str(), &list));
  EXPECT_EQ(1, list.count);
  free_positions(&list);
}

// Another run's lock is waited for a bounded time, then the change gives up.
TEST_F(PositionsFile, GivesUpALockHeldTooLong) {
  std::filesystem::create_directories(dir_ + "/state/trackfeed");
  int held = open((dir_ + "/state/trackfeed").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(0, flock(held, LOCK_EX));
  char path[] = "/a.mp3";
  EXPECT_EQ(-1, change_positions(record_.c_str(), put_one, path));
  EXPECT_EQ(EWOULDBLOCK, errno);
  EXPECT_FALSE(std::filesystem::exists(record_));
  close(held);
  EXPECT_EQ(0, change_positions(record_.c_str(), put_one, path));
}

// A folder the user may not write in: the change fails with EACCES, the record as it was.
TEST_F(PositionsFile, ReadOnlyFolder) {
  std::filesystem::create_directories(dir_ + "/state/trackfeed");
  chmod((dir_ + "/state").c_str(), 0755);
  chmod((dir_ + "/state/trackfeed").c_str(), 0555);
  pid_t pid = fork();
  if (pid == 0) {
    // root writes anywhere: the change is tried as another user.
    if (geteuid() == 0 && (setgid(65534) < 0 || setuid(65534) < 0))
      _exit(2);
    char path[] = "/a.mp3";
    int result = change_positions(record_.c_str(), put_one, path);
    _exit(result == -1 && errno == EACCES ? 0 : 1);
  }
  int status = -1;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(std::filesystem::exists(record_));
}

// Runs that change the record at once take turns: every change is kept, and a reader never
// finds anything but a whole record.
TEST_F(PositionsFile, RunsAtOnceNeverSpoilIt) {
  constexpr int RUNS = 4, CHANGES = 20;
  pid_t pids[RUNS];
  for (int r = 0; r < RUNS; ++r) {
    pids[r] = fork();
    if (pids[r] == 0) {
      alarm(30);
      for (int i = 0; i < CHANGES; ++i) {
        std::string path = "/run" + std::to_string(r) + "/" + std::to_string(i);
        if (change_positions(record_.c_str(), put_one, path.data()) < 0)
          _exit(1);
        position_list seen;
        positions_load got = load_positions(record_.c_str(), &seen);
        free_positions(&seen);
        if (got != positions_load::loaded)
          _exit(1);
      }
      _exit(0);
    }
  }
  for (pid_t pid : pids) {
    int status = -1;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  position_list list;
  ASSERT_EQ(positions_load::loaded, load_positions(record_.c_str(), &list));
  EXPECT_EQ(RUNS * CHANGES, list.count);
  free_positions(&list);
}

}  // namespace
