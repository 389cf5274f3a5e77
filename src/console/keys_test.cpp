// SPDX-License-Identifier: GPL-2.0-or-later

#include "console/keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Every key that `typed` completes, in order, fed in pieces cut at `cuts` (byte offsets), as
// reads of a terminal may cut them; the decoder lives across the pieces.
std::vector<key> keys_of(const std::string& typed, std::vector<size_t> cuts = {}) {
  key_decoder decoder;
  std::vector<key> keys;
  cuts.push_back(typed.size());
  size_t from = 0;
  for (size_t cut : cuts) {
    for (size_t i = from; i < cut; ++i) {
      key k = decode_key(decoder, static_cast<unsigned char>(typed[i]));
      if (k != key::none)
        keys.push_back(k);
    }
    from = cut;
  }
  return keys;
}

const key UP = key::volume_up;
const key DOWN = key::volume_down;
const key NEXT = key::next;

TEST(Keys, DecodesKeysAndArrowsAndIgnoresTheRest) {
  struct {
    const char* what;
    std::string typed;
    std::vector<key> keys;
  } cases[] = {
      {"plain keys", "+=-_nqh?", {UP, UP, DOWN, DOWN, NEXT, key::quit, key::help, key::help}},
      {"arrows", "\x1b[A\x1b[B\x1b[C", {UP, DOWN, NEXT}},
      {"arrows in application mode", "\x1bOA\x1bOB\x1bOC", {UP, DOWN, NEXT}},
      {"moving keys",
       ",<.>p\x1b[D\x1bOD",
       {key::back, key::back, key::forward, key::forward, key::previous, key::previous,
        key::previous}},
      {"space", " \x1b[A ", {key::pause, UP, key::pause}},
      {"other keys", "xNQP\r\n\t\x7f\x03", {}},
      {"an arrow with a modifier", "\x1b[1;5A\x1b[1;2C", {}},
      {"a function key", "\x1b[15~n", {NEXT}},
      {"Alt and a key", "\x1bn\x1bq+", {UP}},
      {"a broken sequence, then an arrow", "\x1b[\x1b[A", {UP}},
      {"escape twice, then an arrow", "\x1b\x1b[B", {DOWN}},
      {"application mode, then a key that is no arrow", "\x1bOPn", {NEXT}},
      {"a key after a sequence", "\x1b[Aq", {UP, key::quit}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.keys, keys_of(c.typed));
  }
}

// A sequence split across reads decodes as a whole, wherever it is cut.
TEST(Keys, SequencesSplitAcrossReads) {
  const std::string typed = "\x1b[A\x1bOB\x1b[1;5C\x1b[C";
  for (size_t cut = 0; cut <= typed.size(); ++cut) {
    SCOPED_TRACE(cut);
    EXPECT_EQ((std::vector<key>{UP, DOWN, NEXT}), keys_of(typed, {cut}));
  }
  EXPECT_EQ((std::vector<key>{UP, DOWN, NEXT}), keys_of(typed, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

// A lone Escape, or a sequence begun, that no byte follows within ESCAPE_WAIT_MS is dropped:
// the next byte is a key of its own. Within the wait, the sequence goes on.
TEST(Keys, AnUnfinishedSequenceEndsAfterItsWait) {
  struct {
    const char* what;
    std::string first, later;
    int64_t after_ms;
    std::vector<key> keys;
  } cases[] = {
      {"lone Escape, then +", "\x1b", "+", ESCAPE_WAIT_MS, {UP}},
      {"Escape [, then n", "\x1b[", "n", ESCAPE_WAIT_MS + 500, {NEXT}},
      {"Escape, then [A within the wait", "\x1b", "[A", ESCAPE_WAIT_MS - 1, {UP}},
      {"Escape, then + within the wait: Alt-+", "\x1b", "+", ESCAPE_WAIT_MS - 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    typed_keys typed;
    std::vector<key> keys;
    auto take = [&](const std::string& bytes, int64_t now) {
      std::copy(bytes.begin(), bytes.end(), typed.bytes);
      keys_read(typed, bytes.size(), now);
      while (keys_pending(typed)) {
        key k = next_key(typed);
        if (k != key::none)
          keys.push_back(k);
      }
    };
    take(c.first, 1000);
    EXPECT_EQ(ESCAPE_WAIT_MS, escape_wait_ms(typed, 1000));
    expire_escape(typed, 1000 + c.after_ms);
    EXPECT_EQ(c.after_ms >= ESCAPE_WAIT_MS ? -1 : 1, escape_wait_ms(typed, 1000 + c.after_ms));
    take(c.later, 1000 + c.after_ms);
    EXPECT_EQ(c.keys, keys);
  }
}

// Bytes not decoded yet stay for the next taker, in order: a key that ends a track leaves the
// rest of its read to the next track.
TEST(Keys, BytesNotTakenYetWait) {
  typed_keys typed;
  const std::string read = "nn+";
  std::copy(read.begin(), read.end(), typed.bytes);
  keys_read(typed, read.size(), 0);
  EXPECT_EQ(NEXT, next_key(typed));
  EXPECT_TRUE(keys_pending(typed));
  EXPECT_EQ(-1, escape_wait_ms(typed, 0));
  EXPECT_EQ(NEXT, next_key(typed));
  EXPECT_EQ(UP, next_key(typed));
  EXPECT_FALSE(keys_pending(typed));
}

TEST(Keys, HelpListsEveryKeyOnOneLine) {
  std::string help = key_help_line();
  EXPECT_EQ(1u, std::count(help.begin(), help.end(), '\n'));
  EXPECT_EQ('\n', help.back());
  for (const char* name : {"+", "-", "Up", "Down", "n", "Right", "q", "h", "?", ",", "<", ".", ">",
                           "p", "Left", "space pause"})
    EXPECT_NE(std::string::npos, help.find(name)) << name;
}

}  // namespace
