// SPDX-License-Identifier: GPL-2.0-or-later
// Moving within a track and between tracks with keys (, < . > p Left), and -c going on where
// the last run stopped. The MP3 files are made here, at run time, by lame (constant bitrate,
// and variable with and without its Xing table of contents), which runs on the host even
// where trackfeed runs under an emulator. A seek restarts the track on the player, so the
// player's log counts the part after it as a track of its own: received(1) ends where the
// key came, received(2) begins where it landed.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "harness.h"

namespace {

// Mono 16-bit sound at 44.1 kHz whose loudness and colour change every second: quiet, a
// tone, loud noise, so that a VBR encoder's frames vary widely in size.
std::string sound(int seconds) {
  std::string pcm;
  unsigned seed = 7;
  for (int i = 0; i < seconds * 44100; ++i) {
    int second = i / 44100;
    seed = seed * 1103515245 + 12345;
    int noise = static_cast<int>((seed >> 16) & 0x7FFF) - 0x4000;
    double tone = std::sin(i * 2 * M_PI * (220 + 40 * second) / 44100);
    int value = second % 3 == 0   ? noise / 64
                : second % 3 == 1 ? static_cast<int>(tone * 12000)
                                  : noise;
    pcm.push_back(static_cast<char>(value & 0xFF));
    pcm.push_back(static_cast<char>((value >> 8) & 0xFF));
  }
  return pcm;
}

// An MPEG 1 Layer III frame header's frame length and playing time (us); 0 when not one.
int frame_length(const std::string& b, size_t at, double* us = nullptr) {
  static const int KBPS[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
  if (at + 4 > b.size())
    return 0;
  auto byte = [&](size_t i) { return static_cast<unsigned char>(b[at + i]); };
  if (byte(0) != 0xFF || (byte(1) & 0xFE) != 0xFA || (byte(2) >> 4) == 0 || (byte(2) >> 4) == 15 ||
      ((byte(2) >> 2) & 3) != 0)
    return 0;
  if (us)
    *us = 1152e6 / 44100;
  return 144 * KBPS[byte(2) >> 4] * 1000 / 44100 + ((byte(2) >> 1) & 1);
}

constexpr double FRAME_MS = 1152e3 / 44100;

// The frames of a file made by lame: each one's offset and start time in ms.
struct frames {
  std::vector<size_t> offsets;
  std::vector<double> ms;

  explicit frames(const std::string& file) : frames(file, 0, 0) {}
  // The frames of `file` that start at `from`, read as the bytes of a stream from `base` on.
  frames(const std::string& file, size_t from, size_t base) { add(file, from, base); }

  // Adds the frames of `file` from `from` on, after those kept, at `base` on in the stream.
  void add(const std::string& file, size_t from, size_t base) {
    double t = ms.empty() ? 0 : ms.back() + FRAME_MS, us = 0;
    for (size_t at = from; int len = frame_length(file, at, &us); at += static_cast<size_t>(len)) {
      offsets.push_back(base + at);
      ms.push_back(t);
      t += us / 1000;
    }
  }
  // The index of the frame that holds byte `at`.
  size_t holding(size_t at) const {
    size_t i = 0;
    while (i + 1 < offsets.size() && offsets[i + 1] <= at)
      ++i;
    return i;
  }
  // The index of the frame that starts at `at`, or -1.
  long starting(size_t at) const {
    for (size_t i = 0; i < offsets.size(); ++i)
      if (offsets[i] == at)
        return static_cast<long>(i);
    return -1;
  }
};

// The MP3 bytes of a data packet at the simulated player's default MTU.
constexpr size_t PACKET = 671;

// Whether `got` is `want`, told by sizes and the first difference rather than in full.
testing::AssertionResult same(const std::string& want, const std::string& got) {
  if (want == got)
    return testing::AssertionSuccess();
  size_t i = 0;
  while (i < want.size() && i < got.size() && want[i] == got[i])
    ++i;
  return testing::AssertionFailure() << "wanted " << want.size() << " bytes, got " << got.size()
                                     << ", first difference at " << i;
}

class Seek : public EndToEnd {
 protected:
  // Encodes `seconds` of sound() into `name` with lame's `flags`.
  std::string encode(const std::string& name, std::vector<std::string> flags, int seconds = 30) {
    if (!std::filesystem::exists(at("sound.raw")))
      write_file(at("sound.raw"), sound(seconds));
    std::vector<std::string> argv = {
        "lame",     "--quiet",         "-r", "-s", "44.1", "--bitwidth", "16",
        "--signed", "--little-endian", "-m", "m"};
    argv.insert(argv.end(), flags.begin(), flags.end());
    argv.insert(argv.end(), {at("sound.raw"), at(name)});
    run_host(argv);
    return read_file(at(name));
  }

  run_result play_keys(const std::vector<std::string>& args, std::vector<person_action> actions,
                       std::vector<std::string> env = {}, std::vector<std::string> sim = {}) {
    run_options options;
    options.terminal_input = true;
    options.terminal_columns = 100;
    options.actions = std::move(actions);
    options.env = std::move(env);
    if (std::find(sim.begin(), sim.end(), "--rate") == sim.end())
      sim.insert(sim.end(), {"--rate", "400000"});
    return play(args, sim, options);
  }

  person_action typed_after(size_t packets, const std::string& keys) const {
    return {at("player.log"), "data ", packets, keys};
  }
};

// A key's jump in the bytes the player got: where the first part ended and the second began,
// the second the file's own bytes from a frame boundary.
void expect_jump(const std::string& file, const std::string& before, const std::string& after,
                 double expected_ms, const frames& f) {
  ASSERT_LE(after.size(), file.size());
  size_t landed = file.size() - after.size();
  EXPECT_TRUE(same(file.substr(landed), after));
  EXPECT_TRUE(same(file.substr(0, before.size()), before));
  long frame = f.starting(landed);
  ASSERT_GE(frame, 0) << "landed at " << landed << ", no frame boundary";
  double from = f.ms[f.holding(before.size())];
  EXPECT_NEAR(f.ms[static_cast<size_t>(frame)] - from, expected_ms, FRAME_MS + 0.5)
      << "from " << before.size() << " to " << landed;
}

void expect_jump(const std::string& file, const std::string& before, const std::string& after,
                 double expected_ms) {
  expect_jump(file, before, after, expected_ms, frames(file));
}

// , and . move 10 s back and forward, landing on a frame, in every kind of MP3 lame makes.
TEST_F(Seek, TenSecondsEitherWayOnAFrame) {
  struct {
    const char* what;
    std::vector<std::string> flags;
  } kinds[] = {
      {"constant bitrate", {"-b", "64"}},
      {"VBR with a Xing table", {"-V", "4"}},
      {"VBR without one", {"-V", "4", "-t"}},
  };
  struct {
    const char* keys;
    double seconds_in;  // when the key is typed, in the file's bytes
    double jump_ms;
  } moves[] = {{".", 5, 10000}, {">", 12, 10000}, {",", 20, -10000}, {"<", 15, -10000}};
  for (const auto& kind : kinds) {
    std::filesystem::remove(at("a.mp3"));
    std::string file = encode("a.mp3", kind.flags);
    for (const auto& move : moves) {
      SCOPED_TRACE(std::string(kind.what) + " " + move.keys);
      forget_last_run();
      size_t packets = static_cast<size_t>(file.size() * move.seconds_in / 30 / PACKET);
      run_result r = play_keys({at("a.mp3")}, {typed_after(packets, move.keys)});
      EXPECT_EQ(0, r.status) << r.err;
      ASSERT_EQ(2u, player_log("reset").size());
      EXPECT_EQ(2u, player_log("volume").size());
      expect_jump(file, received(1), received(2), move.jump_ms);
    }
  }
}

// Two files joined end to end, the first one's ID3v1 tag between them, and a damaged header
// in the second: a seek crosses the breaks either way, counting their bytes as no time, and
// lands 10 s of audio away on a frame; the track then plays on to its real end.
TEST_F(Seek, AcrossBreaksInTheFrames) {
  std::string a = encode("a.mp3", {"-b", "64"});
  std::string b = encode("b.mp3", {"-V", "4", "-t"});
  std::string tag = id3v1_block("First", "", "", "", "", 0);
  frames fa(a), fb(b);
  size_t damaged = static_cast<size_t>(5000 / FRAME_MS);  // 5 s into b
  std::string file = a + tag + b;
  size_t b_start = a.size() + tag.size();
  file[b_start + fb.offsets[damaged]] = 0;
  write_file(at("joined.mp3"), file);
  // The damaged frame is no frame: the walk goes on at the one after it.
  frames f(a, 0, 0);
  f.add(b.substr(0, fb.offsets[damaged]), 0, b_start);
  f.add(b, fb.offsets[damaged + 1], b_start);
  auto into_b = [&](double ms) { return b_start + fb.offsets[static_cast<size_t>(ms / FRAME_MS)]; };
  struct {
    const char* what;
    const char* keys;
    size_t byte;  // about where the key is typed
    double jump_ms;
  } moves[] = {
      {"forward over the tag", ".", fa.offsets[static_cast<size_t>(25000 / FRAME_MS)], 10000},
      {"back over the tag", ",", into_b(3000), -10000},
      {"forward over the damage", ".", into_b(1000), 10000},
      {"back over both", ",", into_b(8000), -10000},
  };
  for (const auto& move : moves) {
    SCOPED_TRACE(move.what);
    forget_last_run();
    run_result r = play_keys({at("joined.mp3")}, {typed_after(move.byte / PACKET, move.keys)});
    EXPECT_EQ(0, r.status) << r.err;
    ASSERT_EQ(2u, player_log("reset").size());
    expect_jump(file, received(1), received(2), move.jump_ms, f);
  }
}

// Back past the start plays the track from its first byte again; forward past the end ends
// it as a skip, and the next track plays.
TEST_F(Seek, ClampedAtTheEnds) {
  std::string file = encode("a.mp3", {"-b", "64"});
  write_file(at("b.mp3"), noise(3000, 4));
  run_result r = play_keys({at("a.mp3"), at("b.mp3")}, {typed_after(20, ",")});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_TRUE(same(file, received(2)));
  EXPECT_TRUE(same(noise(3000, 4), received(3)));

  forget_last_run();
  size_t late = file.size() * 25 / 30 / PACKET;
  r = play_keys({at("a.mp3"), at("b.mp3")}, {typed_after(late, ".")});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_TRUE(same(file.substr(0, received(1).size()), received(1)));
  EXPECT_LT(received(1).size(), file.size());
  EXPECT_TRUE(same(noise(3000, 4), received(2)));
}

// p and Left early in a track go to the track before, across a playlist's start, and then on
// through the tracks again; at the first track they play it from its start.
TEST_F(Seek, PreviousTrack) {
  std::string a = encode("a.mp3", {"-b", "64"}, 3);
  write_file(at("b.mp3"), noise(60000, 4));
  write_file(at("list.m3u"), "b.mp3\n");
  struct {
    const char* keys;
  } cases[] = {{"p"}, {"\x1b[D"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    forget_last_run();
    // Typed once b has begun: the player got its reset.
    run_result r =
        play_keys({at("a.mp3"), at("list.m3u")}, {{at("player.log"), "reset", 2, c.keys}});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_TRUE(same(a, received(1)));
    EXPECT_TRUE(same(a, received(3)));
    EXPECT_TRUE(same(noise(60000, 4), received(4)));
    EXPECT_EQ(2u, count_of(r.out, "Playing " + at("a.mp3"))) << r.out;
    EXPECT_EQ(2u, count_of(r.out, "  Playing " + at("b.mp3"))) << r.out;
  }
  forget_last_run();
  run_result r = play_keys({at("b.mp3")}, {typed_after(4, "p")});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_TRUE(same(noise(60000, 4), received(2)));
  EXPECT_EQ(2u, player_log("reset").size());

  // Later than 3 s into a track, p plays the track itself from its start. The player takes
  // b's 60000 bytes in 6 s; p comes 3.5 s after b began.
  forget_last_run();
  write_file(at("c.mp3"), noise(500, 5));
  person_action late = {at("player.log"), "reset", 2, "p"};
  late.after_ms = 3500;
  r = play_keys({at("c.mp3"), at("b.mp3")}, {late}, {}, {"--rate", "10000"});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(3u, player_log("reset").size());
  EXPECT_LT(received(2).size(), 60000u);
  EXPECT_TRUE(same(noise(60000, 4), received(3)));
}

// The help line lists the new keys.
TEST_F(Seek, HelpListsTheKeys) {
  std::string a = encode("a.mp3", {"-b", "64"}, 3);
  run_result r = play_keys({at("a.mp3")}, {typed_after(3, "h")});
  EXPECT_NE(std::string::npos, r.out.find(", or < back 10 s, . or > forward 10 s")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("p or Left previous track")) << r.out;
}

class GoOn : public Seek {
 protected:
  void SetUp() override {
    Seek::SetUp();
    file_ = encode("a.mp3", {"-V", "4"});
    std::filesystem::create_directory(at("state"));
  }
  // A controller of 8 ACL buffers of 1021 bytes, as common adapters have: what the link may
  // hold unreceived at a stop is then some 12 KiB, well short of the bytes sent by then.
  std::vector<std::string> env() const {
    return {"XDG_STATE_HOME=" + at("state"), "L2SIM_DEVINFO_ACL_MTU=1021"};
  }
  std::string record() const { return at("state/trackfeed/positions"); }

  // The second run goes on at a frame at or before where the first one's bytes ended, and
  // says so; the record then goes, the file played to its end.
  void expect_goes_on(size_t first_got) {
    forget_last_run();
    run_result r = play_keys({"-c", at("a.mp3")}, {}, env());
    EXPECT_EQ(0, r.status) << r.err;
    std::string got = received(1);
    ASSERT_LT(got.size(), file_.size());
    size_t from = file_.size() - got.size();
    EXPECT_TRUE(same(file_.substr(from), got));
    EXPECT_LE(from, first_got);
    EXPECT_GE(frames(file_).starting(from), 0) << from;
    EXPECT_NE(std::string::npos, r.out.find("Going on from ")) << r.out;
    EXPECT_EQ(std::string::npos, read_file(record()).find("a.mp3"));
  }

  std::string file_;
};

TEST_F(GoOn, AfterQSignalOrLostPlayer) {
  struct {
    const char* what;
    person_action stop;
    std::vector<std::string> sim;
  } cases[] = {
      {"q", typed_after(120, "q"), {}},
      {"SIGTERM", {at("player.log"), "data ", 120, "", SIGTERM}, {}},
      {"lost player", {}, {"--at", "data:120=close"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    forget_last_run();
    std::filesystem::remove_all(at("state/trackfeed"));
    std::vector<person_action> actions;
    if (!c.stop.path.empty())
      actions.push_back(c.stop);
    play_keys({"-c", at("a.mp3")}, actions, env(), c.sim);
    size_t first_got = received(1).size();
    ASSERT_LT(first_got, file_.size());
    struct stat st;
    ASSERT_EQ(0, stat(record().c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    ASSERT_EQ(0, stat(at("state/trackfeed").c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777);
    expect_goes_on(first_got);
  }
}

// In a playlist, the entry that was playing and the frame in it.
TEST_F(GoOn, PlaylistEntry) {
  write_file(at("b.mp3"), noise(3000, 4));
  write_file(at("list.m3u"), "b.mp3\na.mp3\n");
  play_keys({"-c", at("list.m3u")}, {typed_after(120, "q")}, env());
  size_t first_got = received(2).size();
  forget_last_run();
  run_result r = play_keys({"-c", at("list.m3u")}, {}, env());
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(1u, player_log("reset").size());
  std::string got = received(1);
  size_t from = file_.size() - got.size();
  EXPECT_TRUE(same(file_.substr(from), got));
  EXPECT_LE(from, first_got);
  EXPECT_GT(from, 0u);
  EXPECT_EQ(std::string::npos, r.out.find("Playing " + at("b.mp3"))) << r.out;
}

// Without -c nothing is read or written; a file changed since starts from its beginning.
TEST_F(GoOn, OnlyWithTheOptionAndTheSameFile) {
  play_keys({at("a.mp3")}, {typed_after(60, "q")}, env());
  EXPECT_FALSE(std::filesystem::exists(at("state/trackfeed")));

  play_keys({"-c", at("a.mp3")}, {typed_after(60, "q")}, env());
  ASSERT_TRUE(std::filesystem::exists(record()));
  write_file(at("a.mp3"), file_ + "x");  // changed: another size and time
  forget_last_run();
  run_result r = play_keys({"-c", at("a.mp3")}, {}, env());
  EXPECT_TRUE(same(file_ + "x", received(1)));
  EXPECT_EQ(std::string::npos, r.out.find("Going on from")) << r.out;
}

// A record that can't be used is told in one line and the run goes on from the start; one
// that can't be written is told at the stop.
TEST_F(GoOn, UnusableRecord) {
  struct {
    const char* what;
    const char* damage;  // how the state folder is spoiled
    std::string warning;
  } cases[] = {
      {"damaged", "garbage", "Ignoring the record of positions"},
      {"foreign", "other program 1\n", "Ignoring the record of positions"},
      {"a directory", "dir", "Can't keep the position in"},
      {"a state folder that is a file", "file", "Can't keep the position in"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    forget_last_run();
    std::filesystem::remove_all(at("state/trackfeed"));
    std::filesystem::create_directories(at("state/trackfeed"));
    std::string damage = c.damage;
    if (damage == "dir")
      std::filesystem::create_directory(record());
    else if (damage == "file") {
      std::filesystem::remove_all(at("state/trackfeed"));
      write_file(at("state/trackfeed"), "");
    } else
      write_file(record(), damage == "garbage" ? std::string("\x01\xff\n1 2 3\n", 8) : damage);
    run_result r = play_keys({"-c", at("a.mp3")}, {typed_after(60, "q")}, env());
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_TRUE(same(file_.substr(0, received(1).size()), received(1)));
    EXPECT_EQ(1u, count_of(r.out, c.warning)) << r.out;
  }
}

// Files modified before 1970 and after 2262 (past 64-bit nanoseconds) are kept in the record
// beside the others, and every one of them goes on.
TEST_F(GoOn, FilesOfAnyTime) {
  struct {
    const char* name;
    int64_t mtime_s;
  } files[] = {{"old.mp3", -315619200}, {"far.mp3", 10413792000}, {"now.mp3", 1700000000}};
  for (const auto& f : files) {
    write_file(at(f.name), file_);
    struct timespec times[2] = {{f.mtime_s, 5}, {f.mtime_s, 5}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, at(f.name).c_str(), times, 0)) << f.name;
    forget_last_run();
    play_keys({"-c", at(f.name)}, {typed_after(120, "q")}, env());
  }
  std::string record_text = read_file(record());
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    forget_last_run();
    run_result r = play_keys({"-c", at(f.name)}, {}, env());
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("Going on from ")) << r.out << record_text;
    EXPECT_EQ(std::string::npos, r.out.find("Ignoring")) << r.out;
    EXPECT_LT(received(1).size(), file_.size());
  }
}

// A stop in a track that p went back to records that track, at its own frame; the next run
// goes on there.
TEST_F(GoOn, StopAfterGoingBack) {
  write_file(at("b.mp3"), noise(60000, 4));
  write_file(at("list.m3u"), "a.mp3\nb.mp3\n");
  size_t a_packets = (file_.size() + PACKET - 1) / PACKET;
  // p once b has begun; q well into a played again (b sends 90 packets at most before p).
  play_keys({"-c", at("list.m3u")},
            {{at("player.log"), "reset", 2, "p"}, typed_after(a_packets + 90 + 120, "q")}, env());
  ASSERT_EQ(3u, player_log("reset").size());
  size_t first_got = received(3).size();
  ASSERT_LT(first_got, file_.size());
  forget_last_run();
  run_result r = play_keys({"-c", at("list.m3u")}, {}, env());
  EXPECT_NE(std::string::npos, r.out.find("Going on from ")) << r.out;
  std::string got = received(1);
  ASSERT_LE(got.size(), file_.size());
  size_t from = file_.size() - got.size();
  EXPECT_GT(from, 0u);
  EXPECT_LE(from, first_got);
  EXPECT_TRUE(same(file_.substr(from), got));
  EXPECT_TRUE(same(noise(60000, 4), received(2)));
}

// Going on inside a playlist, the entries before are the tracks before: p at once plays the
// one before, then the track from its start.
TEST_F(GoOn, PreviousAfterGoingOn) {
  write_file(at("c.mp3"), noise(3000, 5));
  write_file(at("list.m3u"), "c.mp3\na.mp3\n");
  play_keys({"-c", at("list.m3u")}, {typed_after(120, "q")}, env());
  forget_last_run();
  run_result r = play_keys({"-c", at("list.m3u")}, {{at("player.log"), "reset", 1, "p"}}, env());
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("Going on from ")) << r.out;
  ASSERT_EQ(3u, player_log("reset").size()) << r.out;
  EXPECT_TRUE(same(noise(3000, 5), received(2)));
  EXPECT_TRUE(same(file_, received(3)));
  EXPECT_EQ(1u, count_of(r.out, "  Playing " + at("c.mp3"))) << r.out;
}

// The time told on going on in a VBR file without a Xing table is the frames' own.
TEST_F(GoOn, TimeOfAVbrFileWithoutATable) {
  // 8 s of silence first: the bitrate of the first frames is far below the rest's.
  write_file(at("sound.raw"), std::string(8 * 44100 * 2, '\0') + sound(22));
  std::filesystem::remove(at("a.mp3"));
  file_ = encode("a.mp3", {"-V", "4", "-t"});
  play_keys({"-c", at("a.mp3")}, {typed_after(file_.size() * 2 / 3 / PACKET, "q")}, env());
  forget_last_run();
  run_result r = play_keys({"-c", at("a.mp3")}, {}, env());
  size_t from = file_.size() - received(1).size();
  frames f(file_);
  long frame = f.starting(from);
  ASSERT_GE(frame, 0) << from;
  size_t said = r.out.find("Going on from ");
  ASSERT_NE(std::string::npos, said) << r.out;
  int minutes = 0, seconds = 0;
  ASSERT_EQ(2, sscanf(r.out.c_str() + said, "Going on from %d:%d", &minutes, &seconds)) << r.out;
  double want_s = f.ms[static_cast<size_t>(frame)] / 1000;
  EXPECT_NEAR(want_s, minutes * 60 + seconds, 1.0) << r.out;
}

// Going on in a free-format file, whose frames tell no time, says the byte instead.
TEST_F(GoOn, FreeFormatToldByItsByte) {
  std::filesystem::remove(at("a.mp3"));
  file_ = encode("a.mp3", {"--freeformat", "-b", "400"}, 10);
  play_keys({"-c", at("a.mp3")}, {typed_after(120, "q")}, env());
  forget_last_run();
  run_result r = play_keys({"-c", at("a.mp3")}, {}, env());
  size_t from = file_.size() - received(1).size();
  ASSERT_GT(from, 0u);
  EXPECT_NE(std::string::npos,
            r.out.find("Going on from byte " + std::to_string(from) + " of " + at("a.mp3")))
      << r.out;
}

// A FIFO in the record's place is never opened (the run would wait on it), is told as what it
// is, and is replaced by the record at the stop.
TEST_F(GoOn, RecordPathThatIsAFifo) {
  std::filesystem::create_directories(at("state/trackfeed"));
  ASSERT_EQ(0, mkfifo(record().c_str(), 0600));
  run_result r = play_keys({"-c", at("a.mp3")}, {typed_after(120, "q")}, env());
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(1u, count_of(r.out, "it is not a regular file")) << r.out;
  EXPECT_EQ(0u, count_of(r.out, "Can't keep the position")) << r.out;
  EXPECT_TRUE(std::filesystem::is_regular_file(record()));
  expect_goes_on(received(1).size());
}

// A record whose every line is unreadable is renamed aside, the warning saying where, and
// the stop writes a new one.
TEST_F(GoOn, DamagedRecordKeptAside) {
  std::filesystem::create_directories(at("state/trackfeed"));
  write_file(record(), "trackfeed positions 2\nwhat is this\n");
  run_result r = play_keys({"-c", at("a.mp3")}, {typed_after(120, "q")}, env());
  EXPECT_EQ(1u, count_of(r.out, "it is damaged; it is kept as " + record() + ".damaged")) << r.out;
  EXPECT_EQ("trackfeed positions 2\nwhat is this\n", read_file(record() + ".damaged"));
  EXPECT_NE(std::string::npos, read_file(record()).find("a.mp3"));
}

// A stop waits for another run's lock on the record's folder a bounded time, then warns; a
// second signal meanwhile ends the run at once.
TEST_F(GoOn, LockHeldByAnotherRun) {
  std::filesystem::create_directories(at("state/trackfeed"));
  int held = open(at("state/trackfeed").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(0, flock(held, LOCK_EX));
  person_action term = {at("player.log"), "data ", 120, "", SIGTERM};
  run_result r = play_keys({"-c", at("a.mp3")}, {term}, env());
  EXPECT_EQ(128 + SIGTERM, r.status);
  EXPECT_EQ(1u, count_of(r.out, "Can't keep the position in " + record() +
                                    ": another run kept its folder locked for 2 s"))
      << r.out;

  forget_last_run();
  person_action again = {at("player.log"), "data ", 120, "", SIGINT};
  r = play_keys({"-c", at("a.mp3")}, {term, again}, env());
  // Both may wait at once: the lower is taken first.
  EXPECT_TRUE(r.status == 128 + SIGTERM || r.status == 128 + SIGINT) << r.status;
  EXPECT_EQ(0u, count_of(r.out, "Can't keep the position")) << r.out;
  close(held);
  EXPECT_FALSE(std::filesystem::exists(record()));
}

// After a seek the rate on the status line counts the bytes sent since, never those skipped.
TEST_F(Seek, RateAfterASeek) {
  std::string a = encode("a.mp3", {"-b", "320"});
  run_result r = play_keys({at("a.mp3")}, {typed_after(20, "."), typed_after(60, "q")}, {},
                           {"--rate", "16000"});
  EXPECT_EQ(0, r.status) << r.err;
  ASSERT_EQ(2u, player_log("reset").size());
  size_t at_rate = r.out.rfind(" kbit/s");
  ASSERT_NE(std::string::npos, at_rate) << r.out;
  size_t start = r.out.rfind(' ', at_rate - 1) + 1;
  int kbit = std::stoi(r.out.substr(start, at_rate - start));
  // The player takes 128 kbit/s; the seek skipped 3.2 Mbit.
  EXPECT_LT(kbit, 400) << r.out.substr(start, 40);
}

// A free-format file, whose frames have no length in their headers, is said to be
// unseekable, and plays on whole.
TEST_F(Seek, FreeFormatSaysItCantMove) {
  std::string a = encode("a.mp3", {"--freeformat", "-b", "400"}, 10);
  run_result r = play_keys({at("a.mp3")}, {typed_after(10, ".")});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(1u, player_log("reset").size());
  EXPECT_TRUE(same(a, received(1)));
  EXPECT_NE(std::string::npos, r.out.find("Can't move within this file")) << r.out;
}

}  // namespace
