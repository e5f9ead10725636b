/*
 * Implements the pseudo-terminal calls with POSIX. openPty makes a non-blocking master, opens the
 * terminal side itself and sets it raw at 9600 baud. waitPty, readPty and writePty all work on the
 * master descriptor. closePty resets the struct, so a closed or failed Pty has both descriptors at
 * -1 and an empty path.
 */
#include "tools/sim/pty.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace t7::sim {

Pty openPty(QString& error)
{
    // With SIGPIPE ignored, a write with no reader returns an error instead of ending the process;
    // this setting is process-wide.
    std::signal(SIGPIPE, SIG_IGN);
    Pty pty;
    // Because of O_NONBLOCK, reads and writes return at once when nothing can move, so waitPty is
    // the way to wait.
    pty.master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    // grantpt and unlockpt must both succeed before the name from ptsname can be opened.
    if (pty.master < 0 || grantpt(pty.master) != 0 || unlockpt(pty.master) != 0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        closePty(pty);
        return pty;
    }
    const char* name = ptsname(pty.master);
    // A null name leaves slave at -1, which the check below treats as failure.
    pty.slave = name ? ::open(name, O_RDWR | O_NOCTTY) : -1;
    if (pty.slave < 0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        closePty(pty);
        return pty;
    }
    termios settings{};
    tcgetattr(pty.slave, &settings);
    cfmakeraw(&settings);
    cfsetispeed(&settings, B9600);
    cfsetospeed(&settings, B9600);
    tcsetattr(pty.slave, TCSANOW, &settings);
    // The path is set last, so a non-empty path means both descriptors are open.
    pty.path = QString::fromLocal8Bit(name);
    return pty;
}

void closePty(Pty& pty)
{
    if (pty.slave >= 0)
        ::close(pty.slave);
    if (pty.master >= 0)
        ::close(pty.master);
    pty = Pty{};
}

PtyReady waitPty(const Pty& pty, bool wantWrite, int milliseconds)
{
    pollfd fd{pty.master, short(POLLIN | (wantWrite ? POLLOUT : 0)), 0};
    // A poll error returns both flags false, the same as a timeout.
    if (::poll(&fd, 1, milliseconds) < 0)
        return {};
    return {(fd.revents & POLLIN) != 0, (fd.revents & POLLOUT) != 0};
}

qint64 readPty(const Pty& pty, char* data, qint64 size)
{
    return qint64(::read(pty.master, data, size_t(size)));
}

qint64 writePty(const Pty& pty, const char* data, qint64 size)
{
    return qint64(::write(pty.master, data, size_t(size)));
}

} // namespace t7::sim
