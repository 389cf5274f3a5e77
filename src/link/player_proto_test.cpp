// SPDX-License-Identifier: GPL-2.0-or-later

#include "link/player_proto.h"

#include <gtest/gtest.h>

#include <string>

// Each command starts with its type byte, and every value is cast to its low 8 bits. So 256 + 7
// encodes as 7, and -1 as 0xFF.
TEST(Commands, EncodeTheirBytes) {
  uint8_t reset[RESET_COMMAND_SIZE];
  encode_reset_command(reset, 0);
  EXPECT_EQ(0x01, reset[0]);
  EXPECT_EQ(0x00, reset[1]);
  encode_reset_command(reset, 1);
  EXPECT_EQ(0x01, reset[1]);

  struct {
    int left, right;
    uint8_t bytes[3];
  } volumes[] = {
      {10, 10, {0x02, 0x0A, 0x0A}},   {0, 0, {0x02, 0x00, 0x00}},
      {100, 100, {0x02, 0x64, 0x64}}, {20, 90, {0x02, 20, 90}},  // left first
      {256 + 7, -1, {0x02, 7, 0xFF}},                            // the low 8 bits
  };
  for (const auto& v : volumes) {
    uint8_t msg[VOLUME_COMMAND_SIZE];
    encode_volume_command(msg, v.left, v.right);
    EXPECT_EQ(0, memcmp(v.bytes, msg, sizeof msg)) << v.left << "/" << v.right;
  }
}

// The third case gives an explicit length so that the NUL and "junk" reach the parser, which ends
// the ID at that NUL. The last case's reply is 201 bytes: only 128 are kept, the type byte and 127
// ID bytes.
TEST(FirmwareReply, YieldsTheDeviceId) {
  struct {
    std::string reply;
    bool ok;
    std::string id;
  } cases[] = {
      {"\x03", true, ""},
      {"\x03ORV 2.1", true, "ORV 2.1"},
      {std::string("\x03"
                   "AB\0junk",
                   8),
       true, "AB"},
      {"\x04ORV", false, ""},
      {"", false, ""},
      {"\x03" + std::string(200, 'x'), true, std::string(127, 'x')},  // 128 bytes are read
  };
  for (const auto& c : cases) {
    // parse_firmware_reply writes the terminating NUL before any check, so `id` is empty after a
    // refusal and can be compared with "".
    char id[FIRMWARE_REPLY_MAX];
    auto bytes = reinterpret_cast<const uint8_t*>(c.reply.data());
    EXPECT_EQ(c.ok, parse_firmware_reply(bytes, c.reply.size(), id)) << c.reply;
    EXPECT_EQ(c.id, id);
  }
}
