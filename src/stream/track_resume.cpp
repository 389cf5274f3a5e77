// SPDX-License-Identifier: GPL-2.0-or-later

// Resuming a track on a link that came back after a loss: where to go on from, the commands
// that start it again, and the ring that keeps an input that can stall for it.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "common/clock.h"
#include "common/playback.h"
#include "link/link.h"
#include "stream/mp3_frame.h"
#include "stream/resume_point.h"
#include "stream/sent_ring.h"
#include "stream/status_line.h"
#include "stream/track.h"

// Sends the commands that start a track: the reset (current mode) and the volume (current
// volumes).
step send_start_commands(track& t) {
  if (send_reset_command(t.link, playback.reset_mode) < 0 ||
      send_volume_command(t.link, 100 - playback.volume_left, 100 - playback.volume_right) < 0)
    return lose_link(t);
  return step::go_on;
}

namespace {

// The ring of an input that can stall holds what the link may hold unreceived, the frames
// around its first byte and a packet read but not sent.
size_t ring_capacity(const track& t) {
  return static_cast<size_t>(playback.resend_bound) + 2 * MP3_MAX_FRAME + 4 + t.mtu;
}

// The packets are as long as the link's queue takes, within the buffers of the track.
void size_packets(track& t) {
  size_t mtu = playback.link_mtu >= 2 && static_cast<size_t>(playback.link_mtu) < t.mtu
                   ? static_cast<size_t>(playback.link_mtu)
                   : t.mtu;
  t.packet_max = playback.packet_size >= 2 && static_cast<size_t>(playback.packet_size) < mtu
                     ? static_cast<size_t>(playback.packet_size)
                     : mtu;
}

}  // namespace

// Restarts the track at byte `offset` on the link as it is now: the reset command, the volume
// command, then the data from that byte on. A regular file is positioned there; an input that
// can stall is given again from its ring, which must hold the byte. Before the input is open
// or has its first bytes, only the commands go.
step resume_at(track& t, int64_t offset) {
  size_packets(t);
  t.write_after_ms = 0;
  if ((t.input || t.ring.capacity) && !t.opening) {
    t.filled = 0;
    t.bytes_sent = offset;
    t.resumed_at = offset;
    if (t.input_can_stall) {
      // The link that came back may hold more than the one that went (a larger MTU): the
      // ring grows to match; without the memory it keeps what it has.
      (void)sent_ring_grow(&t.ring, ring_capacity(t));
      t.replay_next = offset;
      t.replay_end = t.ring.end;
      // A resume past what was read (the audio's first frame, after a loss inside a leading
      // tag) reads the bytes up to it and sends none of them, so the count stays the input's.
      t.discard_until = offset;
    } else if (fseeko(t.input, offset, SEEK_SET) == 0) {
      t.input_ended = false;
      t.input_errno = 0;
    } else {
      t.input_ended = true;
      t.input_errno = errno;
    }
  }
  return send_start_commands(t);
}

// Where the audio of a regular file starts, after an ID3v2 tag.
int64_t known_audio_start(track& t) {
  if (t.audio_start < 0) {
    uint8_t head[10];
    ssize_t n = pread(fileno(t.input), head, sizeof head, 0);
    t.audio_start = n > 0 ? id3v2_length(head, static_cast<size_t>(n)) : 0;
  }
  return t.audio_start;
}

// The byte to go on from after a loss: the start of the frame that holds the first byte the
// player may not have received (see resume_point.h). Read before the wait, while the link's
// figures are still those of the link that went.
int64_t resume_offset_after_loss(track& t) {
  if ((!t.input && !t.ring.capacity) || t.opening)
    return 0;
  if (t.input_can_stall) {
    int64_t target = first_unsure_byte(t.bytes_sent, playback.resend_bound, t.audio_start);
    target = std::max({target, t.resumed_at, sent_ring_start(t.ring)});
    return resume_point_in_ring(t.ring, t.audio_start, target, t.input_ended);
  }
  int64_t target = first_unsure_byte(t.bytes_sent, playback.resend_bound, known_audio_start(t));
  target = std::max(target, t.resumed_at);
  return resume_point_in_file(fileno(t.input), t.file_size, t.audio_start, target);
}

// After the loss of the link, with waiting on: the driver waits for the player, and the track
// goes on where the player lost it, the time waited left out of its clock. Returns go_on once
// it goes on, finished when the person ended the run meanwhile, link_lost otherwise.
step relink(track& t) {
  while (relink_handler && playback.wait_s > 0) {
    int64_t offset = resume_offset_after_loss(t);
    int64_t tail_from = tail_resume_point(t);
    if (status_redraw_waiting() && !t.opening && t.input)
      redraw_status(t, true);
    int64_t lost_ms = now_ms();
    bool was_paused = playback.paused;
    tell_bus_waiting();
    relink_result waited = relink_handler(t.link, t.lost_errno);
    leave_out_wait(t, was_paused, lost_ms, now_ms());
    tell_bus(t);
    if (waited == relink_result::quit)
      return step::finished;
    if (waited == relink_result::gave_up) {
      t.loss_reported = true;
      return step::link_lost;
    }
    // The end of the track before, which the link still held, goes first.
    if (tail_from >= 0 && resend_tail(t.link, tail_from) == step::link_lost) {
      t.loss_reported = true;
      return step::link_lost;
    }
    if (playback.quit)
      return step::finished;
    if (resume_at(t, offset) == step::go_on)
      return step::go_on;
  }
  return step::link_lost;
}

// pump, going on after every loss of the link that relink mends.
step pump_relinking(track& t) {
  for (;;) {
    step result = pump(t);
    if (result == step::link_lost)
      result = relink(t);
    if (result != step::go_on)
      return result;
  }
}

bool open_ring(track& t) {
  return sent_ring_open(&t.ring, ring_capacity(t));
}
