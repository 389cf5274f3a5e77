// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// The genre names that the genre byte of an ID3v1 tag indexes.

/// Entries in the genre table; higher genre bytes name no genre.
constexpr unsigned GENRE_COUNT = 148;

/// The name of genre number `genre`, or "Unknown" when the table has no such entry.
const char* genre_name(unsigned genre);
