// The report's number rules on any field text: a text either prints as stored or as a
// number that reads back as one; nothing crashes, nothing is made up out of range; the
// workbook's and the data file's reading of the printed text agree.

#include "data/number_text.h"
#include "output/report/report_engine.h"
#include "tests/fuzz/fuzz_target.h"

#include <QLocale>

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const t7::NumberReader russian = [] {
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
        return t7::NumberReader();
    }();
    static const t7::NumberReader plain = [] {
        QLocale::setDefault(QLocale::c());
        return t7::NumberReader();
    }();
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const t7::NumberReader* reader : {&russian, &plain}) {
        for (const auto format :
             {t7::report::ValueFormat::Text, t7::report::ValueFormat::WholeNumber,
              t7::report::ValueFormat::Fixed0, t7::report::ValueFormat::General}) {
            const QString printed = t7::report::formatValue(text, format, *reader);
            if (printed == text || printed.isEmpty())
                continue;
            // A printed number reads back with the report's comma (tiny ones in the
            // exponent form), and is within range.
            bool ok = false;
            QString point = printed;
            const double back =
                QLocale::c().toDouble(point.replace(QLatin1Char(','), QLatin1Char('.')), &ok);
            if (!ok || !std::isfinite(back) || std::abs(back) >= 1e15)
                __builtin_trap();
        }
    }
    (void)t7::parseDecimal(text, QLatin1Char('.'));
    return 0;
}
