# SPDX-License-Identifier: GPL-2.0-or-later
# Cross build for Debian's arm64 (64-bit ARM boards) with Debian's cross toolchain and the
# arm64 libraries installed beside the host's: scripts/install-deps --arch arm64.
set(TRACKFEED_DEB_ARCH arm64)
set(TRACKFEED_TRIPLET aarch64-linux-gnu)
set(TRACKFEED_QEMU qemu-aarch64-static)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/cross-debian.cmake)
