# SPDX-License-Identifier: GPL-2.0-or-later
# Cross build for Debian's armhf (32-bit ARMv7 boards with hardware floating point) with
# Debian's cross toolchain and the armhf libraries installed beside the host's:
# scripts/install-deps --arch armhf.
set(TRACKFEED_DEB_ARCH armhf)
set(TRACKFEED_TRIPLET arm-linux-gnueabihf)
set(TRACKFEED_QEMU qemu-arm-static)
set(CMAKE_SYSTEM_PROCESSOR arm)
include(${CMAKE_CURRENT_LIST_DIR}/cross-debian.cmake)
# GCC notes on every std::vector insert that GCC 7.1 changed how such arguments are passed on
# ARM: only code built with GCC before 7.1 would care, and nothing here is.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
