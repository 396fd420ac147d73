#pragma once

// Runs a program with its standard error on a terminal (a pseudo-terminal this test reads), as a
// user at a terminal would run it; standard output stays a pipe.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

namespace terminal {

struct Run {
    int exitCode = -1;
    QByteArray out;        // standard output
    QByteArray terminal;   // what reached the terminal
};

inline Run run(const QString& program, const QStringList& args, int timeoutMs = 120000)
{
    Run result;
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        return result;
    QProcess p;
    p.setChildProcessModifier([slave] { ::dup2(slave, STDERR_FILENO); });
    p.start(program, args);
    ::close(slave);
    // Read as it comes, so that a long run never fills the terminal's buffer.
    auto drain = [&] {
        char buffer[4096];
        pollfd fd{master, POLLIN, 0};
        while (::poll(&fd, 1, 0) > 0 && (fd.revents & POLLIN)) {
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            result.terminal.append(buffer, n);
        }
    };
    while (!p.waitForFinished(20)) {
        drain();
        if (p.state() == QProcess::NotRunning || (timeoutMs -= 20) <= 0)
            break;
    }
    drain();
    ::close(master);
    result.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    result.out = p.readAllStandardOutput();
    return result;
}

} // namespace terminal
