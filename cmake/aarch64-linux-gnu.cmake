# SPDX-FileCopyrightText: 2026 velmord developers
# SPDX-License-Identifier: GPL-3.0-or-later
# Cross build for 64-bit ARM with Debian's toolchain (crossbuild-essential-arm64) and the
# arm64 Qt installed beside the native one (multiarch). moc and the D-Bus tools are the
# host's. Programs built here run on this machine through user-mode emulation when
# qemu-user-static is installed; the tests use it to run the suite.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

find_program(VELMORD_QEMU_AARCH64 qemu-aarch64-static)
if(VELMORD_QEMU_AARCH64)
    # The arm64 libraries live in the host's multiarch folders, so / is the target's root.
    set(CMAKE_CROSSCOMPILING_EMULATOR ${VELMORD_QEMU_AARCH64} -L /)
endif()
