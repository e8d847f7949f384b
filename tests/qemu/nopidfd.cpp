// SPDX-FileCopyrightText: 2026 velmord developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Preloaded into the programs that the tests run under qemu-user, never into the daemon's
// package. qemu 7.2 lets waitid(P_PIDFD, ...) through but refuses clone(CLONE_PIDFD), and
// Qt 5's process launcher, having seen the first work, does not fall back when the second
// fails: every child then looks crashed. Failing the probe makes Qt fork the classic way.
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <dlfcn.h>
#include <sys/syscall.h>

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

extern "C" long syscall(long number, ...) noexcept
{
    long a[6];
    va_list args;
    va_start(args, number);
    for (long &arg : a)
        arg = va_arg(args, long);
    va_end(args);
    if (number == SYS_waitid && a[0] == P_PIDFD) {
        errno = EINVAL;
        return -1;
    }
    using Syscall = long (*)(long, ...);
    static const auto next = reinterpret_cast<Syscall>(dlsym(RTLD_NEXT, "syscall"));
    return next(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

// Native children (the shell, the sync client, the bus) must not inherit an arm64 preload.
__attribute__((constructor)) static void leaveChildrenAlone()
{
    unsetenv("LD_PRELOAD");
}
