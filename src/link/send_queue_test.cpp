// SPDX-License-Identifier: GPL-2.0-or-later

#include "link/send_queue.h"

#include <gtest/gtest.h>

namespace {

// The charges measured on Linux 6.1 for packets of the link MTU on each controller's ACL MTU.
TEST(SendQueue, ChargeIsTheKernelsForEachFragment) {
  struct row {
    int acl_mtu, len;
    int64_t charge;
  };
  const row rows[] = {
      {27, 672, 19968},     {27, 1021, 29184},     {27, 4096, 116736},   {27, 16000, 455424},
      {27, 65535, 1864704}, {192, 672, 4608},      {192, 1021, 7168},    {192, 4096, 27648},
      {192, 16000, 107008}, {192, 65535, 437248},  {310, 672, 3328},     {310, 1021, 4608},
      {310, 4096, 17408},   {310, 16000, 66560},   {310, 65535, 270848}, {1021, 672, 1280},
      {1021, 1021, 3072},   {1021, 4096, 9984},    {1021, 16000, 35840}, {1021, 65535, 148736},
      {65535, 2, 768},      {65535, 65535, 132096}};
  for (const row& r : rows)
    EXPECT_EQ(r.charge, packet_charge(r.len, r.acl_mtu)) << r.acl_mtu << " " << r.len;
}

// Asked for one and a half packets; granted what the kernel gives back for a request, the
// longest packet whose one and a half fit, the MTU itself where it does.
TEST(SendQueue, PacketsAreAsLongAsTheGrantedBufferHolds) {
  EXPECT_EQ(1920, send_buffer_for(672, 1021));
  EXPECT_EQ(29952, send_buffer_for(672, 27));
  struct row {
    int mtu, acl_mtu, granted, packet;
  };
  const int largest = 2 * 212992;  // net.core.wmem_max, doubled
  const row rows[] = {
      {672, 1021, 4608, 672},          // the kernel's floor holds more than asked
      {672, 27, 2 * 29952, 672},       // granted in full
      {65535, 65535, largest, 65535},  // taken whole by the controller: 132096 fits
      {65535, 1021, largest, 62973},   // 61 ACL packets of 1021 and one of 696
      {65535, 192, largest, 21300},
      {65535, 27, largest, 4964},
      {1021, 27, 4608, 50},  // two ACL packets of 27
      {672, 27, 1000, 2},    // nothing fits: the shortest packet there is
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.mtu << " on " << r.acl_mtu << " in " << r.granted);
    int packet = packet_size_for(r.mtu, r.acl_mtu, r.granted);
    EXPECT_EQ(r.packet, packet);
    if (packet > 2) {
      EXPECT_LE(packet_charge(packet, r.acl_mtu) * 3 / 2, r.granted / 2 + 1);
    }
    if (packet < r.mtu && packet > 2) {
      EXPECT_GT(packet_charge(packet + 1, r.acl_mtu) * 3 / 2, r.granted / 2);
    }
  }
}

}  // namespace
