// SPDX-License-Identifier: GPL-2.0-or-later

#include "sim_session.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <vector>

#include "link/player_proto.h"
#include "sim_clock.h"
#include "sim_log.h"
#include "sim_text.h"
#include "sim_tracks.h"

namespace {

// What the player does next, in order. Sends wait for the link to take them while host
// messages are still read; a pause or a hang holds back reading and every later step.
enum class StepKind { SEND, FLOOD, PAUSE, CLOSE, HANG, AWAY };

struct Step {
  StepKind kind = StepKind::SEND;
  std::vector<uint8_t> bytes;   // SEND: the message
  long long amount = 0;         // PAUSE, AWAY: milliseconds; FLOOD, SEND: sends still to come
  uint32_t random = 0;          // FLOOD: generator state
  uint8_t mask = 0xFF;          // FLOOD: the flag bits that may be set
  bool firmware_reply = false;  // SEND: the reply trigger fires once it is sent
};

struct Session {
  int link = -1;
  SimOptions* options = nullptr;
  std::deque<Step> steps;
  bool step_started = false;  // the head PAUSE or HANG has begun
  int64_t pause_end_us = 0;
  long long resets = 0;         // reset commands so far: the number of the current track
  long long track_packets = 0;  // data packets of the current track
  int64_t data_start_us = -1;   // when the first data packet arrived
  unsigned long long payload_bytes = 0;
  bool battery_low = false;  // ORed into key reports
  // A send failed: the host's messages still queued are read, nothing more is sent.
  bool host_gone = false;
  std::vector<uint8_t> buffer;
  bool done = false;
  int status = 0;
};

void end_session(Session* s, int status) {
  s->done = true;
  s->status = status;
}

void fail_session(Session* s, const char* what) {
  fprintf(stderr, "orvina-sim: %s: %s\n", what, strerror(errno));
  end_session(s, 1);
}

// A linear congruential generator: simple, and the same flags for the same seed everywhere.
uint32_t next_random(uint32_t state) {
  return state * 1103515245u + 12345u;
}

uint8_t flood_flags(uint32_t state) {
  return static_cast<uint8_t>(state >> 16);
}

Step step_for(const Action& action) {
  Step step;
  switch (action.kind) {
    case ActionKind::REPORT:
    case ActionKind::SEND:
      step.kind = StepKind::SEND;
      step.bytes = action.bytes;
      step.amount = action.amount;
      break;
    case ActionKind::PAUSE:
      step.kind = StepKind::PAUSE;
      step.amount = action.amount;
      break;
    case ActionKind::CLOSE:
      step.kind = StepKind::CLOSE;
      break;
    case ActionKind::HANG:
      step.kind = StepKind::HANG;
      break;
    case ActionKind::AWAY:
      step.kind = StepKind::AWAY;
      step.amount = action.amount;
      break;
    case ActionKind::FLOOD:
      step.kind = StepKind::FLOOD;
      step.amount = action.amount;
      step.random = action.seed;
      step.mask = action.mask;
      break;
  }
  return step;
}

void queue_actions(Session* s, const std::vector<Action>& actions) {
  for (const Action& action : actions) {
    Step step = step_for(action);
    if (step.kind != StepKind::FLOOD || step.amount > 0)
      s->steps.push_back(step);
  }
}

// Steps fired by a sent message go ahead of everything queued before they fired.
void queue_actions_first(Session* s, const std::vector<Action>& actions) {
  for (size_t i = actions.size(); i-- > 0;) {
    Step step = step_for(actions[i]);
    if (step.kind != StepKind::FLOOD || step.amount > 0)
      s->steps.push_front(step);
  }
}

void pop_step(Session* s) {
  s->steps.pop_front();
  s->step_started = false;
}

bool head_is(const Session* s, StepKind kind) {
  return !s->steps.empty() && s->steps.front().kind == kind;
}

bool head_sends(const Session* s) {
  return head_is(s, StepKind::SEND) || head_is(s, StepKind::FLOOD);
}

// Runs the steps at the head that need no link: pauses, a hang, a close.
void advance_steps(Session* s, int64_t now) {
  while (!s->steps.empty()) {
    Step& step = s->steps.front();
    if (step.kind == StepKind::PAUSE) {
      if (!s->step_started) {
        log_event("pause %lld", step.amount);
        s->pause_end_us = now + step.amount * 1000;
        s->step_started = true;
      }
      if (now < s->pause_end_us)
        return;
      log_event("resume");
      pop_step(s);
    } else if (step.kind == StepKind::HANG) {
      if (!s->step_started)
        log_event("hang");
      s->step_started = true;
      return;
    } else if (step.kind == StepKind::CLOSE) {
      log_event("close");
      end_session(s, 0);
      return;
    } else if (step.kind == StepKind::AWAY) {
      // What the host sent and the player did not read yet is lost with the link.
      log_event("away %lld", step.amount);
      s->options->away_ms = step.amount;
      end_session(s, 0);
      return;
    } else {
      return;
    }
  }
}

// Whether a message may be read now; otherwise lowers `wake_us` to when that may change.
bool may_read(const Session* s, int64_t now, int64_t* wake_us) {
  if (head_is(s, StepKind::HANG))
    return false;
  if (head_is(s, StepKind::PAUSE)) {
    *wake_us = std::min(*wake_us, s->pause_end_us);
    return false;
  }
  long long rate = s->options->rate;
  if (rate <= 0 || s->data_start_us < 0)
    return true;
  // Read on only once the clock has caught up with the payload already taken.
  unsigned long long bytes = s->payload_bytes;
  int64_t due = s->data_start_us +
                static_cast<int64_t>(bytes / rate * 1000000 + bytes % rate * 1000000 / rate);
  if (now >= due)
    return true;
  *wake_us = std::min(*wake_us, due);
  return false;
}

void message_sent(Session* s, const uint8_t* bytes, size_t len) {
  log_event("sent %s", to_hex(bytes, len).c_str());
  Step& step = s->steps.front();
  if (step.kind == StepKind::FLOOD) {
    step.random = next_random(step.random);
    if (--step.amount > 0)
      return;
  }
  if (step.kind == StepKind::SEND && --step.amount > 0)
    return;  // a burst goes on
  bool firmware_reply = step.firmware_reply;
  pop_step(s);
  if (firmware_reply)
    queue_actions_first(s, take_actions(&s->options->events, TriggerKind::REPLY));
}

// Gives up the head send step once the host is gone. Returns true, as send_head() does.
bool drop_head(Session* s) {
  const Step& step = s->steps.front();
  if (step.kind == StepKind::FLOOD)
    log_event("unsent flood %lld", step.amount);
  else
    log_event("unsent %s", to_hex(step.bytes.data(), step.bytes.size()).c_str());
  pop_step(s);
  return true;
}

// Sends the message of the head step if the link takes it. Returns whether the step is done
// with, sent or dropped.
bool send_head(Session* s) {
  Step& step = s->steps.front();
  if (s->host_gone)
    return drop_head(s);
  uint8_t report[2] = {MSG_REPORT,
                       static_cast<uint8_t>(flood_flags(next_random(step.random)) & step.mask)};
  const uint8_t* bytes = step.kind == StepKind::FLOOD ? report : step.bytes.data();
  size_t len = step.kind == StepKind::FLOOD ? sizeof(report) : step.bytes.size();
  if (send(s->link, bytes, len, MSG_NOSIGNAL | MSG_DONTWAIT) >= 0) {
    message_sent(s, bytes, len);
    return true;
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
    return false;
  if (errno == EMSGSIZE) {
    fprintf(stderr, "orvina-sim: dropped a message of %zu bytes: %s\n", len, strerror(errno));
    pop_step(s);
    return true;
  }
  // The host's last messages may still wait in the socket; reading them ends the session.
  s->host_gone = true;
  return drop_head(s);
}

void on_firmware_request(Session* s) {
  log_event("firmware");
  long long number = ++s->options->firmware_requests;
  queue_actions(s, take_actions(&s->options->events, TriggerKind::FIRMWARE, 0, number));
  // Behind a scripted close or hang the reply is never sent.
  Step reply;
  reply.bytes = s->options->reply;
  reply.firmware_reply = true;
  s->steps.push_back(reply);
}

void on_reset(Session* s, uint8_t mode) {
  log_event("reset %u", mode);
  s->resets++;
  s->track_packets = 0;
  if (start_track(s->resets) < 0)
    return fail_session(s, "can't create track file");
  queue_actions(s, take_actions(&s->options->events, TriggerKind::RESET, 0, s->resets));
}

void on_data(Session* s, const uint8_t* payload, size_t len) {
  log_event("data %zu", len);
  if (s->data_start_us < 0)
    s->data_start_us = monotonic_us();
  s->payload_bytes += len;
  if (write_track(s->resets, payload, len) < 0)
    return fail_session(s, "can't write track file");
  s->track_packets++;
  queue_actions(s,
                take_actions(&s->options->events, TriggerKind::DATA, s->resets, s->track_packets));
}

void on_message(Session* s, const uint8_t* msg, size_t len) {
  if (msg[0] == MSG_FIRMWARE && len == 1)
    on_firmware_request(s);
  else if (msg[0] == MSG_RESET && len == RESET_COMMAND_SIZE)
    on_reset(s, msg[1]);
  else if (msg[0] == MSG_VOLUME && len == VOLUME_COMMAND_SIZE)
    log_event("volume %u %u", msg[1], msg[2]);
  else if (msg[0] == MSG_DATA)
    on_data(s, msg + 1, len - 1);
  else
    log_event("msg %s", to_hex(msg, len).c_str());
}

void receive_message(Session* s) {
  // A message longer than the buffer is cut to it, as on a link with that incoming MTU.
  ssize_t len = recv(s->link, s->buffer.data(), s->buffer.size(), MSG_DONTWAIT);
  // On L2CAP the link's reset is reported first, as a read of 0, while the host's last packets
  // still wait in the socket: only a second 0 in a row is the end.
  if (len == 0)
    len = recv(s->link, s->buffer.data(), s->buffer.size(), MSG_DONTWAIT);
  if (len > 0)
    return on_message(s, s->buffer.data(), static_cast<size_t>(len));
  if (len == 0) {
    log_event("eof");
    return end_session(s, 0);
  }
  if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    log_event("eof %s", strerror(errno));
    end_session(s, 0);
  }
}

void queue_key_report(Session* s, uint8_t flags, const char* what) {
  if (s->battery_low)
    flags |= REPORT_BATTERY_LOW;
  Step step;
  step.bytes = {MSG_REPORT, flags};
  s->steps.push_back(step);
  fprintf(stderr, "orvina-sim: %s (report 0x%02x)\n", what, flags);
}

void on_key(Session* s, char key) {
  switch (key) {
    case '+':
      return queue_key_report(s, REPORT_VOLUME_UP, "volume up");
    case '-':
      return queue_key_report(s, REPORT_VOLUME_DOWN, "volume down");
    case 'n':
      return queue_key_report(s, REPORT_SKIP, "skip");
    case 'b':
      s->battery_low = !s->battery_low;
      return queue_key_report(s, 0, s->battery_low ? "battery low" : "battery fine");
    case 'q': {
      Step close_step;
      close_step.kind = StepKind::CLOSE;
      s->steps.push_back(close_step);
      return;
    }
    default:
      return;
  }
}

// Returns false once standard input has nothing more to give.
bool read_keys(Session* s) {
  char keys[16];
  ssize_t len = read(STDIN_FILENO, keys, sizeof(keys));
  if (len < 0 && (errno == EAGAIN || errno == EINTR))
    return true;
  for (ssize_t i = 0; i < len; i++)
    on_key(s, keys[i]);
  return len > 0;
}

// Closes the link so that the host still reads what was sent to it. Unread host messages would
// make the host's next read fail with ECONNRESET first, so the host is stopped from sending and
// they are thrown away.
void close_link(Session* s) {
  shutdown(s->link, SHUT_RD);
  while (recv(s->link, s->buffer.data(), s->buffer.size(), MSG_DONTWAIT) > 0) {
  }
  close(s->link);
}

}  // namespace

int serve_link(int link, SimOptions* options, int64_t deadline_us, bool keys) {
  Session s;
  s.link = link;
  s.options = options;
  s.buffer.resize(static_cast<size_t>(options->imtu));
  s.resets = options->resets;
  while (!s.done) {
    int64_t now = monotonic_us();
    if (now >= deadline_us) {
      end_session(&s, EXIT_TIME_LIMIT);
      break;
    }
    advance_steps(&s, now);
    if (s.done)
      break;
    int64_t wake_us = deadline_us;
    bool reading = may_read(&s, now, &wake_us);
    bool writing = head_sends(&s);
    short events = (reading ? POLLIN : 0) | (writing ? POLLOUT : 0);
    struct pollfd fds[2] = {{events ? link : -1, events, 0}, {keys ? STDIN_FILENO : -1, POLLIN, 0}};
    if (poll(fds, 2, poll_wait_ms(now, wake_us)) < 0) {
      if (errno != EINTR)
        fail_session(&s, "poll");
      continue;
    }
    // After a send, go round again: it may have queued steps that come before reading.
    if (writing && fds[0].revents && send_head(&s))
      continue;
    if (reading && fds[0].revents)
      receive_message(&s);
    if (fds[1].revents && !s.done)
      keys = read_keys(&s);
  }
  close_link(&s);
  options->resets = s.resets;
  if (finish_track() < 0 && s.status == 0) {
    fprintf(stderr, "orvina-sim: can't write track file: %s\n", strerror(errno));
    s.status = 1;
  }
  return s.status;
}
