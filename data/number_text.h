#pragma once

#include "common/error.h"

#include <QByteArrayView>
#include <QLocale>
#include <QString>
#include <QStringView>

#include <optional>

namespace t7 {

// Numbers as the program shows and reads them.

// The general form: the shortest text with up to 15 significant digits, no trailing zeros,
// and the decimal separator of the user's locale.
QString formatGeneral(double value);

// Rounds an average to one decimal as the instrument's software always has: divided by the
// double nearest to 0.1 in extended precision, plus one half, truncated, times 0.1. So
// 12.25 gives 12.2 and 0.75 gives 0.7.
double roundAverage(double average);

// A decimal number written as the data file's texts are: an optional sign, digits and at most
// one `separator`, blanks around it allowed; no exponent, no group separators, nothing else.
// Read exactly, in one pass, without the locale and without allocating; nothing when the text
// is not such a number.
std::optional<double> parseDecimal(QStringView text, QChar separator);
// The same for a stored single-byte text (trailing zero bytes allowed): `separator` must be
// ASCII.
std::optional<double> parseDecimal(QByteArrayView text, char separator);

// Reads texts as numbers by the rules of the user's locale at the time it was made: its
// decimal separator, asked once. Make one for a whole run of texts.
class NumberReader
{
public:
    NumberReader();
    // Nothing when the text is not a number.
    std::optional<double> number(QStringView text) const { return parseDecimal(text, m_point); }
    // Throws t7::Error when the text is not a number.
    double read(const QString& text) const;
    // Nothing when the text is not a number by the locale's rules nor, failing that, with
    // a comma as the decimal separator: how the report reads a field.
    std::optional<double> readLocaleThenComma(QStringView text) const;
    // The same as number() for a stored single-byte text, read without decoding where the
    // separator is a single byte.
    template <typename Decode>
    std::optional<double> readStored(QByteArrayView bytes, const Decode& decode) const
    {
        if (m_byte != 0)
            return parseDecimal(bytes, m_byte);
        return number(decode(bytes));
    }
    // The message of a text that is not a number.
    static QString notANumber(const QString& text);
    QChar decimalPoint() const { return m_point; }

private:
    QChar m_point;
    char m_byte = 0; // the separator as a byte, 0 when it is none
};

} // namespace t7
