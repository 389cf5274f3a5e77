// SPDX-License-Identifier: GPL-2.0-or-later

#include "link/completion_list.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Shell metacharacters are offered as they are, while anything that would break the line or hide
// on a terminal is refused.
TEST(CompletionList, OffersOnlyNamesThatShowAsTheyStand) {
  const struct {
    const char* name;
    bool offered;
  } cases[] = {
      {"Orvina Kitchen", true},
      {"$(touch pwned) `x` 'q' \"d\" !*", true},  // the completion quotes these
      {"Caf\xc3\xa9 \xf0\x9f\x8e\xb5", true},
      {"", false},
      {"Evil\nDevice 66:77:88:99:AA:BB\tFake", false},  // would be a line of its own
      {"Tab\there", false},
      {"Esc\x1b[2J", false},
      {"C1 \xc2\x9b", false},
      {"exe.\xe2\x80\xaegpj", false},  // U+202E turns the rest around
      {"zero\xe2\x80\x8bwidth", false},
      {"\xe3\x85\xa4", false},  // U+3164, a Hangul filler: a name that looks blank
      {"bad \xff UTF-8", false},
      {"overlong \xc0\xaf", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.offered, offered_in_completion(c.name)) << testing::PrintToString(c.name);
}

// The five devices give five lines: address 02, known to two adapters, is listed once by its
// listed name Kitchen and once by its differing name Orvina; 03's name holds a line end and a tab,
// so its address stands in; 04's tab-bearing name is dropped, leaving only Patio.
TEST(CompletionList, EachAddressOnceByEachOfItsNames) {
  std::vector<known_device> devices = {
      {"00:00:00:00:00:02", "Orvina", "Kitchen", "/org/bluez/hci0", false},
      {"00:00:00:00:00:01", "Den", "Den", "/org/bluez/hci0", true},
      {"00:00:00:00:00:02", "Orvina", "Kitchen", "/org/bluez/hci1", true},
      {"00:00:00:00:00:03", "Evil\n00:00:00:00:00:09\tFake", "Evil\n00:00:00:00:00:09\tFake",
       "/org/bluez/hci0", false},
      {"00:00:00:00:00:04", "Tab\there", "Patio", "/org/bluez/hci0", false},
  };
  char* text = nullptr;
  size_t size = 0;
  // The lines collect in memory; text and size are read only after fclose, which sets them for the
  // last time and leaves the buffer to free.
  FILE* out = open_memstream(&text, &size);
  ASSERT_NE(nullptr, out);
  EXPECT_EQ(5, write_completion_list(out, devices.data(), devices.size()));
  fclose(out);
  EXPECT_EQ(
      "00:00:00:00:00:01\tDen\n"
      "00:00:00:00:00:02\tKitchen\n"
      "00:00:00:00:00:02\tOrvina\n"
      "00:00:00:00:00:03\t00:00:00:00:00:03\n"
      "00:00:00:00:00:04\tPatio\n",
      std::string(text, size));
  free(text);
}

}  // namespace
