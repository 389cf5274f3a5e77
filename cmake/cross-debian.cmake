# SPDX-License-Identifier: GPL-2.0-or-later
# What the cross toolchain files share: Debian's cross compiler for TRACKFEED_TRIPLET, the
# architecture's libraries from Debian's multiarch directories, its programs run by qemu-user
# (TRACKFEED_QEMU), and the Debian package's architecture, TRACKFEED_DEB_ARCH.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${TRACKFEED_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${TRACKFEED_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${TRACKFEED_TRIPLET})

# pkg-config reads the target's .pc files, not the host's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${TRACKFEED_TRIPLET}/pkgconfig:/usr/share/pkgconfig)

# ctest, gtest_discover_tests and the end-to-end tests run the target's programs with this.
# They run on the architecture's own Debian runtime, as on a board: its dynamic loader, C and
# C++ libraries and libbluetooth3 from the multiarch directories. Not on the cross toolchain's
# copies in /usr/${TRACKFEED_TRIPLET} (qemu's -L): its loader then takes the C library of
# another build from the loader cache, and a program that forks hangs or crashes.
set(CMAKE_CROSSCOMPILING_EMULATOR ${TRACKFEED_QEMU}
    CACHE STRING "Command that runs a program of the target architecture")

set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${TRACKFEED_DEB_ARCH})
