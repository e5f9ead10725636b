/*
 * Pins only the C library's numeric formatting to the "C" locale.
 */
#include "common/process_locale.h"

#include <clocale>

namespace t7 {

void pinCNumericLocale()
{
    std::setlocale(LC_NUMERIC, "C");
}

} // namespace t7
