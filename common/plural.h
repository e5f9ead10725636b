#pragma once

#include <QString>

namespace t7 {

// The form of a Russian noun after the number `n`: "1 изменение", "2 изменения",
// "5 изменений", "21 изменение", "12 изменений".
inline QString pluralRu(qint64 n, const QString& one, const QString& few, const QString& many)
{
    const qint64 last = (n < 0 ? -n : n) % 100;
    if (last >= 11 && last <= 14)
        return many;
    switch (last % 10) {
    case 1:
        return one;
    case 2:
    case 3:
    case 4:
        return few;
    default:
        return many;
    }
}

} // namespace t7
