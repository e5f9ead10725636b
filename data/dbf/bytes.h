#pragma once

#include "data/dbf/header.h"

#include <QDate>

namespace t7::dbf {

// The date of a header write: year - 1900, month, day.
inline void putDate(char* at, QDate date)
{
    at[0] = char(date.year() - 1900);
    at[1] = char(date.month());
    at[2] = char(date.day());
}

} // namespace t7::dbf
