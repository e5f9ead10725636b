/*
 * Checks how averages are rounded, how numbers are formatted and how typed or stored text is read
 * back as a number, under a Russian default locale where the decimal separator is a comma.
 * parseDecimal accepts one strict form, the same for a QString and for stored bytes. NumberReader
 * reads through the default locale and throws Error on bad text. readLocaleThenComma tries the
 * locale and then a comma, and returns nothing instead of throwing.
 */
#include "common/error.h"
#include "data/number_text.h"
#include "tests/support/test_main.h"

#include <QLocale>
#include <QTest>

using namespace t7;

// How numbers are written and read as the operator sees them.
class TestNumberText : public QObject
{
    Q_OBJECT

private slots:
    // init runs before every test function, so the tests that switch to the C locale do not carry
    // it into the next one.
    void init() { QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia)); }

    void averages_data()
    {
        QTest::addColumn<double>("average");
        QTest::addColumn<double>("rounded");
        // One decimal is kept, and an exact half at the second decimal goes down: 12.25 gives 12.2
        // and 0.75 gives 0.7, while 3.36 rounds up to 3.4.
        QTest::newRow("12.25") << 12.25 << 12.2;
        QTest::newRow("0.75") << 0.75 << 0.7;
        QTest::newRow("107.5") << 107.5 << 107.5;
        QTest::newRow("3.36") << 3.36 << 3.4;
        QTest::newRow("100") << 100.0 << 100.0;
    }
    void averages()
    {
        QFETCH(double, average);
        QFETCH(double, rounded);
        QCOMPARE(roundAverage(average), rounded);
    }

    void generalForm()
    {
        QCOMPARE(formatGeneral(107.5), QStringLiteral("107,5"));
        // 0.1 + 0.2 is not exactly 0.3 as a double, yet it prints as 0,3. 12.0 prints with no
        // fraction. The long value is cut to 15 significant digits, where the following 678 rounds
        // the last 5 up to 6.
        QCOMPARE(formatGeneral(0.1 + 0.2), QStringLiteral("0,3"));
        QCOMPARE(formatGeneral(12.0), QStringLiteral("12"));
        QCOMPARE(formatGeneral(1.23456789012345678), QStringLiteral("1,23456789012346"));
        // Under the C locale the separator becomes a point.
        QLocale::setDefault(QLocale::c());
        QCOMPARE(formatGeneral(107.5), QStringLiteral("107.5"));
    }

    void reading()
    {
        const NumberReader reader;
        QCOMPARE(reader.read(QStringLiteral("1,5")), 1.5);
        // readStored takes the field's bytes and a converter to text. "0,0" followed by blanks
        // still reads as 0, even though this converter returns an empty string.
        QCOMPARE(reader.readStored("0,0   ", [](QByteArrayView) { return QString(); }), 0.0);
        QCOMPARE(reader.readStored("1,5", [](QByteArrayView v) { return QString::fromLatin1(v); }),
                 1.5);
        try {
            reader.read(QStringLiteral("abc"));
            QFAIL("not a number");
        } catch (const Error& e) {
            QCOMPARE(e.text(), QStringLiteral("'abc' is not a valid floating point value"));
        }
        QLocale::setDefault(QLocale::c());
        // This reader is built after the switch to the C locale, where the comma is not a decimal
        // separator, so "0,0" throws Error.
        const NumberReader point;
        QVERIFY_THROWS_EXCEPTION(Error, point.read(QStringLiteral("0,0")));
    }

    // The one reading: sign, digits, one separator, blanks around; nothing else.
    void decimals_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("value"); // NaN: not a number
        const double no = qQNaN();
        QTest::newRow("comma") << "12,5" << 12.5;
        QTest::newRow("exact tenth") << "0,1" << 0.1;
        QTest::newRow("zero") << "0,0" << 0.0;
        QTest::newRow("negative") << "-0,25" << -0.25;
        QTest::newRow("plus") << "+3" << 3.0;
        QTest::newRow("blanks") << "  7  " << 7.0;
        QTest::newRow("no fraction digits") << "5," << 5.0;
        QTest::newRow("no whole digits") << ",5" << 0.5;
        QTest::newRow("twenty digits") << "99999999999999999999" << 1e20;
        QTest::newRow("point") << "12.5" << no;
        QTest::newRow("two separators") << "1,2,3" << no;
        QTest::newRow("exponent") << "1e5" << no;
        QTest::newRow("group") << "1 000" << no;
        QTest::newRow("sign inside") << "1-2" << no;
        QTest::newRow("two signs") << "--1" << no;
        QTest::newRow("sign alone") << "-" << no;
        QTest::newRow("separator alone") << "," << no;
        QTest::newRow("empty") << "" << no;
        QTest::newRow("inf") << "inf" << no;
        QTest::newRow("nan") << "nan" << no;
        QTest::newRow("beyond a double") << QString(400, QLatin1Char('9')) << no;
    }
    void decimals()
    {
        QFETCH(QString, text);
        QFETCH(double, value);
        const std::optional<double> read = parseDecimal(text, QLatin1Char(','));
        // This is the same text as a field stores it: Latin-1 bytes followed by NUL padding. It
        // must read the same as the QString.
        const QByteArray bytes = text.toLatin1() + QByteArray(3, '\0'); // as stored
        const std::optional<double> stored = parseDecimal(QByteArrayView(bytes), ',');
        if (qIsNaN(value)) {
            QVERIFY2(!read && !stored, qPrintable(text));
        } else {
            // value_or(-1) turns a missing result into -1, a value no row expects, so a valid text
            // that is rejected fails the comparison.
            QCOMPARE(read.value_or(-1), value);
            QCOMPARE(stored.value_or(-1), value);
        }
    }

    // The locale first, then a comma as the decimal separator; group separators never.
    void localeThenComma_data()
    {
        QTest::addColumn<bool>("russian");
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("value"); // NaN: not a number
        const double no = qQNaN();
        QTest::newRow("ru comma") << true << "12,345" << 12.345;
        QTest::newRow("ru point") << true << "12.5" << no;
        QTest::newRow("ru zero") << true << "0,0" << 0.0;
        QTest::newRow("ru word") << true << "abc" << no;
        QTest::newRow("ru blank") << true << "" << no;
        QTest::newRow("C point") << false << "12.5" << 12.5;
        QTest::newRow("C comma") << false << "12,345" << 12.345;
        // With a point as the locale's separator and a comma as the fallback, a text holding both
        // is still rejected, because group separators are never accepted.
        QTest::newRow("C both") << false << "1.234,5" << no;
    }
    void localeThenComma()
    {
        QFETCH(bool, russian);
        QFETCH(QString, text);
        QFETCH(double, value);
        QLocale::setDefault(russian ? QLocale(QLocale::Russian, QLocale::Russia) : QLocale::c());
        const std::optional<double> read = NumberReader().readLocaleThenComma(text);
        if (qIsNaN(value))
            QVERIFY2(!read, qPrintable(text));
        else
            QCOMPARE(read.value_or(-1), value);
    }
};

T7_TEST_GUILESS_MAIN(TestNumberText)
#include "tst_number_text.moc"
