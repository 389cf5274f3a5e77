// SPDX-License-Identifier: GPL-2.0-or-later

#include "link/player_proto.h"

#include <cstring>

void encode_reset_command(uint8_t (&msg)[RESET_COMMAND_SIZE], int mode) {
  msg[0] = MSG_RESET;
  msg[1] = static_cast<uint8_t>(mode);
}

void encode_volume_command(uint8_t (&msg)[VOLUME_COMMAND_SIZE], int attenuation_left,
                           int attenuation_right) {
  msg[0] = MSG_VOLUME;
  msg[1] = static_cast<uint8_t>(attenuation_left);
  msg[2] = static_cast<uint8_t>(attenuation_right);
}

bool parse_firmware_reply(const uint8_t* reply, size_t len, char (&id)[FIRMWARE_REPLY_MAX]) {
  id[0] = '\0';
  if (len == 0 || reply[0] != MSG_FIRMWARE)
    return false;
  if (len > FIRMWARE_REPLY_MAX)
    len = FIRMWARE_REPLY_MAX;
  // The ID ends at its first zero byte or with the reply, whichever comes first.
  size_t id_len = strnlen(reinterpret_cast<const char*>(reply + 1), len - 1);
  memcpy(id, reply + 1, id_len);
  id[id_len] = '\0';
  return true;
}
