/*
 * Tests the conversion of a device archive image into a measurement table. Byte images of records
 * are built by hand, run through flash2pvk01 in fresh and append mode, and checked for rows,
 * numbering, the exact stored bytes and the text of each value. Each test converts into its own
 * new table file in a temporary directory. The default locale is set to Russian before every test,
 * so the expected texts use a decimal comma.
 */
#include "common/error.h"
#include "data/conversion.h"
#include "data/measurement.h"
#include "tests/support/test_main.h"

#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QTest>

using namespace t7;

namespace {

// One archive record as the image lays it out: seven little-endian 16-bit words, then six single
// bytes of time and date, 20 bytes in all; the year byte counts from 2000.
struct Rec
{
    quint16 st = 1, t1 = 100, t2 = 200, p1 = 1000, p2 = 450, t3 = 100, f = 10;
    quint8 sec = 0, min = 0, hour = 12, day = 1, month = 1, year = 20;
};

// A 65,536-byte device image holding n (which may differ from the records given).
QByteArray image(const QList<Rec>& records, int n = -1)
{
    // The count n sits little-endian in bytes 0 and 1, and records start at offset 4, one every 22
    // bytes; a record's last two bytes stay zero. For example, n = 2979 gives bytes 0xA3 and 0x0B.
    QByteArray bytes(65536, '\0');
    if (n < 0)
        n = int(records.size());
    bytes[0] = char(n & 0xFF);
    bytes[1] = char(n >> 8);
    for (qsizetype i = 0; i < records.size(); ++i) {
        char* at = bytes.data() + 4 + 22 * i;
        const Rec& r = records[i];
        int k = 0;
        // The words go in the order ST, T_1, T_2, P_1, P_2, T_3, F, low byte first, which is the
        // order flash2pvk01 reads them.
        for (quint16 v : {r.st, r.t1, r.t2, r.p1, r.p2, r.t3, r.f}) {
            at[k++] = char(v & 0xFF);
            at[k++] = char(v >> 8);
        }
        for (quint8 b : {r.sec, r.min, r.hour, r.day, r.month, r.year})
            at[k++] = char(b);
    }
    return bytes;
}

// A default record with only its day and time set, so append tests can order records by timestamp
// alone.
Rec at(quint8 day, quint8 hour, quint8 min, quint8 sec)
{
    Rec r;
    r.day = day;
    r.hour = hour;
    r.min = min;
    r.sec = sec;
    return r;
}

} // namespace

class TestConversion : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    int fileNo = 0;

    std::unique_ptr<dbf::Table> freshTable()
    {
        auto table = std::make_unique<dbf::Table>();
        // The counter gives every call a new file name, so no test sees rows another one left.
        const QString path = dir.filePath(QStringLiteral("c%1.db").arg(++fileNo));
        createMeasurementFile(path, QDate(2012, 3, 9));
        table->open(path, measurementRequirements());
        return table;
    }

    // Walks the table from first to eof and collects N, with -1 for a null number.
    QList<int> numbers(dbf::Table& table)
    {
        QList<int> list;
        for (table.first(); !table.eof(); table.next())
            list.append(table.integer(u"N").value_or(-1));
        return list;
    }

private slots:
    void init() { QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia)); }
    void cleanupTestCase() { QLocale::setDefault(QLocale::c()); }

    // The words decode as ST 10000, T_1 3, T_2 300, P_1 1234, P_2 455, T_3 100 and F 5, then
    // 07:05:23 on 09.03.12. Hence T_1 prints "0,0" (below the zero threshold), P_1 prints
    // 1234/1000, P_2 prints 455/10, and T_3 prints 100/10.
    void exampleRecord()
    {
        QByteArray bytes(65536, '\0');
        bytes[0] = 1;
        const QByteArray record("\x10\x27\x03\x00\x2C\x01\xD2\x04\xC7\x01\x64\x00\x05\x00"
                                "\x07\x05\x17\x09\x03\x0C",
                                20);
        bytes.replace(4, record.size(), record);
        auto table = freshTable();
        // Starts at 99 to show that the conversion overwrites it with the image's count.
        quint16 count = 99;
        QCOMPARE(flash2pvk01(*table, bytes, false, count), 1);
        QCOMPARE(count, 1);
        QCOMPARE(table->integer(u"N"), std::optional<int>(1));
        QCOMPARE(table->text(u"MODE"), QStringLiteral("Наблюдения"));
        QCOMPARE(table->text(u"ST"), QStringLiteral("10000"));
        QCOMPARE(table->text(u"T_1"), QStringLiteral("0,0"));
        QCOMPARE(table->text(u"T_2"), QStringLiteral("300"));
        QCOMPARE(table->text(u"P_1"), QStringLiteral("1,234"));
        QCOMPARE(table->text(u"P_2"), QStringLiteral("45,5"));
        QCOMPARE(table->text(u"T_3"), QStringLiteral("10"));
        QCOMPARE(table->text(u"F"), QStringLiteral("5"));
        QCOMPARE(table->text(u"TIME"), QStringLiteral("23:05:07"));
        QCOMPARE(table->text(u"DATE"), QStringLiteral("09.03.2012"));
        QVERIFY(table->isNull(u"COMMENT"));
        const QString path = table->path();
        table->close();

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The first record follows the 577-byte header and is 196 bytes long. It begins with the
        // blank deletion flag, and each field after it is padded with spaces to its width.
        const QByteArray row = file.readAll().mid(577, 196);
        const QByteArray expected = QByteArray(" ") + "   1" +
                                    "\xCD\xE0\xE1\xEB\xFE\xE4\xE5\xED\xE8\xFF " + "    " +
                                    "09.03.2012" + "23:05:07" + "0,0   " + "300   " + "10        " +
                                    QByteArray(50, ' ') + "1,234 " + "45,5  " + "5     " + "    " +
                                    "10000" + QByteArray(45, ' ') + QByteArray(14, ' ');
        QCOMPARE(row, expected);
    }

    void valueTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // The cases show these rules. valueText prints zero as "0,0". measuredText and scaledText
        // also print "0,0" when the signed reading lies within ±4, and otherwise print the
        // unsigned value (0xFFFB gives 65531). Scaled values drop trailing zeros. A time out of
        // range falls back to 00:00:00. A bad day or month falls back to 1 January but keeps 2000
        // plus the year byte.
        QTest::newRow("ST 0") << valueText(0) << "0,0";
        QTest::newRow("ST 3") << valueText(3) << "3";
        QTest::newRow("T_1 3") << measuredText(3) << "0,0";
        QTest::newRow("T_1 5") << measuredText(5) << "5";
        QTest::newRow("T_1 -5") << measuredText(0xFFFB) << "65531";
        QTest::newRow("T_1 -4") << measuredText(0xFFFC) << "0,0";
        QTest::newRow("65530") << measuredText(65530) << "65530";
        QTest::newRow("65533") << measuredText(65533) << "0,0";
        QTest::newRow("P_1 1234") << scaledText(1234, 1000) << "1,234";
        QTest::newRow("P_1 1500") << scaledText(1500, 1000) << "1,5";
        QTest::newRow("P_1 2000") << scaledText(2000, 1000) << "2";
        QTest::newRow("P_1 7") << scaledText(7, 1000) << "0,007";
        QTest::newRow("P_1 5") << scaledText(5, 1000) << "0,005";
        QTest::newRow("P_1 4") << scaledText(4, 1000) << "0,0";
        // 65535 reads as -1 and so as zero; 65531 (-5) is the largest value written.
        QTest::newRow("P_1 65535") << scaledText(65535, 1000) << "0,0";
        QTest::newRow("P_1 65531") << scaledText(65531, 1000) << "65,531";
        QTest::newRow("P_2 455") << scaledText(455, 10) << "45,5";
        QTest::newRow("P_2 450") << scaledText(450, 10) << "45";
        QTest::newRow("T_3 65531") << scaledText(65531, 10) << "6553,1";
        QTest::newRow("time") << timeText(23, 5, 7) << "23:05:07";
        QTest::newRow("time fallback") << timeText(24, 60, 60) << "00:00:00";
        QTest::newRow("date") << dateText(9, 3, 12) << "09.03.2012";
        QTest::newRow("date fallback") << dateText(0, 13, 0) << "01.01.2000";
        QTest::newRow("date fallback high") << dateText(32, 0, 255) << "01.01.2255";
        QTest::newRow("31.02 unchecked") << dateText(31, 2, 12) << "31.02.2012";
    }
    void valueTexts()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(text, expected);
    }

    void pointLocale()
    {
        QLocale::setDefault(QLocale::c());
        QCOMPARE(scaledText(1234, 1000), QStringLiteral("1.234"));
        // Under the C locale, a scaled value uses a point, but zero still prints as the literal
        // "0,0".
        QCOMPARE(scaledText(0, 1000), QStringLiteral("0,0"));
    }

    void emptyArchiveAndClosedTable()
    {
        auto table = freshTable();
        quint16 count = 7;
        // An empty archive returns 0 and sets count to 0. A table that is not open returns 0 and
        // leaves count as it was.
        QCOMPARE(flash2pvk01(*table, image({}), false, count), 0);
        QCOMPARE(count, 0);
        QCOMPARE(table->visibleCount(), 0);
        dbf::Table closed;
        count = 7;
        QCOMPARE(flash2pvk01(closed, image({Rec{}}), false, count), 0);
        QCOMPARE(count, 7);
    }

    void appendSkipsWhatIsStored()
    {
        auto table = freshTable();
        quint16 count = 0;
        QList<Rec> first;
        for (int i = 0; i < 5; ++i)
            first.append(at(1, 10, i, 0));
        QCOMPARE(flash2pvk01(*table, image(first), true, count), 5); // no rows yet: all
        QCOMPARE(numbers(*table), QList<int>({1, 2, 3, 4, 5}));

        QList<Rec> later = first;
        later.append(at(1, 10, 4, 1)); // a second later
        // Every record after the one matching the table's last row is appended in image order,
        // even one older than its predecessor. Here 3 of 8 are new, and count becomes the
        // archive's 8.
        later.append(at(1, 9, 0, 0));  // older, after a newer one: still appended
        later.append(at(2, 0, 0, 0));
        QCOMPARE(flash2pvk01(*table, image(later), true, count), 3);
        QCOMPARE(count, 8);
        QCOMPARE(numbers(*table), QList<int>({1, 2, 3, 4, 5, 6, 7, 8}));
        // The same archive again: its newest record equals the last row.
        QCOMPARE(flash2pvk01(*table, image(later), true, count), 0);
    }

    void appendRefusesImpossibleDates()
    {
        auto table = freshTable();
        quint16 count = 0;
        flash2pvk01(*table, image({at(1, 10, 0, 0)}), false, count);
        Rec impossible = at(31, 10, 0, 0);
        impossible.month = 2;
        try {
            // Append mode has to read each record's date and time to compare them, so an
            // impossible one throws before any row is added.
            flash2pvk01(*table, image({impossible, at(5, 1, 1, 1)}), true, count);
            QFAIL("31.02 must not pass");
        } catch (const Error& e) {
            QCOMPARE(e.text(),
                     QStringLiteral("'31.02.2020 10:00:00' is not a valid date and time"));
        }
        QCOMPARE(table->visibleCount(), 1);
        // Fresh mode stores the text as it is.
        QCOMPARE(flash2pvk01(*table, image({impossible}), false, count), 1);
        QCOMPARE(table->text(u"DATE"), QStringLiteral("31.02.2020"));
    }

    void recordsBeyondTheImage()
    {
        // The image leaves 65532 bytes after the count, and 65532 / 22 gives 2978 whole records.
        // That is why no more than 2978 rows are stored, however many records are given.
        QList<Rec> many(kMaxArchiveRecords, Rec{});
        auto full = freshTable();
        quint16 count = 0;
        QCOMPARE(flash2pvk01(*full, image(many), false, count), 2978);
        QCOMPARE(full->visibleCount(), 2978);
        QCOMPARE(full->integer(u"N"), std::optional<int>(2978));

        auto over = freshTable();
        try {
            // A count of 2979 converts the 2978 records that fit and then throws on the next one.
            // Count has already been set to 2979 by then.
            flash2pvk01(*over, image(many, 2979), false, count);
            QFAIL("record 2979 lies beyond the image");
        } catch (const Error& e) {
            QCOMPARE(e.text(), QStringLiteral("Range check error"));
        }
        QCOMPARE(over->visibleCount(), 2978);
        QCOMPARE(count, 2979);
    }
};

T7_TEST_GUILESS_MAIN(TestConversion)
#include "tst_conversion.moc"
