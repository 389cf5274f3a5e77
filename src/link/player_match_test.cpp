// SPDX-License-Identifier: GPL-2.0-or-later

#include "link/player_match.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Devices are compared by address because choose_player reorders them in place and the address
// tells them apart.
std::vector<std::string> addresses_of(const std::vector<known_device>& devices, size_t count) {
  std::vector<std::string> addresses;
  for (size_t i = 0; i < count; ++i)
    addresses.emplace_back(devices[i].address);
  return addresses;
}

// What bluetoothd might know: names given by the devices, aliases given by the user.
const std::vector<known_device> KNOWN = {
    {"00:00:00:00:00:01", "Orvina", "Kitchen", "/org/bluez/hci0", true},
    {"00:00:00:00:00:01", "Orvina", "Kitchen", "/org/bluez/hci1", false},  // the same device
    {"00:00:00:00:00:02", "Orvina", "Orvina", "/org/bluez/hci0", false},
    {"00:00:00:00:00:03", "Study", "Study", "/org/bluez/hci1", true},
    {"00:00:00:00:00:04", "Study", "Study", "/org/bluez/hci0", true},
    {"00:00:00:00:00:05", "Den", "Den", "/org/bluez/hci0", false},
    {"00:00:00:00:00:06", "Den", "Den", "/org/bluez/hci1", true},
    {"00:00:00:00:00:07", "Speaker", "Patio", "/org/bluez/hci0", false},
    {"00:00:00:00:00:08", "", "00-00-00-00-00-08", "/org/bluez/hci1", false},  // never named
    {"not an address", "Broken", "Broken", "/org/bluez/hci0", true},
    {"00:00:00:00:00:09", "Shelf", "Shelf", "/org/bluez/hci10", true},
};

}  // namespace

// Only hex digits and colons with a colon are taken as a failed address, so "Beef:Cafe" is invalid
// while "Cafe", a "G", dashes or a leading space make a name.
TEST(PlayerText, TellsAddressesFromInvalidAddressesAndNames) {
  struct {
    const char* text;
    player_text kind;
  } cases[] = {
      {"00:1A:7D:DA:71:13", player_text::address},
      {"00:1a:7d:da:71:13", player_text::address},
      {"", player_text::invalid},
      {"00:11:22:33:44", player_text::invalid},
      {"00:11:22:33:44:55:66", player_text::invalid},
      {"Beef:Cafe", player_text::invalid},
      {":", player_text::invalid},
      {"001122334455", player_text::name},  // no colon
      {"Cafe", player_text::name},
      {"Kitchen", player_text::name},
      {"00:11:22:33:44:5G", player_text::name},
      {"00-11-22-33-44-55", player_text::name},
      {" 00:11:22:33:44:55", player_text::name},
      {"-v50", player_text::name},  // an option where the player belongs
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.kind, classify_player_text(c.text)) << '"' << c.text << '"';
}

// Traced: "Orvina" finds 01 through its paired name (rank 1) before 02's unpaired alias (rank 2);
// "Study" on every adapter finds 03 and 04, both paired aliases, so several; "Shelf" on 1 finds
// nothing because "/org/bluez/hci10" isn't "/org/bluez/hci1", and lists hci1's devices: paired 06
// "Den" and 03 "Study", then unpaired 08 (named by its alias, digits first) and 01, unpaired on
// hci1.
TEST(ChoosePlayer, TakesTheAliasElseTheNamePairedFirstOnTheAdapterAsked) {
  struct {
    const char* text;
    int interface_number;
    player_choice choice;
    std::vector<std::string> addresses;  // the chosen one, or those listed
  } cases[] = {
      {"Kitchen", -1, player_choice::found, {"00:00:00:00:00:01"}},  // on two adapters: one
      {"kITCHEN", -1, player_choice::found, {"00:00:00:00:00:01"}},
      {"Kitchen", 1, player_choice::found, {"00:00:00:00:00:01"}},
      {"Orvina", -1, player_choice::found, {"00:00:00:00:00:01"}},  // paired before all else
      {"Orvina", 0, player_choice::found, {"00:00:00:00:00:01"}},
      {"speaker", -1, player_choice::found, {"00:00:00:00:00:07"}},  // the name: no alias
      {"Den", -1, player_choice::found, {"00:00:00:00:00:06"}},      // paired before unpaired
      {"Den", 0, player_choice::found, {"00:00:00:00:00:05"}},       // hci1's not counted
      {"Study", 1, player_choice::found, {"00:00:00:00:00:03"}},
      {"Study", -1, player_choice::several, {"00:00:00:00:00:03", "00:00:00:00:00:04"}},
      {"Shelf",
       1,
       player_choice::none,
       {"00:00:00:00:00:06", "00:00:00:00:00:03", "00:00:00:00:00:08", "00:00:00:00:00:01"}},
      {"Broken",
       -1,
       player_choice::none,
       {"00:00:00:00:00:06", "00:00:00:00:00:01", "00:00:00:00:00:09", "00:00:00:00:00:03",
        "00:00:00:00:00:04", "00:00:00:00:00:08", "00:00:00:00:00:05", "00:00:00:00:00:02",
        "00:00:00:00:00:07"}},
      {"00-00-00-00-00-08", -1, player_choice::found, {"00:00:00:00:00:08"}},
      {"Kitche", -1, player_choice::none, {}},  // listed as for "Broken"
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " on " + std::to_string(c.interface_number));
    std::vector<known_device> devices = KNOWN;
    // 99 shows whether choose_player wrote `listed`.
    size_t listed = 99;
    player_choice choice =
        choose_player(devices.data(), devices.size(), c.text, c.interface_number, &listed);
    EXPECT_EQ(c.choice, choice);
    if (choice == player_choice::found) {
      EXPECT_EQ(0u, listed);
      EXPECT_EQ(c.addresses, addresses_of(devices, 1));
    } else if (!c.addresses.empty()) {
      EXPECT_EQ(c.addresses, addresses_of(devices, listed));
    } else {
      EXPECT_EQ(9u, listed);
    }
  }
}

// A paired device's alias, then its name, then an unpaired one's alias, then its name.
TEST(ChoosePlayer, PairedBeforeAnyUnpairedThenAliasBeforeName) {
  // Every case looks up "orvina": the best of paired alias 0, paired name 1, unpaired alias 2,
  // unpaired name 3 wins; in the fourth, 01's paired hci1 entry gives it rank 0 over 02's 1; in
  // the last, 03 and 02 tie at 1, and all three matches are listed, unpaired 01 included.
  struct {
    std::vector<known_device> devices;
    player_choice choice;
    std::vector<std::string> addresses;  // the chosen one, or those listed
  } cases[] = {
      {{{"00:00:00:00:00:01", "Orvina", "Orvina", "/org/bluez/hci0", false},  // a stranger
        {"00:00:00:00:00:02", "Orvina", "Kitchen", "/org/bluez/hci0", true}},
       player_choice::found,
       {"00:00:00:00:00:02"}},
      {{{"00:00:00:00:00:01", "Orvina", "Orvina", "/org/bluez/hci0", true},
        {"00:00:00:00:00:02", "Orvina", "Kitchen", "/org/bluez/hci0", true}},
       player_choice::found,
       {"00:00:00:00:00:01"}},
      {{{"00:00:00:00:00:01", "Speaker", "Orvina", "/org/bluez/hci0", false},
        {"00:00:00:00:00:02", "Orvina", "Kitchen", "/org/bluez/hci0", false}},
       player_choice::found,
       {"00:00:00:00:00:01"}},
      {{{"00:00:00:00:00:02", "Orvina", "Kitchen", "/org/bluez/hci0", true},
        {"00:00:00:00:00:01", "Orvina", "Orvina", "/org/bluez/hci1", true},
        {"00:00:00:00:00:01", "Orvina", "Orvina", "/org/bluez/hci0", false}},
       player_choice::found,
       {"00:00:00:00:00:01"}},
      {{{"00:00:00:00:00:03", "Orvina", "Den", "/org/bluez/hci0", true},
        {"00:00:00:00:00:01", "Orvina", "Orvina", "/org/bluez/hci0", false},
        {"00:00:00:00:00:02", "Orvina", "Kitchen", "/org/bluez/hci0", true}},
       player_choice::several,
       {"00:00:00:00:00:03", "00:00:00:00:00:02", "00:00:00:00:00:01"}},
  };
  for (auto& c : cases) {
    size_t listed = 99;
    player_choice choice = choose_player(c.devices.data(), c.devices.size(), "orvina", -1, &listed);
    EXPECT_EQ(c.choice, choice);
    EXPECT_EQ(c.addresses, addresses_of(c.devices, choice == player_choice::found ? 1 : listed));
  }
}

// No devices: none, with nothing listed.
TEST(ChoosePlayer, FindsNothingAmongNoDevices) {
  size_t listed = 99;
  EXPECT_EQ(player_choice::none, choose_player(nullptr, 0, "Kitchen", -1, &listed));
  EXPECT_EQ(0u, listed);
}

// 02's unpaired hci1 copy is dropped, so 02 lists as paired; 0a and 0A are one address; 01 has
// neither name nor alias and lists by its address, before "b"; "b" and "B" tie and go by address.
TEST(ListingOrder, PairedFirstThenByNameAndAddressEachAddressOnce) {
  std::vector<known_device> devices = {
      {"00:00:00:00:00:03", "b", "b", "/org/bluez/hci0", false},
      {"00:00:00:00:00:02", "zed", "Zed", "/org/bluez/hci0", true},
      {"00:00:00:00:00:01", "", "", "/org/bluez/hci0", false},  // listed by its address
      {"00:00:00:00:00:04", "B", "B", "/org/bluez/hci0", false},
      {"00:00:00:00:00:05", "alpha", "alpha", "/org/bluez/hci0", true},
      {"00:00:00:00:00:02", "zed", "Zed", "/org/bluez/hci1", false},
      {"00:00:00:00:00:0a", "Alpha", "alpha", "/org/bluez/hci0", true},
      {"00:00:00:00:00:0A", "Alpha", "alpha", "/org/bluez/hci1", true},  // case of the address
  };
  size_t count = put_in_listing_order(devices.data(), devices.size());
  EXPECT_EQ(
      std::vector<std::string>({"00:00:00:00:00:05", "00:00:00:00:00:0a", "00:00:00:00:00:02",
                                "00:00:00:00:00:01", "00:00:00:00:00:03", "00:00:00:00:00:04"}),
      addresses_of(devices, count));
}

// Both fall back to the address when name and alias are empty.
TEST(DeviceNames, ListedByTheAliasCalledByItsOwnName) {
  struct {
    known_device device;
    std::string listed, own;
  } cases[] = {
      {{"00:00:00:00:00:01", "Orvina", "Kitchen", "", false}, "Kitchen", "Orvina"},
      {{"00:00:00:00:00:01", "", "Kitchen", "", false}, "Kitchen", "Kitchen"},
      {{"00:00:00:00:00:01", "Orvina", "", "", false}, "Orvina", "Orvina"},
      {{"00:00:00:00:00:01", "", "", "", false}, "00:00:00:00:00:01", "00:00:00:00:00:01"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.listed, listed_name(c.device));
    EXPECT_EQ(c.own, own_name(c.device));
  }
}
