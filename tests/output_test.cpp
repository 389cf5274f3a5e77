// SPDX-License-Identifier: GPL-2.0-or-later
// The console never stands in the player's way: a console nobody reads, a terminal that is
// paused or resized, output that can't be written.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <thread>

#include "harness.h"

namespace {

// The blanks that end a track's status line on a pipe.
constexpr size_t STATUS_BLANKS = 78;

class Output : public EndToEnd {
 protected:
  // The status lines drawn, in order: each text between a carriage return and the next.
  static std::vector<std::string> status_lines(const std::string& out) {
    std::vector<std::string> lines;
    for (size_t start = out.find("\r  ["); start != std::string::npos;
         start = out.find("\r  [", start + 1))
      lines.push_back(out.substr(start + 1, out.find('\r', start + 1) - start - 1));
    return lines;
  }

  void TearDown() override {
    umask(saved_umask_);
    EndToEnd::TearDown();
  }

  // Lets user 65534 read, write and connect to everything the test makes from now on.
  void open_to_everyone() {
    chmod(at("").c_str(), 0777);
    umask(0);
  }

  // A console that takes nothing for as long as the player needs: a pipe nobody reads and a
  // terminal paused as by Ctrl-S. The player gets every byte, its skip is obeyed and the next
  // track plays whole meanwhile; then every line comes out, in order, and of the status lines
  // at least each track's last.
  void check_unread_console_holds_nothing_up(bool as_nobody);

  // A playlist `at(name)` of `count` entries of one small file; returns the file's bytes.
  std::string playlist_of(const std::string& name, int count) {
    std::string track = noise(671 * 2 + 5, 3), list;
    write_file(at("t.mp3"), track);
    for (int i = 0; i < count; ++i)
      list += at("t.mp3") + "\n";
    write_file(at(name), list);
    return track;
  }

 private:
  mode_t saved_umask_ = umask(022);
};

void Output::check_unread_console_holds_nothing_up(bool as_nobody) {
  std::string big = noise(671 * 1500), small = noise(671 * 300 + 9, 2);
  write_file(at("big.mp3"), big);
  write_file(at("small.mp3"), small);
  for (int columns : {0, 100}) {
    SCOPED_TRACE(columns);
    forget_last_run();
    run_options options;
    options.as_nobody = as_nobody;
    options.terminal_columns = columns;
    options.hold_output_until = "eof";  // the player saw the link closed: the run is over
    options.hold_output_path = at("player.log");
    run_result r =
        play({at("big.mp3"), at("small.mp3")}, {"--at", "track:1:data:1200=report:0x02"}, options);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_FALSE(r.timed_out);
    std::string got = received(1);
    EXPECT_TRUE(got.size() < big.size() && big.compare(0, got.size(), got) == 0);
    EXPECT_TRUE(small == received(2));
    size_t first = r.out.find("Playing " + at("big.mp3") + " ...\nNo ID3 tag\n");
    size_t second = r.out.find("Playing " + at("small.mp3") + " ...\nNo ID3 tag\n");
    EXPECT_NE(std::string::npos, first);
    EXPECT_LT(first, second);
    EXPECT_NE(std::string::npos, r.out.find("  [" + std::string(40, '#') + "] "));
    EXPECT_FALSE(r.output_left_nonblocking) << "the terminal shared with the shell";
  }
}

TEST_F(Output, UnreadConsoleHoldsNothingUp) {
  check_unread_console_holds_nothing_up(false);
}

// The same for another user than the terminal's or the pipe's owner, who can't open them again
// through /proc: the console they share with the caller is still never waited for.
TEST_F(Output, UnreadConsoleOfAnotherUserHoldsNothingUp) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root, to run the program as user 65534 on a terminal and pipes of root";
  open_to_everyone();
  check_unread_console_holds_nothing_up(true);
}

// Another user's terminal and pipe, which can't be opened again through /proc, shared with a writer
// that runs beside the program while nobody reads for a while: the writer never sees an error that
// the program caused (a shared description made non-blocking fails its writes with EAGAIN),
// and the player still never waits. A SIGKILL leaves the terminal's flags as they were.
TEST_F(Output, ASharedConsoleOfAnotherUserIsNeverChanged) {
#ifdef TRACKFEED_EMULATOR
  GTEST_SKIP() << "the shell would run under the emulator";
#endif
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root, to run the program as user 65534 on a terminal and pipes of root";
  open_to_everyone();
  std::string track = noise(671 * 300);
  write_file(at("a.mp3"), track);
  // Pipes, a terminal, and a terminal that is the controlling one (opened again through /dev/tty).
  for (int kind : {0, 1, 2}) {
    SCOPED_TRACE(kind);
    forget_last_run();
    run_options options;
    options.as_nobody = true;
    options.terminal_columns = kind == 0 ? 0 : 100;
    options.terminal_input = kind == 2;
    options.merged_output = kind == 0;
    // Nobody reads until the track is under way, then the writer and the program both write.
    options.hold_output_until = "never shown";
    options.hold_output_path = at("never");
    options.actions = {{at("player.log"), "data ", 100, "", 0, true}};
    options.shell_script =
        "\"$0\" \"$@\" & dd if=/dev/zero bs=512 count=20000 status=none || echo WRITER-FAILED; "
        "wait $!";
    run_result r = play({at("a.mp3")}, {"--rate", "100000"}, options);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_FALSE(r.timed_out);
    EXPECT_TRUE(track == received(1));
    EXPECT_EQ(size_t{512 * 20000}, count_of(r.out, std::string(1, '\0')));
    EXPECT_EQ(std::string::npos, r.out.find("WRITER-FAILED"));
    EXPECT_EQ(std::string::npos, r.out.find("Resource temporarily unavailable"));
    EXPECT_FALSE(r.output_left_nonblocking);
  }
  forget_last_run();
  run_options options;
  options.as_nobody = true;
  options.terminal_columns = 100;
  options.hold_output_until = "never shown";
  options.hold_output_path = at("never");
  options.actions = {{at("player.log"), "data ", 200, "", SIGKILL}};
  run_result r = play({at("a.mp3")}, {}, options);
  EXPECT_EQ(128 + SIGKILL, r.status);
  EXPECT_FALSE(r.output_left_nonblocking);
}

// A stop on a signal blanks the status line on a pipe as a track's end does.
TEST_F(Output, AStopBlanksTheStatusLineOnAPipeToo) {
  write_file(at("a.mp3"), noise(671 * 1500));
  run_options options;
  options.actions = {{at("player.log"), "data ", 3, "", SIGTERM}};
  run_result r = play({at("a.mp3")}, {"--rate", "40000"}, options);
  EXPECT_EQ(128 + SIGTERM, r.status);
  EXPECT_TRUE(r.out.ends_with("\r" + std::string(STATUS_BLANKS, ' ') + "\r")) << r.out;
}

// Standard output opened read-write on a FIFO (1<>fifo) whose reader comes late: descriptor 1
// is the FIFO's reader meanwhile and stays open, so nothing is lost and no write fails. The
// output is more than the FIFO holds, so the run can't end before the reader has come.
TEST_F(Output, ReadWriteFifoKeepsEveryByteForItsReader) {
  const int tracks = 600;
  std::string track = playlist_of("list.m3u", tracks);
  ASSERT_EQ(0, mkfifo(at("out.fifo").c_str(), 0600));
  std::string got;
  std::thread reader([&] {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Comes once the player has begun the second track: the program is well under way.
    while (count_of(read_file(at("player.log")), "reset") < 2 &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    int fd = open(at("out.fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    pollfd p = {fd, POLLIN, 0};
    char buf[65536];
    for (ssize_t n = 1; n != 0 && std::chrono::steady_clock::now() < deadline;) {
      if (poll(&p, 1, 100) > 0 && (n = read(fd, buf, sizeof buf)) > 0)
        got.append(buf, static_cast<size_t>(n));
    }
    close(fd);
  });
  run_options options;
  options.stdout_path = at("out.fifo");
  options.stdout_read_write = true;
  run_result r = play({at("list.m3u")}, {}, options);
  reader.join();
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.err);
  EXPECT_EQ(static_cast<size_t>(tracks),
            count_of(got, "Playing " + at("t.mp3") + " ...\nNo ID3 tag\n"));
  EXPECT_GT(got.size(), size_t{65536});
  EXPECT_TRUE(track == received(tracks));
}

// Standard output a datagram or seqpacket socket read late: every line, status line and
// blanking comes as a message of its own, in order, none merged with another, and the music is
// whole.
TEST_F(Output, MessageSocketGetsOneMessagePerWrite) {
  const int tracks = 300;
  std::string track = playlist_of("list.m3u", tracks);
  for (int type : {SOCK_DGRAM, SOCK_SEQPACKET}) {
    SCOPED_TRACE(type);
    forget_last_run();
    run_options options;
    options.stdout_socket = type;
    options.hold_output_until = "eof";
    options.hold_output_path = at("player.log");
    run_result r = play({at("list.m3u")}, {}, options);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.err);
    EXPECT_TRUE(track == received(tracks));
    ASSERT_GT(r.out_messages.size(), size_t{2 * tracks});
    for (const std::string& message : r.out_messages) {
      size_t lines = count_of(message, "\n");
      EXPECT_TRUE(lines == 0 || (lines == 1 && message.back() == '\n')) << message;
      EXPECT_LE(count_of(message, "  ["), 1u) << message;
      if (message.find(std::string(STATUS_BLANKS, ' ')) != std::string::npos) {
        EXPECT_EQ("\r" + std::string(STATUS_BLANKS, ' ') + "\r", message);
      }
    }
    EXPECT_EQ(static_cast<size_t>(tracks),
              count_of(r.out, "Playing " + at("t.mp3") + " ...\nNo ID3 tag\n"));
  }
}

// The player hangs up while nobody reads standard output: the loss is told on standard error
// at once, and the run ends as usual once its output is out.
TEST_F(Output, LossIsToldWhileStandardOutputIsUnread) {
  write_file(at("a.mp3"), noise(671 * 1500));
  run_options options;
  options.hold_output_until = "Connection to the player lost";
  run_result r = play({at("a.mp3"), at("a.mp3")}, {"--at", "data:1200=close"}, options);
  EXPECT_EQ(255, r.status);
  EXPECT_FALSE(r.timed_out);
  EXPECT_TRUE(std::regex_search(r.err, std::regex("^Connection to the player lost: ")));
  EXPECT_EQ(1u, count_of(r.out, "Playing "));
}

// On a terminal the status line is drawn no more than 20 times a second, the track's last
// state always, and it follows a window made narrower in the middle of a track; a pipe gets a
// redraw for every packet.
TEST_F(Output, TerminalRedrawsArePacedAndFollowTheWindow) {
  write_file(at("a.mp3"), noise(671 * 450));
  run_options options;
  options.terminal_columns = 100;
  options.resize_columns_to = 50;
  options.resize_when_shown = "\r  [";
  auto start = std::chrono::steady_clock::now();
  run_result r = play({at("a.mp3")}, {"--rate", "150000"}, options);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(0, r.status);
  std::vector<std::string> lines = status_lines(r.out);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_LE(lines.size(), seconds * 20 + 2);
  EXPECT_GT(lines.front().size(), 49u);
  // Once the window is narrower, every redraw fits it, the last and the blanking too.
  auto narrow = std::find_if(lines.begin(), lines.end(),
                             [](const std::string& line) { return line.size() <= 49; });
  ASSERT_NE(lines.end(), narrow);
  for (auto line = narrow; line != lines.end(); ++line)
    EXPECT_LE(line->size(), 49u) << *line;
  EXPECT_EQ(0u, lines.back().rfind("  [#"));
  EXPECT_EQ(std::string::npos, lines.back().find('-')) << "the last state is a full bar";
  EXPECT_TRUE(r.out.ends_with("\r" + std::string(49, ' ') + "\r"));
}

// Output that can't be written is reported once, the music plays on, and the run ends with
// status 1; a reader gone is such a failure too, not the end of the run.
TEST_F(Output, FailedWritesAreReportedAndEndTheRunWithStatus1) {
  write_file(at("a.mp3"), noise(671 * 50));
  run_options options;
  options.stdout_path = "/dev/full";
  run_result r = play({at("a.mp3"), at("a.mp3")}, {}, options);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("Error writing standard output: No space left on device\n", r.err);
  EXPECT_TRUE(noise(671 * 50) == received(2));

  forget_last_run();
  options = {};
  options.stdout_reader_gone = true;
  r = play({at("a.mp3"), at("a.mp3")}, {}, options);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("Error writing standard output: Broken pipe\n", r.err);
  EXPECT_TRUE(noise(671 * 50) == received(2));
}

}  // namespace

namespace {

class OutputWaits : public Output {};

// Standard output a pipe nobody reads, past the console's bound (the player's unknown
// messages each add a line): the data waits, but the player's volume key is answered while
// nothing is read, and once the pipe is read every line comes and the track plays whole.
TEST_F(OutputWaits, AReportIsAnsweredWhileAnUnreadPipeIsPastTheBound) {
  // 11,000 lines of 33 bytes: more than the pipe and the outbox's bound hold, and the answer
  // to the key must come with them all waiting. Standard input plays, which draws no status
  // line: what waits is those lines, whenever the packets go. The loop takes one message and
  // sends one packet a turn, and the player reads data only while its messages can't go, so
  // a track of more packets than messages can't end before the last message is taken.
  std::string track = noise(671 * 12000);
  run_options options;
  options.input = track;
  options.hold_output_until = "volume 0 0";
  options.hold_output_path = at("player.log");
  run_result r =
      play({"-"}, {"--at", "data:5=burst:11000:ff", "--at", "data:5=report:0x01"}, options);
  EXPECT_FALSE(r.timed_out) << "the key waited for the console";
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ((std::vector<std::string>{"volume 10 10", "volume 0 0"}), player_log("volume"));
  EXPECT_EQ(11000u, count_of(r.out, "Unknown command -1 from Orvina!\n"));
  EXPECT_TRUE(track == received(1));
}

}  // namespace

namespace {

class OutputLines : public Output {};

// Whether every message in `messages` is one whole line or one status line (or its blanking).
void expect_one_line_each(const std::vector<std::string>& messages) {
  for (const std::string& message : messages) {
    size_t lines = count_of(message, "\n");
    bool status = lines == 0 && message.back() == '\r';
    EXPECT_TRUE(status || (lines == 1 && message.back() == '\n')) << "[" << message << "]";
  }
}

// Standard output and standard error each a seqpacket socket of its own: every line comes as a
// message of its own on either, the errors' too, and the tag block's last line and the blank
// line after it apart.
TEST_F(OutputLines, EveryLineIsAMessageOfItsOwnOnEitherStream) {
  write_file(at("tagged.mp3"),
             noise(2000) + id3v1_block("Title", "Artist", "Album", "2026", "Comment", 9));
  write_file(at("list.m3u"), "missing-entry.mp3\n");
  run_options options;
  options.stdout_socket = SOCK_SEQPACKET;
  options.stderr_socket = SOCK_SEQPACKET;
  run_result r = play({at("tagged.mp3"), at("missing.mp3"), at("list.m3u")}, {}, options);
  EXPECT_EQ(0, r.status) << r.err;
  expect_one_line_each(r.out_messages);
  expect_one_line_each(r.err_messages);
  auto genre = std::find(r.out_messages.begin(), r.out_messages.end(),
                         "Comment: Comment                         Genre : Metal\n");
  ASSERT_NE(r.out_messages.end(), genre) << r.out;
  ASSERT_NE(r.out_messages.end(), genre + 1);
  EXPECT_EQ("\n", genre[1]);
  EXPECT_EQ(
      (std::vector<std::string>{
          "Error opening file \"" + at("missing.mp3") + "\": No such file or directory\n",
          "Error opening file \"" + at("missing-entry.mp3") + "\": No such file or directory\n"}),
      r.err_messages);

  // No player: the failure to connect is one message too.
  forget_last_run();
  r = run_alone({at("tagged.mp3")}, options);
  EXPECT_EQ(255, r.status);
  ASSERT_FALSE(r.err_messages.empty());
  expect_one_line_each(r.err_messages);
  EXPECT_EQ("Unable to connect to " + address_ + ".\n", r.err_messages.back());
}

// Standard output the master of a pseudo-terminal (a terminal emulator's side): opened again it
// would be a new terminal, so the program writes the description it was given, and everything
// reaches the terminal's side; the master's flags stay as they were.
TEST_F(OutputLines, APtyMasterAsStandardOutputGetsEverything) {
  write_file(at("a.mp3"), noise(671 * 50) + id3v1_block("Title", "", "", "", "", 9));
  run_options options;
  options.stdout_pty_master = true;
  run_result r = play({at("a.mp3"), at("a.mp3")}, {}, options);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_FALSE(r.output_left_nonblocking);
  EXPECT_EQ(0u, r.out.find("trackfeed - V")) << r.out;
  EXPECT_EQ(2u, count_of(r.out, "Playing " + at("a.mp3") + " ...\nTitle  : Title")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("  [" + std::string(40, '#') + "] ")) << r.out;
}

}  // namespace
