#pragma once

#include <QByteArray>

namespace t7::test {

// An archive as the device image holds it: n records a minute apart from 1 Jan 2020 12:00,
// T_1 100, 101, … In `size` bytes: the whole image, or just the archive as a dump holds it.
inline QByteArray archiveImage(int n, qsizetype size = 65536)
{
    QByteArray bytes(size < 0 ? 4 + 22 * n : size, '\0');
    bytes[0] = char(n);
    for (int i = 0; i < n; ++i) {
        char* at = bytes.data() + 4 + 22 * i;
        at[2] = char(100 + i); // T_1
        at[15] = char(i);      // minutes
        at[16] = 12;           // hours
        at[17] = 1;            // day
        at[18] = 1;            // month
        at[19] = 20;           // year
    }
    return bytes;
}

} // namespace t7::test
