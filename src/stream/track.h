// SPDX-License-Identifier: GPL-2.0-or-later

#pragma once

// The state of one track as it streams, and the pieces of its playing that the files of
// src/stream/track_*.cpp and stream_track.cpp share. Internal to src/stream: stream_track.h
// is what the rest of the program sees.

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "console/keys.h"
#include "link/link.h"
#include "stream/sent_ring.h"
#include "stream/stream_track.h"

// What a piece of a track's playing came to: go on, the track is over, the link went, or an
// input being opened has its first bytes.
enum class step { go_on, finished, link_lost, input_ready };

struct conversion;  // track_convert.h

// A wait for the player as a state of the streaming loop's wait (see wait_for_player):
// attempts begin about a second apart and end at the window's end.
struct player_wait {
  const player_target* target;
  int link;             // the descriptor number the new link takes; -1: a new one
  int64_t deadline_ms;  // the window's end
  int64_t next_try_ms;  // while no attempt is under way: when the next begins
  link_attempt attempt;
  wait_failure_fn first_failed;  // told of the first attempt's failure; null: nobody
  bool tried;                    // an attempt has failed already
  bool loss_told;                // a handshake lost has been told
  bool over;
  int result;  // once over: the link, LINK_AWAY (the last failure in `err`), or -1
  int err;
};

// One track as it streams: its link, its input and buffers, and how far it has come.
struct track {
  int link;
  const char* name;
  FILE* input;
  int playlist_fd;  // without an input: a playlist that can stall, awaited (wait_for_playlist)
  bool from_stdin;
  // A pipe, a terminal or a device may keep the loop waiting for bytes: it is read as bytes
  // come, while the loop goes on watching the link. A regular file is read straight into
  // whole packets.
  bool input_can_stall;
  bool input_ended;
  bool opening;      // a named input that can stall is waited on before its first bytes
  int input_errno;   // what ended the input, when it was a read error
  uint8_t* packet;   // the data packet being filled and sent
  uint8_t* message;  // a message coming in: a packet may be waiting half filled meanwhile
  size_t mtu;
  size_t packet_max;       // the longest data packet the link's queue takes whole, <= mtu
  size_t filled;           // MP3 bytes waiting in the packet; more than fit after packet_max fell
  int64_t write_after_ms;  // when the link refused even the shortest packet: wait till then
  int64_t file_size;
  int64_t bytes_sent;
  int64_t start_ms;
  int lost_errno;
  bool loss_reported;    // the wait for the player told of the loss already
  player_wait* waiting;  // not null: no track plays, the loop waits for the player
  // Resuming after the loss of the link (see resume_at). An input that can stall keeps the
  // bytes read last in `ring`; while `replay_next` is below `replay_end`, packets are filled
  // from there instead.
  int64_t audio_start;  // the offset after the ID3v2 tag, -1 while not known
  int64_t resumed_at;   // the player holds every byte before this: where it last went on
  sent_ring ring;
  int64_t replay_next;
  int64_t replay_end;
  int64_t discard_until;  // input bytes before this offset are read and not sent (see resume_at)
  // Draining (see finish_stream): the input done, the link is given the time to deliver
  // what it holds.
  bool draining;
  long drain_held;         // what the send buffer held as the drain began
  int64_t drain_quiet_ms;  // once the buffer is empty: when the controller's part is taken as sent
  // Seeking (see take_moving_key): the playing time at a moment, kept from the track's start
  // and each seek.
  int64_t position_ms;
  int64_t position_at_ms;
  // The status line's rate counts the bytes sent since the track, or its last seek, began.
  int64_t rate_from_byte;
  int64_t rate_from_ms;
  bool went_on;          // the track began where the last run stopped (-c), and no seek came since
  int64_t paused_at_ms;  // while playback.paused: when the pause began, or the track did
  // A file of another format, converted to MP3 as it streams (track_convert.h); null else.
  conversion* converted;
  // While the loop waits for the input's bytes, it has to give some by then, or it is taken
  // as ended, ETIMEDOUT; 0: no limit.
  int64_t input_deadline_ms;
};

// What the driver does when the link is lost while waiting is on; null: nothing.
extern relink_fn relink_handler;

// The streaming loop (track_loop.cpp).

/// Keeps errno as the track's loss of the link; returns step::link_lost.
step lose_link(track& t);

/// Draws the status line of a named file, at most as often as a person can see unless
/// `latest`; nothing for standard input. Never fails: output errors are ignored.
void redraw_status(const track& t, bool latest = false);

/// Acts on a key as on a player's report with the flags it stands for; moves, quits, pauses
/// or shows the help. Returns as pump does.
step take_key(track& t, key k);

/// Sends packets and takes messages, keys, signals and input until the input ends (finished),
/// the player or the person skips or quits (finished), the link goes (link_lost) or, while
/// opening, the input has its first bytes (input_ready). Ends the process if the wait fails.
step pump(track& t);

// Resuming on a link that came back (track_resume.cpp).

/// Sends the reset and volume commands that start a track; link_lost when the link failed.
step send_start_commands(track& t);

/// Starts the track again at byte `offset` on the link as it is now; link_lost when the
/// link failed, and the input reports its error as it ends when it can't be positioned.
step resume_at(track& t, int64_t offset);

/// Where the audio of the track's regular file starts, after an ID3v2 tag; read once, then
/// kept. 0 when the file has no tag or can't be read.
int64_t known_audio_start(track& t);

/// The byte to go on from after a loss of the link: the start of the frame that holds the
/// first byte the player may not have received; 0 before the input has begun.
int64_t resume_offset_after_loss(track& t);

/// Waits for the player after a loss, with waiting on, and resumes the track: go_on once it
/// goes on, finished when the person quit meanwhile, link_lost when it could not.
step relink(track& t);

/// pump, going on after every loss of the link that relink mends; returns as pump does.
step pump_relinking(track& t);

/// Opens the ring that keeps an input that can stall for a resume; false (errno set) when
/// memory ran out.
bool open_ring(track& t);

// Pausing (track_pause.cpp).

/// The time on the track's clock: now, or while paused the moment the pause began. Never fails.
int64_t track_now_ms(const track& t);

/// Pauses the track or plays it on; playing on leaves the pause out of its clock. Never fails.
void set_paused(track& t, bool paused);

/// Leaves the wait for a lost player, from `lost_ms` to `back_ms`, out of the track's clock,
/// `was_paused` telling whether it was paused when lost: a pause or a play asked for during the
/// wait begins at `back_ms`. Never fails.
void leave_out_wait(track& t, bool was_paused, int64_t lost_ms, int64_t back_ms);

// The end of the last track, which the link may hold still (track_tail.cpp).

/// Keeps the end of `t`, a track that sent its whole input, for a loss before the link has
/// delivered it (taking its ring); the tail kept before goes. Never fails: without memory no
/// tail is kept.
void keep_tail(track& t);

/// Lets the kept tail go: a track skipped or quit needs none.
void forget_tail();

/// Where the kept tail must go on from when the link was lost after the bytes `t` sent, which
/// came after it: the frame that holds the first byte the player may not have had; -1 when
/// the player had it all, it can't be sent again, or `t` is the tail itself. Read before the
/// wait.
int64_t tail_resume_point(const track& t);

/// Sends the kept tail again from byte `from` on the link that came back, as a track, losses
/// meanwhile waited for. finished once sent (or the person quit or skipped), link_lost when
/// the link went for good (reported).
step resend_tail(int link, int64_t from);

/// Whether a draining track's link has delivered what it holds, or has had all the time it
/// gets. Never fails: a link that can't tell counts as delivered.
bool link_drained(track& t);

/// How long a draining loop may wait before it looks at the link again.
int drain_wait_ms();

// Waiting for the player in the loop's wait (track_wait.cpp).

/// The socket of the wait's attempt under way, if any, for the loop's wait to watch in
/// `*slot`; returns how long the wait may last before the wait's time comes.
int watch_for_player(const player_wait& w, pollfd* slot, int64_t now);

/// Carries the wait on with what the loop's wait found on the attempt's socket (`revents`, 0
/// for none): the attempt's progress, its end, the next one. finished once the wait is over
/// (w.result), go_on meanwhile.
step carry_on_wait(track& t, short revents);

/// A key typed while waiting: q ends the run, a volume key sets the volume the resume sends,
/// the space bar pauses or plays on from the resume, h and ? print the keys; a skip or a move
/// has no track while nothing plays.
step take_wait_key(key k);

// Moving within the track and going on from a byte (track_moves.cpp).

/// Takes the playing time to be `ms` (0 below it) from now on, at the byte sent last, where
/// the status line's rate begins to count. Never fails.
void set_position(track& t, int64_t ms);

/// The time the player has played of the track, as far as the loop knows: the position at
/// its start or last seek and the time since, a pause left out. Never fails.
int64_t playing_ms(const track& t);

/// Seeks `delta_ms` from where the track is, as the seek keys do: finished past its end.
step seek_by(track& t, int64_t delta_ms);

/// Seeks to `ms` into the track, counted from its first frame: finished past its end.
step seek_to(track& t, int64_t ms);

/// Acts on a key that moves: back, forward or the previous track. finished when the track
/// ends for it, link_lost when the link failed on the restart; refusals are told, go_on.
step take_moving_key(track& t, key k);

/// Has a regular file go on at byte `offset`, told with its time; nothing for an offset out
/// of the file, an input that can stall, or one that can't be positioned.
void go_on_from(track& t, int64_t offset);

// The track on the session bus (track_bus.cpp): nothing when the player is not on the bus.

/// Shows the track, as it begins, on the bus: its tag, time and file.
void show_track_on_bus(track& t);

/// The track has ended: the bus reads no more of it.
void forget_track_on_bus();

/// Tells the bus the track's status, the volume and whether it can be moved in.
void tell_bus(const track& t);

/// Tells the bus that the run waits for a lost player: Stopped.
void tell_bus_waiting();

/// Tells the bus that the track moved (Seeked).
void tell_bus_seeked(const track& t);

/// Whether calls taken from the bus, or messages read from it, wait to be taken.
bool bus_calls_waiting();

/// Takes the calls from the bus, those waiting first: the same path as a key's. Returns as
/// pump does; the calls after one that ends the track wait for the next.
step take_bus(track& t);
