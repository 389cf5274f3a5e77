// SPDX-License-Identifier: GPL-2.0-or-later
// Files of other formats, converted to MP3 on the fly by trackfeed-convert. The sources are
// made here, at run time, by ffmpeg from its sine generator; what the player receives is
// decoded again by ffmpeg and measured: its frames, its length, its tone and its level.
// Stand-ins of the converter (shell scripts named by TRACKFEED_CONVERTER, which the tests
// alone set) crash, hang, write nonsense or log how they were started.

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"

#ifdef CONVERTER_BINARY

namespace {

// LAME's delay before the first sample: 576 samples and its decoder's 529.
constexpr int ENCODER_DELAY = 1105;
// The MP3 bytes of a data packet at the simulated player's default MTU.
constexpr size_t PACKET = 671;

// The frames of a converted stream: each must be MPEG-1 Layer III, 192 kbit/s, at 44.1 or
// 48 kHz, one after another from the first byte.
struct mp3_walk {
  size_t frames = 0;
  size_t whole_bytes = 0;  ///< where the walk stopped: the end, or the first byte of no frame
  int rate = 0;
  std::vector<size_t> starts;
};

mp3_walk walk_frames(const std::string& b) {
  mp3_walk w;
  size_t at = 0;
  while (at + 4 <= b.size()) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(b[at + i]); };
    int rate_index = (byte(2) >> 2) & 3;
    if (byte(0) != 0xFF || (byte(1) & 0xFE) != 0xFA || (byte(2) >> 4) != 11 || rate_index > 1)
      break;
    int rate = rate_index == 0 ? 44100 : 48000;
    if (w.rate && rate != w.rate)
      break;
    w.rate = rate;
    w.starts.push_back(at);
    at += 144 * 192000 / rate + ((byte(2) >> 1) & 1);
    ++w.frames;
  }
  w.whole_bytes = at < b.size() ? at : b.size();
  return w;
}

// What a stream of 16-bit PCM sounds like: its length, its tone and its level.
struct measured {
  double seconds = 0;
  double hz = 0;
  double db = -200;
};

measured measure(const std::string& pcm, int rate) {
  measured m;
  size_t n = pcm.size() / 2;
  m.seconds = static_cast<double>(n) / rate;
  auto sample = [&](size_t i) {
    return static_cast<int16_t>(static_cast<unsigned char>(pcm[2 * i]) |
                                static_cast<unsigned char>(pcm[2 * i + 1]) << 8);
  };
  // The middle, away from the encoder's start and end.
  size_t from = n / 4;
  size_t to = n - n / 4;
  size_t crossings = 0;
  size_t first = 0, last = 0;
  double sum = 0;
  for (size_t i = from; i < to; ++i) {
    double v = sample(i) / 32768.0;
    sum += v * v;
    if (i > from && sample(i - 1) < 0 && sample(i) >= 0) {
      if (crossings++ == 0)
        first = i;
      last = i;
    }
  }
  if (crossings > 1)
    m.hz = static_cast<double>(crossings - 1) * rate / static_cast<double>(last - first);
  if (to > from)
    m.db = 10 * std::log10(sum / static_cast<double>(to - from));
  return m;
}

// A source as ffmpeg makes it.
struct source_kind {
  const char* name;  // the file's name, its extension telling the container
  std::vector<std::string> codec;
  int rate;
  int channels;
};

class Convert : public EndToEnd {
 protected:
  // Makes `seconds` of the tone into `name`, with tags.
  std::string make(const source_kind& k, double seconds, std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {"ffmpeg",
                                     "-nostdin",
                                     "-loglevel",
                                     "error",
                                     "-y",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "sine=frequency=440:sample_rate=" + std::to_string(k.rate) +
                                         ":duration=" + std::to_string(seconds)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.insert(argv.end(), {"-ac", std::to_string(k.channels), "-metadata", "title=Gévaudan",
                             "-metadata", "artist=The Sines", "-metadata", "album=Tones",
                             "-metadata", "date=2019", "-metadata", "genre=Test"});
    argv.insert(argv.end(), k.codec.begin(), k.codec.end());
    argv.push_back(at(k.name));
    run_host(argv);
    return at(k.name);
  }

  // The PCM of an MP3, decoded by ffmpeg, mono.
  std::string decode(const std::string& mp3) {
    write_file(at("decoded.mp3"), mp3);
    return decode_file(at("decoded.mp3"));
  }

  // The PCM of a file, decoded by ffmpeg, mono at its own rate.
  std::string decode_file(const std::string& path) {
    return run_host(
        {"ffmpeg", "-nostdin", "-loglevel", "error", "-i", path, "-f", "s16le", "-ac", "1", "-"});
  }

  // A stand-in converter: a shell script.
  std::string stand_in(const std::string& name, const std::string& script) {
    write_file(at(name), "#!/bin/sh\n" + script);
    chmod(at(name).c_str(), 0755);
    return "TRACKFEED_CONVERTER=" + at(name);
  }

  // The converter as built, its arguments logged to starts.log, its PID to pids.log.
  std::string logged() {
    return stand_in("logged.sh", "echo \"$@\" >>'" + at("starts.log") + "'\necho $$ >>'" +
                                     at("pids.log") + "'\nexec '" CONVERTER_BINARY "' \"$@\"\n");
  }

  // The --start of each converter started, as logged.
  std::vector<long> starts() const {
    std::vector<long> ms;
    for (const auto& line : split_lines(read_file(at("starts.log"))))
      ms.push_back(std::stol(line.substr(line.find("--start ") + 8)));
    return ms;
  }

  run_result play_keys(const std::vector<std::string>& args, std::vector<person_action> actions,
                       std::vector<std::string> env = {}) {
    run_options options;
    options.terminal_input = true;
    options.terminal_columns = 100;
    options.actions = std::move(actions);
    options.env = std::move(env);
    return play(args, {"--rate", "400000"}, options);
  }

  person_action typed_after(size_t packets, const std::string& keys) const {
    return {at("player.log"), "data ", packets, keys};
  }
};

// Every format, rate and channel count: the player gets MPEG-1 Layer III from its first byte
// to its last, as long as the source, with its tone and level; the tags are shown.
TEST_F(Convert, EveryFormatPlaysAsMp3WithItsTags) {
  const source_kind kinds[] = {
      {"a.flac", {"-c:a", "flac"}, 44100, 2},
      {"a.ogg", {"-c:a", "libvorbis"}, 22050, 1},
      {"a.opus", {"-c:a", "libopus"}, 48000, 2},
      {"a.m4a", {"-c:a", "aac"}, 96000, 2},
      {"a.m4b", {"-c:a", "aac", "-f", "ipod"}, 8000, 1},
      {"a.wav", {"-c:a", "pcm_s16le"}, 48000, 1},
      {"b.wav", {"-c:a", "pcm_s16le"}, 8000, 2},
  };
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.name);
    forget_last_run();
    std::string path = make(k, 4);
    run_result r = play({path});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.err);
    EXPECT_NE(std::string::npos, r.out.find("Title  : Gévaudan")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("Artist: The Sines")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("Album  : Tones")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("Year  : 2019")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("Genre : Test")) << r.out;
    std::string mp3 = received(1);
    mp3_walk w = walk_frames(mp3);
    ASSERT_GT(w.frames, 0u) << "no MPEG-1 Layer III frame at the first byte";
    EXPECT_EQ(mp3.size(), w.whole_bytes) << "frames to the end";
    EXPECT_EQ(k.rate % 8000 == 0 ? 48000 : 44100, w.rate);
    measured source = measure(decode_file(path), k.rate);
    measured m = measure(decode(mp3), w.rate);
    EXPECT_NEAR(source.seconds, m.seconds - static_cast<double>(ENCODER_DELAY) / w.rate, 0.06);
    EXPECT_NEAR(source.hz, m.hz, source.hz / 100);
    EXPECT_NEAR(source.db, m.db, 1.0);
    EXPECT_NEAR(440, source.hz, 5);
  }
}

// Installed, trackfeed finds the converter in libexec/trackfeed/ beside its own folder, in
// any prefix; without one there, every file streams as it is, as on a system for MP3 alone.
TEST_F(Convert, FindsTheConverterWhereItIsInstalled) {
  std::string flac = read_file(make({"a.flac", {"-c:a", "flac"}, 44100, 1}, 1));
  std::filesystem::create_directories(at("prefix/bin"));
  std::filesystem::create_directories(at("prefix/libexec/trackfeed"));
  std::filesystem::copy_file(TRACKFEED_BINARY, at("prefix/bin/trackfeed"));
  run_options options;
  options.program = at("prefix/bin/trackfeed");
  options.env = {"TRACKFEED_CONVERTER="};  // none: the installed one
  run_result r = play({at("a.flac")}, {}, options);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_TRUE(flac == received(1)) << "no converter: as it is";
  EXPECT_EQ("", r.err);

  forget_last_run();
  std::filesystem::create_symlink(CONVERTER_BINARY,
                                  at("prefix/libexec/trackfeed/trackfeed-convert"));
  r = play({at("a.flac")}, {}, options);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_GT(walk_frames(received(1)).frames, 30u) << "converted";
}

// An MP3 file, and standard input whatever it holds, start no converter: they stream byte
// for byte.
TEST_F(Convert, Mp3AndStandardInputAreNotConverted) {
  std::string mp3 = run_host({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                              "sine=duration=2", "-c:a", "libmp3lame", "-f", "mp3", "-"});
  write_file(at("a.mp3"), mp3);
  std::string flac = read_file(make({"a.flac", {"-c:a", "flac"}, 44100, 1}, 1));
  run_options options;
  options.input = flac;
  options.env = {logged()};
  run_result r = play({at("a.mp3"), "-"}, {}, options);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_TRUE(mp3 == received(1));
  EXPECT_TRUE(flac == received(2));
  EXPECT_EQ("", read_file(at("starts.log")));
}

// A name is a file's name, never a protocol of the decoding library's: "concat:b.flac", named
// from its own folder, is the 2 s file of that name, not the 1 s b.flac it would otherwise
// open.
TEST_F(Convert, ANameIsNeverTakenForAProtocol) {
  make({"concat:b.flac", {"-c:a", "flac"}, 44100, 1}, 2);
  make({"b.flac", {"-c:a", "flac"}, 44100, 1}, 1);
  run_options options;
  options.cwd = at("");
  run_result r = play({"concat:b.flac"}, {}, options);
  EXPECT_EQ(0, r.status) << r.err;
  mp3_walk w = walk_frames(received(1));
  ASSERT_GT(w.frames, 0u) << "converted";
  EXPECT_NEAR(2.0, measure(decode(received(1)), w.rate).seconds, 0.1);
}

// A file with no audio in it streams as it is; a video's sound plays; a damaged file and one
// cut short play what can be decoded, and the run goes on.
TEST_F(Convert, DamagedTruncatedSilentAndVideoFiles) {
  std::string mp3 = run_host({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                              "sine=duration=1", "-c:a", "libmp3lame", "-f", "mp3", "-"});
  write_file(at("next.mp3"), mp3);
  std::string flac = read_file(make({"a.flac", {"-c:a", "flac"}, 44100, 2}, 6));
  std::string damaged = flac;
  std::string junk = noise(20000, 3);
  damaged.replace(damaged.size() / 3, junk.size(), junk);
  write_file(at("damaged.flac"), damaged);
  write_file(at("cut.flac"), flac.substr(0, flac.size() / 2));
  run_host({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
            "testsrc=size=64x48:rate=5:duration=1", "-c:v", "mjpeg", at("still.mkv")});
  run_host({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
            "testsrc=size=64x48:rate=5:duration=3", "-f", "lavfi", "-i",
            "sine=frequency=440:duration=3", "-c:v", "mpeg4", "-c:a", "aac", "-shortest",
            at("film.mp4")});
  struct {
    const char* name;
    double min_s, max_s;  // the sound the player gets; negative: the file as it is
  } cases[] = {{"damaged.flac", 4, 6.1},
               {"cut.flac", 2.5, 3.6},
               {"still.mkv", -1, -1},
               {"film.mp4", 2.9, 3.1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    forget_last_run();
    run_result r = play({at(c.name), at("next.mp3")});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_TRUE(mp3 == received(2)) << "the run goes on";
    if (c.min_s < 0) {
      EXPECT_TRUE(read_file(at(c.name)) == received(1)) << "as it is";
      continue;
    }
    mp3_walk w = walk_frames(received(1));
    EXPECT_EQ(received(1).size(), w.whole_bytes);
    ASSERT_GT(w.frames, 0u);
    double seconds = measure(decode(received(1)), w.rate).seconds;
    EXPECT_GE(seconds, c.min_s);
    EXPECT_LE(seconds, c.max_s);
  }
}

// The seek keys land 10 s away, the converter started again there; the player gets the
// reset, the volume and the new MP3 from a frame. The status bar follows the duration.
TEST_F(Convert, SeekStartsTheConverterAgainTenSecondsAway) {
  std::string path = make({"a.flac", {"-c:a", "flac"}, 44100, 2}, 30);
  struct {
    const char* keys;
    double seconds_in;
    long jump_ms;
  } moves[] = {{".", 5, 10000}, {",", 15, -10000}};
  for (const auto& move : moves) {
    SCOPED_TRACE(move.keys);
    forget_last_run();
    std::filesystem::remove(at("starts.log"));
    size_t packets = static_cast<size_t>(move.seconds_in * 24000 / PACKET);
    run_result r = play_keys({path}, {typed_after(packets, move.keys)}, {logged()});
    EXPECT_EQ(0, r.status) << r.err;
    ASSERT_EQ(2u, player_log("reset").size());
    EXPECT_EQ(2u, player_log("volume").size());
    std::vector<long> s = starts();
    ASSERT_EQ(2u, s.size());
    EXPECT_EQ(0, s[0]);
    // From the time of the byte being sent, 24 bytes a millisecond.
    double from_ms = static_cast<double>(received(1).size()) / 24;
    EXPECT_NEAR(from_ms + static_cast<double>(move.jump_ms), static_cast<double>(s[1]), 30);
    std::string after = received(2);
    mp3_walk w = walk_frames(after);
    EXPECT_EQ(after.size(), w.whole_bytes) << "from a frame";
    double left =
        measure(decode(after), w.rate).seconds - static_cast<double>(ENCODER_DELAY) / w.rate;
    EXPECT_NEAR(30.0 - static_cast<double>(s[1]) / 1000, left, 0.06);
    EXPECT_NE(std::string::npos, r.out.find("  [#")) << "a status line with a bar";
  }
  // p past the first seconds: the track again from its start.
  forget_last_run();
  std::filesystem::remove(at("starts.log"));
  run_result r = play_keys({path}, {typed_after(180, "p")}, {logged()});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ((std::vector<long>{0, 0}), starts());
  std::string again = received(2);
  mp3_walk w = walk_frames(again);
  EXPECT_EQ(again.size(), w.whole_bytes);
  EXPECT_NEAR(30.0,
              measure(decode(again), w.rate).seconds - static_cast<double>(ENCODER_DELAY) / w.rate,
              0.06);
}

// A key typed as a converted track starts acts once it has: the converter (a stand-in that
// waits for the key to be typed before it starts the real one) is started again 10 s on.
TEST_F(Convert, KeyTypedAsTheTrackStartsActsOnIt) {
  std::string path = make({"a.flac", {"-c:a", "flac"}, 44100, 2}, 30);
  write_file(at("wait_for_key.py"),
             "import fcntl, os, struct, termios, time\n"
             "tty = os.open('/dev/tty', os.O_RDONLY | os.O_NOCTTY)\n"
             "for _ in range(2000):\n"
             "    if struct.unpack('i', fcntl.ioctl(tty, termios.FIONREAD, bytes(4)))[0]:\n"
             "        break\n"
             "    time.sleep(0.005)\n");
  std::string env =
      stand_in("waits.sh", "[ -e '" + at("starts.log") + "' ] || python3 '" +
                               at("wait_for_key.py") + "'\necho \"$@\" >>'" + at("starts.log") +
                               "'\nexec '" CONVERTER_BINARY "' \"$@\"\n");
  run_result r = play_keys({path}, {{"", "", 1, "."}}, {env});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ((std::vector<long>{0, 10000}), starts());
}

// With -w a loss mid-track goes on from the ring of the converter's bytes, at a frame: the
// two parts decode whole, what came twice within the bound.
TEST_F(Convert, ResumeAfterALossFromTheRing) {
  std::string path = make({"a.opus", {"-c:a", "libopus"}, 48000, 2}, 8);
  run_options options;
  options.env = {"L2SIM_WMEM_MAX=2048", "L2SIM_ACL_MTU=1021", logged()};
  run_result r = play({"-w10", path}, {"--at", "data:60=away:300"}, options);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(1u, count_of(r.err, "Connection to the player lost: ")) << r.err;
  std::string before = received(1);
  std::string after = received(2);
  EXPECT_EQ(1u, starts().size()) << "the converter goes on";
  mp3_walk w = walk_frames(before);
  // The resume's frame: the one of `before` that `after` begins with.
  size_t resumed = before.size();
  for (size_t start : w.starts)
    if (after.compare(0, std::min(after.size(), before.size() - start), before, start,
                      before.size() - start) == 0) {
      resumed = start;
      break;
    }
  ASSERT_LT(resumed, before.size()) << "after the loss, no frame of what came before";
  const size_t bound = 4608 + 8 * 1021 + 2881;
  EXPECT_LE(before.size() - resumed, bound) << "bytes sent twice";
  std::string whole = before.substr(0, resumed) + after;
  mp3_walk all = walk_frames(whole);
  EXPECT_EQ(whole.size(), all.whole_bytes);
  measured m = measure(decode(whole), all.rate);
  EXPECT_NEAR(8.0, m.seconds - static_cast<double>(ENCODER_DELAY) / all.rate, 0.06);
}

// -c keeps a converted file's place as a time, and the next run converts from there.
TEST_F(Convert, GoOnKeepsTheTime) {
  std::string path = make({"a.m4b", {"-c:a", "aac", "-f", "ipod"}, 44100, 1}, 20);
  // A small link, as for an MP3's -c: what it holds unreceived at a stop is some 12 KiB.
  std::string state = "XDG_STATE_HOME=" + at("state");
  std::string acl = "L2SIM_DEVINFO_ACL_MTU=1021";
  run_result r = play_keys({"-c", path}, {typed_after(300, "q")}, {state, acl, logged()});
  EXPECT_EQ(0, r.status) << r.err;
  std::string record = read_file(at("state/trackfeed/positions"));
  size_t mark = record.find(" offset=0 time_ms=");
  ASSERT_NE(std::string::npos, mark) << record;
  long ms = std::stol(record.substr(mark + 18));
  // The frame that holds the first byte the player may not have had: within what the link
  // holds and one frame of 26 ms before the bytes it received.
  double received_ms = static_cast<double>(received(1).size()) / 24;
  EXPECT_LE(static_cast<double>(ms), received_ms);
  EXPECT_GE(static_cast<double>(ms), received_ms - 27 - 16384.0 / 24);

  forget_last_run();
  std::filesystem::remove(at("starts.log"));
  run_options options;
  options.env = {state, acl, logged()};
  r = play({"-c", path}, {}, options);
  EXPECT_EQ(0, r.status) << r.err;
  ASSERT_EQ(1u, starts().size());
  EXPECT_EQ(ms, starts()[0]);
  char at_time[64];
  snprintf(at_time, sizeof at_time, "Going on from %ld:%02ld of ", ms / 60000, ms / 1000 % 60);
  EXPECT_NE(std::string::npos, r.out.find(at_time)) << r.out;
  mp3_walk w = walk_frames(received(1));
  double left =
      measure(decode(received(1)), w.rate).seconds - static_cast<double>(ENCODER_DELAY) / w.rate;
  EXPECT_NEAR(20.0 - static_cast<double>(ms) / 1000, left, 0.06);
}

// A converter that crashes, hangs, before its MP3 or in it, or writes nonsense ends its
// track with one line; the run goes on, and no stand-in is left running.
TEST_F(Convert, ConverterThatFailsEndsItsTrackAlone) {
  std::string mp3 = run_host({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                              "sine=duration=1", "-c:a", "libmp3lame", "-f", "mp3", "-"});
  write_file(at("next.mp3"), mp3);
  std::string path = make({"a.flac", {"-c:a", "flac"}, 44100, 1}, 3);
  std::string pid = "echo $$ >'" + at("pid") + "'\n";
  std::string info = "printf 'duration 3000\\ntitle T\\n\\n' >&3\n";
  std::string some_mp3 = "'" CONVERTER_BINARY "' \"$5\" 3>/dev/null | head -c 20000\n";
  struct {
    const char* what;
    std::string script;
    const char* line;
  } cases[] = {
      {"crash", pid + "kill -SEGV $$\n", "the converter ended without a word"},
      {"crash in the MP3", pid + info + some_mp3 + "kill -SEGV $$\n", "the converter ended early"},
      {"hang", pid + "exec sleep 60\n", "the converter gave nothing for 10 s"},
      {"hang in the MP3", pid + info + some_mp3 + "exec sleep 60\n",
       "the converter gave nothing for 10 s"},
      {"nonsense", pid + info + "head -c 50000 /dev/urandom\n", "the converter's output is no MP3"},
      {"nonsense for lines", pid + "printf 'volume 11\\n\\n' >&3\nexec sleep 60\n",
       "the converter's lines make no sense"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    forget_last_run();
    run_options options;
    options.env = {stand_in("stand-in.sh", c.script)};
    options.timeout_s = 40;
    run_result r = play({path, at("next.mp3")}, {}, options);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("Error converting file \"" + path + "\": " + c.line + "\n", r.err);
    EXPECT_TRUE(mp3 == received(2)) << "the run goes on";
    EXPECT_EQ(received(1).size(), walk_frames(received(1)).whole_bytes) << "only MP3 frames";
    pid_t stand_in_pid = std::stoi(read_file(at("pid")));
    EXPECT_NE(0, kill(stand_in_pid, 0)) << "the stand-in is still running";
  }
}

// trackfeed killed mid-track leaves no converter behind: the kernel ends it.
TEST_F(Convert, KilledRunLeavesNoConverter) {
  std::string path = make({"a.flac", {"-c:a", "flac"}, 44100, 2}, 30);
  person_action kill_it = typed_after(40, "");
  kill_it.signal = SIGKILL;
  run_result r = play_keys({path}, {kill_it}, {logged()});
  EXPECT_EQ(128 + SIGKILL, r.status);
  pid_t converter = std::stoi(read_file(at("pids.log")));
  // The converter gets SIGKILL as trackfeed dies: its pidfd is readable once it has ended.
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, converter, 0));
  if (pidfd >= 0) {
    pollfd ended = {pidfd, POLLIN, 0};
    EXPECT_EQ(1, poll(&ended, 1, 10000)) << "the converter outlived trackfeed";
    close(pidfd);
  }
}

// A ten-hour file: its duration known from the start, and the converter goes on from near
// its end at once, its memory as at any start. The WAV is sparse: silence, made in no time.
TEST_F(Convert, TenHourFile) {
  const int64_t rate = 8000;
  const int64_t seconds = 10 * 3600;
  const uint32_t data = static_cast<uint32_t>(seconds * rate * 2);
  std::string header = "RIFF";
  auto le32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i)
      header += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  auto le16 = [&](uint16_t v) {
    header += static_cast<char>(v & 0xFF);
    header += static_cast<char>(v >> 8);
  };
  le32(36 + data);
  header += "WAVEfmt ";
  le32(16);
  le16(1);
  le16(1);
  le32(static_cast<uint32_t>(rate));
  le32(static_cast<uint32_t>(rate * 2));
  le16(2);
  le16(16);
  header += "data";
  le32(data);
  write_file(at("long.wav"), header);
  ASSERT_EQ(0, truncate(at("long.wav").c_str(), static_cast<off_t>(header.size() + data)));
  // The record of a run that stopped 5 s before its end.
  struct stat st;
  stat(at("long.wav").c_str(), &st);
  std::string size = std::to_string(st.st_size);
  std::string mtime = std::to_string(st.st_mtim.tv_sec);
  std::string ns = std::to_string(st.st_mtim.tv_nsec);
  std::filesystem::create_directories(at("state/trackfeed"));
  write_file(at("state/trackfeed/positions"),
             "trackfeed positions 2\nsize=" + size + " mtime=" + mtime + " mtime_ns=" + ns +
                 " entry=0 entry_size=" + size + " entry_mtime=" + mtime + " entry_mtime_ns=" + ns +
                 " offset=0 time_ms=35995000 path=" + at("long.wav") + "\n");
  run_options options;
  options.env = {"XDG_STATE_HOME=" + at("state"), logged()};
  run_result r = play({"-c", at("long.wav")}, {}, options);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("Going on from 599:55 of ")) << r.out;
  mp3_walk w = walk_frames(received(1));
  EXPECT_EQ(received(1).size(), w.whole_bytes);
  EXPECT_NEAR(5.0, static_cast<double>(w.frames) * 1152 / w.rate, 0.1);
  // The bar was nearly full: the duration is the file's.
  EXPECT_NE(std::string::npos, r.out.find(std::string(39, '#') + "-]")) << r.out;
}

}  // namespace

#else

// The cross builds leave the converter out (its libraries are not there for the board).
TEST(Convert, NeedsTheConverter) {
  GTEST_SKIP() << "trackfeed-convert is not built here";
}

#endif
