// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

/// Plays the track `name` (a playlist's entry `entry` when `listed`) over `link`, announced
/// already, starting where -c says (go_on_track); then, where a key went back to earlier tracks
/// meanwhile, those and the ones after them again, announced, up to this one. A stop (q, a lost
/// player) is recorded for -c. Returns 0, or -1 when the link was lost (reported).
int play_track(int link, const char* name, bool listed, long entry);

/// The playlist's entry `name`, the `entry`th, is passed over unplayed (-c goes on after it):
/// it joins the tracks played, so that a key can go back to it. Never fails.
void pass_entry(const char* name, long entry);
