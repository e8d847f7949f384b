// SPDX-FileCopyrightText: 2026 velmord developers
// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef CLIENTPROCESS_H
#define CLIENTPROCESS_H

#include <QProcess>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

// A process for the sync client that ends with the daemon. Without it a client outlives a
// daemon that is killed mid-run, holding the password in its arguments with nobody to report to.
// SIGTERM, not SIGKILL: the client keeps its journal and resumes on the next run.
class ClientProcess : public QProcess
{
public:
    ClientProcess()
        : m_parent(::getpid())
    {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
        setChildProcessModifier([parent = m_parent] { endWithParent(parent); });
#endif
    }

protected:
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    void setupChildProcess() override
    {
        endWithParent(m_parent);
    }
#endif

private:
    // Runs in the child between fork and exec, so only async-signal-safe calls.
    static void endWithParent(pid_t parent)
    {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) // the daemon died before the request took hold
            ::_exit(1);
    }

    const pid_t m_parent;
};

#endif // CLIENTPROCESS_H
