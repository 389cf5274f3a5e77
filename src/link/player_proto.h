// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// The messages exchanged with the player. Every message is one L2CAP packet whose first
// byte is its type; the other fields are single unsigned bytes.

#include <cstddef>
#include <cstdint>

constexpr uint16_t PLAYER_PSM = 11;

// Message types.
constexpr uint8_t MSG_DATA = 0x00;      ///< host to player: type byte, then MP3 bytes
constexpr uint8_t MSG_RESET = 0x01;     ///< host to player: type byte, reset mode
constexpr uint8_t MSG_VOLUME = 0x02;    ///< host to player: type byte, left and right attenuation
constexpr uint8_t MSG_FIRMWARE = 0x03;  ///< request: type byte alone; reply: type byte, device ID
constexpr uint8_t MSG_REPORT = 0x04;    ///< player to host: type byte, flags byte

// Bits of a status report's flags byte.
constexpr uint8_t REPORT_VOLUME_UP = 0x01;
constexpr uint8_t REPORT_SKIP = 0x02;
constexpr uint8_t REPORT_VOLUME_DOWN = 0x04;
constexpr uint8_t REPORT_BATTERY_LOW = 0x08;

constexpr size_t RESET_COMMAND_SIZE = 2;
constexpr size_t VOLUME_COMMAND_SIZE = 3;
constexpr size_t FIRMWARE_REPLY_MAX = 128;

/// A data packet needs its type byte and at least one MP3 byte.
constexpr int MIN_LINK_MTU = 2;
/// The MTU is a 16-bit field of the L2CAP options.
constexpr int MAX_LINK_MTU = 65535;

/// Fills `msg` with the reset command for `mode` (its low 8 bits).
void encode_reset_command(uint8_t (&msg)[RESET_COMMAND_SIZE], int mode);

/// Fills `msg` with the volume command for the two attenuations (their low 8 bits).
void encode_volume_command(uint8_t (&msg)[VOLUME_COMMAND_SIZE], int attenuation_left,
                           int attenuation_right);

/// Extracts the device ID of a firmware reply of `len` bytes into `id` (always
/// NUL-terminated). Returns false when the reply is empty or not of type MSG_FIRMWARE.
bool parse_firmware_reply(const uint8_t* reply, size_t len, char (&id)[FIRMWARE_REPLY_MAX]);
