// SPDX-License-Identifier: GPL-2.0-or-later

#include "link/send_queue.h"

namespace {

constexpr int L2CAP_HEADER = 4;
constexpr int64_t SKB_RESERVE = 8;
constexpr int64_t CACHE_LINE = 64;
constexpr int64_t SHARED_INFO = 320;
constexpr int64_t BUFFER_HEAD = 256;

int64_t size_class(int64_t size) {
  int64_t power = 1;
  while (power < size)
    power *= 2;
  return power;
}

int64_t fragment_charge(int64_t bytes) {
  int64_t data = (bytes + SKB_RESERVE + CACHE_LINE - 1) / CACHE_LINE * CACHE_LINE;
  return size_class(data + SHARED_INFO) + BUFFER_HEAD;
}

// V for a packet that costs `charge`: one and a half packets, so that one always fits.
int64_t buffer_for_charge(int64_t charge) {
  return charge + charge / 2;
}

}  // namespace

int64_t packet_charge(int len, int acl_mtu) {
  int64_t rest = len + L2CAP_HEADER;
  int64_t full = rest / acl_mtu;
  int64_t last = rest % acl_mtu;
  return full * fragment_charge(acl_mtu) + (last ? fragment_charge(last) : 0);
}

int send_buffer_for(int mtu, int acl_mtu) {
  return static_cast<int>(buffer_for_charge(packet_charge(mtu, acl_mtu)));
}

int packet_size_for(int mtu, int acl_mtu, int granted) {
  int64_t room = granted / 2;
  // The charge grows with the length: the longest that fits, by halving the range.
  int fits = 2;
  int too_long = mtu + 1;
  while (too_long - fits > 1) {
    int mid = fits + (too_long - fits) / 2;
    if (buffer_for_charge(packet_charge(mid, acl_mtu)) <= room)
      fits = mid;
    else
      too_long = mid;
  }
  return fits;
}
