#pragma once

#include <QString>

namespace t7::sim {

// A pseudo-terminal pair. The simulator keeps the terminal side open itself, so that a
// program opening and closing it does not hang up the line.
struct Pty
{
    int master = -1;
    int slave = -1;
    QString path;
};

// Opens a raw pseudo-terminal; an empty path and the reason in `error` on failure. A reader
// that goes away no longer ends the process.
Pty openPty(QString& error);
void closePty(Pty& pty);

// Waits up to `milliseconds` until the line has characters to read or, when `wantWrite`,
// room for more; says which.
struct PtyReady
{
    bool readable = false;
    bool writable = false;
};
PtyReady waitPty(const Pty& pty, bool wantWrite, int milliseconds);
// How many characters were read or written; 0 or less when none.
qint64 readPty(const Pty& pty, char* data, qint64 size);
qint64 writePty(const Pty& pty, const char* data, qint64 size);

} // namespace t7::sim
