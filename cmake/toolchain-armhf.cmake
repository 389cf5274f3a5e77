# SPDX-License-Identifier: GPL-2.0-or-later
# Cross build for Debian's armhf (32-bit ARMv7 boards with hardware floating point) with
# Debian's cross toolchain and the armhf libraries installed beside the host's:
# scripts/install-deps --arch armhf.
set(TRACKFEED_DEB_ARCH armhf)
set(TRACKFEED_TRIPLET arm-linux-gnueabihf)
set(TRACKFEED_QEMU qemu-arm-static)
set(CMAKE_SYSTEM_PROCESSOR arm)
include(${CMAKE_CURRENT_LIST_DIR}/cross-debian.cmake)
