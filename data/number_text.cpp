/*
 * Turns numbers into text and back for the program. formatGeneral writes up to 15 significant
 * digits with the locale's separator. One template, parseDecimalAt, backs both parseDecimal
 * overloads: it copies a sign, digits and one separator as ASCII into a stack buffer and reads
 * that buffer with std::from_chars in fixed format. roundAverage rounds to one decimal in long
 * double. NumberReader asks the locale for its decimal point once, at construction, and keeps it
 * for number, read, readLocaleThenComma and readStored.
 */
#include "data/number_text.h"

#include <cfloat>
#include <charconv>
#include <cmath>

namespace t7 {

QString formatGeneral(double value)
{
    QString text = QString::number(value, 'g', 15);
    // QString::number always writes '.', so the locale's point is put in afterwards.
    text.replace(QLatin1Char('.'), QLocale().decimalPoint());
    return text;
}

namespace {

// The one reading of both text forms: `at(i)` gives the i-th character's code.
template <typename At>
std::optional<double> parseDecimalAt(qsizetype size, const At& at, char16_t separator)
{
    qsizetype begin = 0, end = size;
    // Only spaces are skipped in front; at the end, spaces and zero bytes (padding of stored
    // fields) are both dropped.
    while (begin < end && at(begin) == u' ')
        ++begin;
    while (end > begin && (at(end - 1) == u' ' || at(end - 1) == 0))
        --end;
    // The longest finite double written out in full fits; anything longer is no measurement.
    char buffer[400];
    qsizetype length = 0;
    bool digits = false, separated = false;
    for (qsizetype i = begin; i < end; ++i) {
        const char16_t c = at(i);
        // The length is checked before every write, so the buffer cannot overrun; a text of more
        // than 400 kept characters reads as nothing.
        if (length >= qsizetype(sizeof buffer))
            return std::nullopt;
        if (c >= u'0' && c <= u'9') {
            buffer[length++] = char(c);
            digits = true;
        } else if (c == separator && !separated) {
            buffer[length++] = '.';
            separated = true;
        } else if ((c == u'-' || c == u'+') && i == begin) {
            if (c == u'-')
                buffer[length++] = '-';
        } else {
            return std::nullopt;
        }
    }
    // A sign or separator alone has no digits and is rejected. " -12,5 " with ',' becomes "-12.5"
    // and reads as -12.5.
    if (!digits)
        return std::nullopt;
    double value = 0;
    const std::from_chars_result read =
        std::from_chars(buffer, buffer + length, value, std::chars_format::fixed);
    // The whole buffer must be consumed and in range, or the text is not a number.
    if (read.ec != std::errc() || read.ptr != buffer + length)
        return std::nullopt;
    return value;
}

} // namespace

std::optional<double> parseDecimal(QStringView text, QChar separator)
{
    return parseDecimalAt(
        text.size(), [text](qsizetype i) { return text[i].unicode(); }, separator.unicode());
}

std::optional<double> parseDecimal(QByteArrayView text, char separator)
{
    return parseDecimalAt(
        text.size(), [text](qsizetype i) { return char16_t(static_cast<unsigned char>(text[i])); },
        char16_t(static_cast<unsigned char>(separator)));
}

double roundAverage(double average)
{
    // The 64-bit mantissa of the x87 extended format decides the halves: 12.25 / 0.1 is
    // 122.4999… there, not 122.5.
    static_assert(LDBL_MANT_DIG >= 64 || LDBL_MANT_DIG == DBL_MANT_DIG,
                  "unexpected long double format");
    const long double tenth = 0.1; // the double nearest to 0.1
    // For 12.25 the quotient is 122.4999…, plus 0.5 gives 122.9999…, which truncates to 122 and
    // then becomes 12.2.
    const long double scaled = static_cast<long double>(average) / tenth + 0.5L;
    const long double truncated = std::trunc(scaled);
    return static_cast<double>(truncated * tenth);
}

NumberReader::NumberReader()
{
    const QString point = QLocale().decimalPoint();
    // A locale point longer than one character falls back to '.'. m_byte stays 0 for a non-ASCII
    // point, so readStored decodes before parsing.
    m_point = point.size() == 1 ? point.front() : QLatin1Char('.');
    m_byte = m_point.unicode() < 0x80 ? char(m_point.unicode()) : 0;
}

QString NumberReader::notANumber(const QString& text)
{
    return QStringLiteral("'%1' is not a valid floating point value").arg(text);
}

double NumberReader::read(const QString& text) const
{
    if (const std::optional<double> value = number(text))
        return *value;
    throw Error(notANumber(text));
}

std::optional<double> NumberReader::readLocaleThenComma(QStringView text) const
{
    // With a '.' locale, "3,5" fails here and then reads as 3.5 by the comma rule.
    if (const std::optional<double> value = number(text))
        return value;
    // The comma convention: a comma as the decimal separator, no group separators.
    return parseDecimal(text, QLatin1Char(','));
}

} // namespace t7
