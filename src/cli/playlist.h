#pragma once

#include <string>
#include <string_view>

/// Plays every line of the playlist `name` as a track over `link`, each resolved against the
/// playlist's directory. A playlist that can't be opened is reported and skipped. Returns 0,
/// or -1 when the link was lost (already reported).
int play_playlist(int link, const char* name);

/// Returns the path a playlist line names: the line without its trailing white space, joined
/// to the directory part of `playlist_name` unless it is an absolute path.
std::string playlist_entry_path(std::string_view playlist_name, std::string_view line);
