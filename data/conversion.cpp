/*
 * Turns the device's archive image into text rows of a measurement table. The image starts with a
 * little-endian record count, followed by 22-byte records from offset kArchiveHeadSize. Record
 * reads words and bytes out of one record, and the text helpers format those values as the table
 * stores them. flash2pvk01 drives the process, skipping records the table already has in append
 * mode and matching the file's decimal separator.
 */
#include "data/conversion.h"

#include "common/error.h"
#include "data/number_text.h"

#include <QDateTime>
#include <QLocale>

#include <cstdlib>

namespace t7 {

namespace {

quint16 word(QByteArrayView image, qsizetype at)
{
    // Little-endian: the bytes 0x34 then 0x12 give 0x1234.
    return quint16(quint8(image[at]) | quint8(image[at + 1]) << 8);
}

// The zero test of the instrument: |s| rounded to tens gives 0, that is −4 ≤ s ≤ 4.
bool readsAsZero(quint16 value)
{
    // The word is read as signed, so 0xFFFC is −4 and reads as zero, while 5 gives (5+5)/10 = 1
    // and does not.
    const int magnitude = std::abs(int(qint16(value)));
    return (magnitude + 5) / 10 == 0;
}

QString zeroText()
{
    return QStringLiteral("0,0"); // always a comma, whatever the regional settings
}

QString twoDigits(int value)
{
    // Pads to two digits with zeros: 7 gives "07".
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

QDateTime parseStamp(const QString& date, const QString& time)
{
    const QDate d = QDate::fromString(date, QStringLiteral("dd.MM.yyyy"));
    const QTime t = QTime::fromString(time, QStringLiteral("HH:mm:ss"));
    // Both parts must match the fixed formats that dateText and timeText write, or the record
    // cannot be compared with the table's last row.
    if (!d.isValid() || !t.isValid())
        throw Error(QStringLiteral("'%1 %2' is not a valid date and time").arg(date, time));
    return QDateTime(d, t);
}

struct Record
{
    QByteArrayView bytes;
    quint16 at(int offset) const { return word(bytes, offset); }
    quint8 byte(int offset) const { return quint8(bytes[offset]); }
    QString time() const { return timeText(byte(16), byte(15), byte(14)); }
    QString date() const { return dateText(byte(17), byte(18), byte(19)); }
};

Record recordAt(QByteArrayView image, int index)
{
    // Record i starts at 4 + 22·i, so record 2 occupies bytes 48 to 69.
    const qsizetype offset = kArchiveHeadSize + qsizetype(index) * kArchiveRecordSize;
    // The whole record must lie within the image; a count word larger than the records present
    // makes this throw.
    if (offset + kArchiveRecordSize > image.size())
        throw Error(QStringLiteral("Range check error"));
    return Record{image.sliced(offset, kArchiveRecordSize)};
}

} // namespace

QString valueText(quint16 value)
{
    // Only an exact zero becomes "0,0"; 3 stays "3", unlike measuredText, which also turns values
    // up to ±4 into "0,0".
    return value == 0 ? zeroText() : QString::number(value);
}

QString measuredText(quint16 value)
{
    return readsAsZero(value) ? zeroText() : QString::number(value);
}

QString scaledText(quint16 value, int divisor, QChar separator)
{
    if (readsAsZero(value))
        return zeroText();
    QString text = formatGeneral(double(value) / divisor);
    // A given separator replaces the locale's decimal point in formatGeneral's text; a null QChar
    // leaves that text as it is.
    if (!separator.isNull())
        text.replace(QLocale().decimalPoint(), separator);
    return text;
}

std::optional<QChar> separatorInUse(const dbf::Table& table)
{
    std::vector<int> fields;
    // Only these three fields carry fractions; any of them missing from the table is skipped.
    for (const char* name : {"P_1", "P_2", "T_3"})
        if (const int field = table.fieldIndex(QString::fromLatin1(name)); field >= 0)
            fields.push_back(field);
    // The file order's last rows are the latest.
    for (quint32 record = quint32(table.recordCount()); record-- > 0;) {
        // Deleted rows say nothing about the file's separator and are passed over.
        if (table.deletedAt(record))
            continue;
        for (const int field : fields) {
            const QByteArrayView bytes = table.rawOf(record, field);
            // Within a row the fields are tried in the order P_1, P_2, T_3, and the first that
            // shows a point or a comma decides.
            if (bytes.trimmed() == "0,0")
                continue;
            if (bytes.contains('.'))
                return QLatin1Char('.');
            if (bytes.contains(','))
                return QLatin1Char(',');
        }
    }
    return std::nullopt;
}

QString timeText(quint8 hours, quint8 minutes, quint8 seconds)
{
    // Out-of-range parts become 00 instead of failing, so 25:61:07 becomes 00:00:07.
    const QString hh = hours <= 23 ? twoDigits(hours) : QStringLiteral("00");
    const QString mm = minutes <= 59 ? twoDigits(minutes) : QStringLiteral("00");
    const QString ss = seconds <= 59 ? twoDigits(seconds) : QStringLiteral("00");
    return hh + QLatin1Char(':') + mm + QLatin1Char(':') + ss;
}

QString dateText(quint8 day, quint8 month, quint8 year)
{
    // Day 0 or month 13 becomes 01. The year byte is added to 2000.
    const QString dd = day >= 1 && day <= 31 ? twoDigits(day) : QStringLiteral("01");
    const QString mm = month >= 1 && month <= 12 ? twoDigits(month) : QStringLiteral("01");
    return dd + QLatin1Char('.') + mm + QLatin1Char('.') + QString::number(2000 + year);
}

int flash2pvk01(dbf::Table& table, QByteArrayView image, bool append, quint16& archiveCount)
{
    if (!table.isOpen())
        return 0;
    // The table is re-read and placed on its last row, so in append mode text() below reads that
    // row's DATE and TIME.
    table.refresh();
    table.last();
    const quint16 n = word(image, 0);
    // Set at once, so the caller has the count even if a record below throws.
    archiveCount = n;

    int k = 0;
    // The records are walked in order, and k stops at the first one later than the last row; every
    // record from there on is appended. Example: if the table ends at 10:00:00 and the records are
    // at 09:00:00, 10:00:00 and 11:00:00, then k becomes 2.
    if (append && table.visibleCount() > 0) {
        const QDateTime last = parseStamp(table.text(u"DATE"), table.text(u"TIME"));
        while (k < n) {
            const Record record = recordAt(image, k);
            if (parseStamp(record.date(), record.time()) > last)
                break;
            ++k;
        }
    }

    // Rows added to a file keep to its decimal separator, whatever the settings of the
    // process that adds them (a script run from cron has none).
    const QChar separator = append ? separatorInUse(table).value_or(QChar()) : QChar();
    int appended = 0;
    for (int i = k; i < n; ++i) {
        const Record record = recordAt(image, i);
        table.append();
        // N is the record's place in the archive counted from one, not a table row count, so
        // appended rows continue the archive's numbering.
        table.setInteger(u"N", i + 1);
        table.setText(u"MODE", QStringLiteral("Наблюдения"));
        // Offsets 0 to 12 are the record's seven words. Record reads the time from bytes 14 to 16
        // and the date from bytes 17 to 19.
        table.setText(u"ST", valueText(record.at(0)));
        table.setText(u"T_1", measuredText(record.at(2)));
        table.setText(u"T_2", measuredText(record.at(4)));
        table.setText(u"P_1", scaledText(record.at(6), 1000, separator));
        table.setText(u"P_2", scaledText(record.at(8), 10, separator));
        table.setText(u"T_3", scaledText(record.at(10), 10, separator));
        table.setText(u"F", measuredText(record.at(12)));
        table.setText(u"TIME", record.time());
        table.setText(u"DATE", record.date());
        table.setText(u"COMMENT", QString());
        table.post();
        ++appended;
    }
    archiveCount = word(image, 0);
    return appended;
}

} // namespace t7
