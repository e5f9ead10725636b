/*
 * Checks the text form of a grid layout and the footer figures, under a Russian default locale so
 * that decimals print with a comma. layoutTextIsExact writes five columns and compares the result
 * character for character. It then reads back a loosened copy of that text and requires that
 * writing it again gives the same text. damagedTexts is data-driven: every row is a broken layout
 * that readLayoutText must reject by throwing Error. footers checks that footerText prints
 * minimum, mean and maximum separated by slashes, including the empty case.
 */
#include "common/error.h"
#include "data/figures.h"
#include "tests/support/test_main.h"
#include "ui/grid_layout.h"

#include <QLocale>
#include <QTest>

using namespace t7;

class TestGridLayout : public QObject
{
    Q_OBJECT

    static TgpColumn column(const char* field, int width)
    {
        // Only the field name and width are set; every other property keeps TgpColumn's default,
        // so each test sets just what it wants to see written.
        TgpColumn c;
        c.FieldName = QLatin1String(field);
        c.Width = width;
        return c;
    }

private slots:
    // Runs before every test function; the comma in "107,5" in footers depends on this locale
    // being the default.
    void init() { QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia)); }

    void layoutTextIsExact()
    {
        // The expected text below has no Width line for the two columns of width 45, while 23, 53
        // and 122 are written, so writeLayoutText is expected to leave that width out.
        TgpColumn n = column("N", 23);
        n.Alignment = talCenter;
        TgpColumn time = column("TIME", 53);
        time.LayoutIndex = 1;
        time.Alignment = talCenter;
        TgpColumn comment = column("COMMENT", 122);
        comment.Alignment = talLeftJustify;
        TgpColumn sorted = column("T_1", 45);
        sorted.TitleState = tsSortedUp;
        // 0x00FFFF is written by its name clYellow; 0x123456, which has no name here, is written
        // in decimal: 0x12*65536 + 0x34*256 + 0x56 = 1193046.
        sorted.Color = 0x00FFFF;
        sorted.SortOrder = 0;
        // The apostrophe in the field name must come out doubled inside the quoted value ('O''K')
        // and be undoubled again when read.
        TgpColumn odd = column("O'K", 45);
        odd.Color = 0x123456;
        // Lines end in CR LF, nesting is two spaces per level, and the last item closes with
        // "end>" instead of a separate line.
        const QString expected = QStringLiteral("object TUniDataStorage\r\n"
                                                "  Data = <\r\n"
                                                "    item\r\n"
                                                "      FieldName = 'N'\r\n"
                                                "      Width = 23\r\n"
                                                "      Alignment = talCenter\r\n"
                                                "    end\r\n"
                                                "    item\r\n"
                                                "      FieldName = 'TIME'\r\n"
                                                "      Width = 53\r\n"
                                                "      LayoutIndex = 1\r\n"
                                                "      Alignment = talCenter\r\n"
                                                "    end\r\n"
                                                "    item\r\n"
                                                "      FieldName = 'COMMENT'\r\n"
                                                "      Width = 122\r\n"
                                                "      Alignment = talLeftJustify\r\n"
                                                "    end\r\n"
                                                "    item\r\n"
                                                "      FieldName = 'T_1'\r\n"
                                                "      TitleState = tsSortedUp\r\n"
                                                "      Color = clYellow\r\n"
                                                "      SortOrder = 0\r\n"
                                                "    end\r\n"
                                                "    item\r\n"
                                                "      FieldName = 'O''K'\r\n"
                                                "      Color = 1193046\r\n"
                                                "    end>\r\n"
                                                "end\r\n");
        const std::vector<ColumnLayout> columns{n, time, comment, sorted, odd};
        QCOMPARE(writeLayoutText(columns), expected);

        // Read back, with other line breaks and the properties in another order.
        QString text = expected;
        // The reader must accept bare LF line breaks and properties in any order; here TIME's
        // Width and LayoutIndex are swapped.
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        text.replace(QStringLiteral("      Width = 53\n      LayoutIndex = 1"),
                     QStringLiteral("      LayoutIndex = 1\n      Width = 53"));
        const std::vector<ColumnLayout> read = readLayoutText(text);
        QCOMPARE(read.size(), size_t(5));
        QCOMPARE(read[1].LayoutIndex, 1);
        QCOMPARE(read[1].Width, 53);
        QCOMPARE(read[3].TitleState, tsSortedUp);
        QCOMPARE(read[3].Color, 0x00FFFFu);
        QCOMPARE(read[3].SortOrder, 0);
        QCOMPARE(read[4].FieldName, QStringLiteral("O'K"));
        QCOMPARE(read[4].Color, 0x123456u);
        // The first item has no Color line, so the read column keeps the default clNone.
        QCOMPARE(read[0].Color, clNone);
        // Reading and writing again gives the exact original text, so nothing read is lost or
        // reordered.
        QCOMPARE(writeLayoutText(read), expected);
    }

    void damagedTexts_data()
    {
        QTest::addColumn<QString>("text");
        // Each row is a text the reader must refuse: nothing at all, no object header, a property
        // it does not know, a width that is not a number, and an item that never ends.
        QTest::newRow("empty") << QString();
        QTest::newRow("no object") << QStringLiteral("Data = <\r\n");
        QTest::newRow("unknown property")
            << QStringLiteral("object TUniDataStorage\n  Data = <\n    item\n      Font = 3\n"
                              "    end>\nend\n");
        QTest::newRow("bad width")
            << QStringLiteral("object TUniDataStorage\n  Data = <\n    item\n      Width = wide\n"
                              "    end>\nend\n");
        QTest::newRow("unterminated")
            << QStringLiteral("object TUniDataStorage\n  Data = <\n    item\n      Width = 5\n");
    }
    void damagedTexts()
    {
        QFETCH(QString, text);
        // A partial result is not enough; every damaged text has to end in an Error exception.
        QVERIFY_THROWS_EXCEPTION(Error, readLayoutText(text));
    }

    void footers()
    {
        const NumberReader reader;
        const std::vector<double> values{reader.read(QStringLiteral("120")),
                                         reader.read(QStringLiteral("95"))};
        // figuresOf takes a count and an accessor by index, so any container can feed it.
        const Figures figures = figuresOf(values.size(), [&](size_t i) { return values[i]; });
        // Worked numbers: minimum 95, mean (120 + 95) / 2 = 107.5 printed as "107,5", maximum 120;
        // empty Figures print as zeros.
        QCOMPARE(footerText(figures), QStringLiteral("95/107,5/120"));
        QCOMPARE(footerText(Figures{}), QStringLiteral("0/0/0"));
    }
};

T7_TEST_MAIN(TestGridLayout)
#include "tst_grid_layout.moc"
