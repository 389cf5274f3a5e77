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
      {"other keys", "x N Q P\r\n\x7f\x03", {}},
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

TEST(Keys, HelpListsEveryKeyOnOneLine) {
  std::string help = key_help_line();
  EXPECT_EQ(1u, std::count(help.begin(), help.end(), '\n'));
  EXPECT_EQ('\n', help.back());
  for (const char* name :
       {"+", "-", "Up", "Down", "n", "Right", "q", "h", "?", ",", "<", ".", ">", "p", "Left"})
    EXPECT_NE(std::string::npos, help.find(name)) << name;
}

}  // namespace
