#include "common/disk_file.h"
#include "common/error.h"
#include "common/product.h"
#include "data/data_file.h"
#include "output/export/sheet_layout.h"
#include "output/export/workbook_export.h"
#include "output/export/xlsx_writer.h"
#include "output/report/report_engine.h"
#include "output_ui/report_commands.h"
#include "tests/output/report_fixture.h"
#include "tests/output/workbook_reader.h"
#include "tests/support/scripted_prompts.h"
#include "tests/support/test_env.h"
#include "tests/support/test_main.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

using namespace t7;
using report::PreparedReport;
using test::Workbook;

namespace {

PreparedReport prepared(const dbf::Table& table)
{
    PreparedReport pages;
    if (!report::prepareReport(report::measurementReport(), table, pages))
        qFatal("preparation cancelled");
    return pages;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Files in a folder other than these.
QStringList leftIn(const QString& folder, const QStringList& expected)
{
    QStringList left = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    for (const QString& name : expected)
        left.removeAll(name);
    return left;
}

// A report built by hand: objects at these rectangles, each with its text.
struct HandMade
{
    std::shared_ptr<std::vector<report::ObjectStyle>> styles =
        std::make_shared<std::vector<report::ObjectStyle>>(1);
    PreparedReport report;

    HandMade()
    {
        (*styles)[0].frame = true;
        report.styles = styles;
        report.pages.emplace_back();
    }
    void add(float x, float y, float width, float height, const QString& text)
    {
        report::PreparedPage& page = report.pages.back();
        page.objects.push_back({x, y, width, height, quint32(page.texts.size()),
                                quint32(text.size()), &styles->front()});
        page.texts += text;
    }
};

} // namespace

class TestExport : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    test::ScriptedPrompts prompts;

    QString path(const QString& name) const { return dir.filePath(name); }

    // Runs teskar7-cli to its end: its exit code (-1 when it did not end normally), what it
    // printed in `output`. With a locale, as a process of that locale, its PDF fonts in the
    // same order every run (the writer orders them by a hash seeded anew in every process).
    int cli(const QStringList& arguments, QString* output = nullptr,
            const QString& locale = QString())
    {
        QProcess process;
        if (!locale.isEmpty()) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("LANG"), locale);
            environment.insert(QStringLiteral("LC_ALL"), locale);
            environment.remove(QStringLiteral("LANGUAGE"));
            environment.insert(QStringLiteral("QT_HASH_SEED"), QStringLiteral("0"));
            process.setProcessEnvironment(environment);
        }
        process.start(test::builtProgram(QStringLiteral("teskar7-cli")), arguments);
        if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
            return -1;
        if (output)
            *output =
                QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
        return process.exitCode();
    }

private slots:
    void initTestCase()
    {
        test::isolateSettings(dir);
        if (QStandardPaths::findExecutable(QStringLiteral("unzip")).isEmpty())
            QSKIP("unzip is not installed: the workbooks cannot be read back");
    }
    void init()
    {
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
        prompts.clear();
    }

    // One row: the title over the columns it covers, one heading row, one value row and
    // the footer; the sheet's geometry from the report's.
    void oneRow()
    {
        auto t = test::reportTable(path(QStringLiteral("one.db")),
                                   {{7, "12.5", "300", "12,345", QStringLiteral("проба; \"1\"")}});
        const PreparedReport pages = prepared(*t);
        const report::SheetLayout layout = report::layoutSheet(pages);
        const std::vector<double> columns{25,  67,  141, 200, 259, 281,  376, 472,
                                          550, 640, 715, 808, 844, 1045, 1046};
        QCOMPARE(layout.columnEdges, columns);
        QCOMPARE(layout.columnWidth(0), 42.0 / 8);
        QCOMPARE(layout.rows(), 5); // title, headings, the row, the space above the footer, footer
        QCOMPARE(layout.rowHeight(1), 60 / 1.3);
        QCOMPARE(layout.rowHeight(2), 40 / 1.3);
        QVERIFY(layout.pageBreaks.empty());

        const QString file = path(QStringLiteral("one.xlsx"));
        report::exportWorkbook(pages, file);
        const Workbook book = Workbook::read(file);
        QVERIFY(book.valid);
        QCOMPARE(book.text(QStringLiteral("A1")), QStringLiteral("ТЕСКАР-7"));
        QCOMPARE(book.cells[QStringLiteral("A1")].fontSize, 14.0);
        QVERIFY(book.cells[QStringLiteral("A1")].bold);
        QVERIFY(book.merged.contains(QStringLiteral("A1:D1")));
        QCOMPARE(book.text(QStringLiteral("A2")), QStringLiteral("N"));
        QVERIFY(book.cells[QStringLiteral("A2")].bold && book.cells[QStringLiteral("A2")].border);
        // The heading that the title's right edge splits spans two cells.
        QVERIFY(book.merged.contains(QStringLiteral("D2:E2")));
        QCOMPARE(book.text(QStringLiteral("L2")), QStringLiteral("Примечание"));
        QVERIFY(book.merged.contains(QStringLiteral("L2:M2")));

        // The values: numbers as numbers, the date and time as such, 12.5 kept as printed.
        const auto cell = [&](const char* reference) {
            return book.cells.value(QString::fromLatin1(reference));
        };
        QCOMPARE(cell("A3").value, QStringLiteral("7"));
        QVERIFY(!cell("A3").text);
        QCOMPARE(cell("B3").value, QStringLiteral("40977")); // 9 March 2012
        QCOMPARE(cell("B3").format, QStringLiteral("dd.mm.yyyy"));
        QCOMPARE(cell("C3").value.toDouble(), 10.0 / 24);
        QCOMPARE(cell("C3").format, QStringLiteral("hh:mm:ss"));
        QCOMPARE(cell("F3").value, QStringLiteral("12.5"));
        QVERIFY(cell("F3").text);
        QCOMPARE(cell("F3").format, QStringLiteral("@"));
        QCOMPARE(cell("H3").value.toDouble(), 12.345);
        QVERIFY(!cell("H3").text);
        QCOMPARE(cell("H3").format, QStringLiteral("General"));
        QCOMPARE(cell("L3").value, QStringLiteral("проба; \"1\""));
        QCOMPARE(book.text(QStringLiteral("M5")), QStringLiteral("Стр. 1 из 1"));

        QCOMPARE(book.rowHeights.value(2), 60 / 1.3);
        QCOMPARE(book.columnWidths.size(), 14);
        QCOMPARE(book.orientation, QStringLiteral("landscape"));
        QCOMPARE(book.paperSize, 9);
        QCOMPARE(book.printScale, 85);
        QCOMPARE(book.marginLeft, 25.0 / 4 / 72);
        QCOMPARE(leftIn(dir.path(), {}).filter(QStringLiteral("~")), QStringList());

        // The same columns as text: the headings, then the row, as printed.
        const QString csv = path(QStringLiteral("one.csv"));
        report::exportCsv(report::measurementReport(), *t, csv);
        const QList<QByteArray> lines = readAll(csv).split('\n');
        QVERIFY(lines[0].startsWith("\xEF\xBB\xBFN;Дата;Время;Ускорение копра А1, м/сек.кв.;"));
        QCOMPARE(lines[1], QByteArray("7;09.03.2012;10:00:00;1000;12.5;300;12,345;;;;"
                                      "\"проба; \"\"1\"\"\"\r"));
        QCOMPARE(lines.size(), 3);
    }

    // Three pages one below the other, a manual break before the headings of each later one,
    // the row between standing for the top margin.
    void threePages()
    {
        auto t = test::reportTable(path(QStringLiteral("three.db")), test::numberedRows(30));
        const PreparedReport pages = prepared(*t);
        QCOMPARE(pages.pages.size(), size_t(3));
        const report::SheetLayout layout = report::layoutSheet(pages);
        QCOMPARE(layout.pageBreaks.size(), size_t(2));
        const QString file = path(QStringLiteral("three.xlsx"));
        report::exportWorkbook(pages, file);
        const Workbook book = Workbook::read(file);
        QCOMPARE(book.breaks, QList<int>({layout.pageBreaks[0], layout.pageBreaks[1]}));
        for (int page = 0; page < 2; ++page) {
            const int first = layout.pageBreaks[size_t(page)] + 1; // 1-based
            QCOMPARE(book.text(QStringLiteral("A%1").arg(first)), QStringLiteral("N"));
            QCOMPARE(book.text(QStringLiteral("A%1").arg(first + 1)),
                     QString::number(page == 0 ? 13 : 27));
            QVERIFY(!book.cells.contains(QStringLiteral("A%1").arg(first - 1))); // the margin
            QCOMPARE(book.text(QStringLiteral("M%1").arg(first - 2)),
                     QStringLiteral("Стр. %1 из 3").arg(page + 1));
        }
        QCOMPARE(book.text(QStringLiteral("A%1").arg(layout.rows() - 2)), QStringLiteral("30"));

        // Printed by LibreOffice, where installed, whatever fonts this desktop has: a sheet
        // for each report page.
        const QString office = QStandardPaths::findExecutable(QStringLiteral("soffice"));
        if (office.isEmpty())
            QSKIP("LibreOffice is not installed: the print is not checked");
        QProcess convert;
        convert.setWorkingDirectory(dir.path());
        convert.start(office,
                      {QStringLiteral("-env:UserInstallation=file://") + path(QStringLiteral("lo")),
                       QStringLiteral("--headless"), QStringLiteral("--convert-to"),
                       QStringLiteral("pdf"), QStringLiteral("--outdir"), dir.path(), file});
        QVERIFY(convert.waitForFinished(180000));
        QFile pdf(path(QStringLiteral("three.pdf")));
        QVERIFY2(pdf.open(QIODevice::ReadOnly), convert.readAllStandardError().constData());
        const QString printed = QString::fromLatin1(pdf.readAll());
        const QRegularExpression page(QStringLiteral("/Type\\s*/Page(?!s)"));
        int sheets = 0;
        for (QRegularExpressionMatchIterator it = page.globalMatch(printed); it.hasNext();
             it.next())
            ++sheets;
        QCOMPARE(sheets, 3);
    }

    // A gap taller than a sheet's row is cut into rows of 409 points; a merged range that
    // would cover a later object is shrunk first.
    void gapsAndShrunkMerges()
    {
        HandMade made;
        made.add(0, 0, 100, 40, QStringLiteral("wide"));
        made.add(50, 0, 50, 20, QStringLiteral("later, inside"));
        made.add(0, 1200, 50, 10, QStringLiteral("far below"));
        const report::SheetLayout layout = report::layoutSheet(made.report);
        const double row = 409 * 1.3;
        const std::vector<double> rows{0, 20, 40, 40 + row, 40 + 2 * row, 1200, 1210};
        QCOMPARE(layout.rowEdges.size(), rows.size());
        for (size_t i = 0; i < rows.size(); ++i)
            QVERIFY(std::abs(layout.rowEdges[i] - rows[i]) < 1e-3);
        QCOMPARE(layout.rowHeight(2), 409.0);
        QCOMPARE(layout.cells[0].firstColumn, 0);
        QCOMPARE(layout.cells[0].lastColumn, 0); // shrunk: the later object starts at column 1
        QCOMPARE(layout.cells[0].lastRow, 1);
        QVERIFY(layout.cells[0].merged);
        QCOMPARE(layout.cells[1].firstColumn, 1);
        QVERIFY(!layout.cells[1].merged);
    }

    // Texts reach a spreadsheet as they were written: markup characters, blanks at the ends,
    // a control character, a text that looks like the sheet's own escape for one; columns
    // beyond Z. Read back by LibreOffice, where installed.
    void textsAsWritten()
    {
        const QStringList texts{QStringLiteral("a & b <c> \"d\""),
                                QStringLiteral("  blanks at both ends "),
                                QStringLiteral("bell") + QChar(7) + QStringLiteral("!"),
                                QStringLiteral("_x0041_ stays"), QStringLiteral("П-1, плита 3")};
        HandMade made;
        for (int column = 0; column < 30; ++column)
            made.add(float(column * 40), 0, 40, 20,
                     column < texts.size() ? texts[column] : QStringLiteral("c%1").arg(column));
        const QString file = path(QStringLiteral("texts.xlsx"));
        report::exportWorkbook(made.report, file);
        const Workbook book = Workbook::read(file);
        QVERIFY(book.valid);
        QCOMPARE(book.text(QStringLiteral("AD1")), QStringLiteral("c29"));
        QCOMPARE(book.text(QStringLiteral("A1")), texts[0]);

        const QString office = QStandardPaths::findExecutable(QStringLiteral("soffice"));
        if (office.isEmpty())
            QSKIP("LibreOffice is not installed: the texts are not read back");
        QProcess convert;
        convert.start(office,
                      {QStringLiteral("-env:UserInstallation=file://") + path(QStringLiteral("lo")),
                       QStringLiteral("--headless"), QStringLiteral("--convert-to"),
                       QStringLiteral("csv:Text - txt - csv (StarCalc):9,34,76"),
                       QStringLiteral("--outdir"), path(QStringLiteral("read")), file});
        QVERIFY(convert.waitForFinished(180000));
        const QByteArray read = readAll(path(QStringLiteral("read/texts.csv")));
        QVERIFY2(!read.isEmpty(), convert.readAllStandardError().constData());
        // Tab-separated; a cell with a quote is quoted, its quotes doubled.
        QStringList cells = QString::fromUtf8(read).split(QLatin1Char('\t')).mid(0, texts.size());
        cells[0] = cells[0]
                       .mid(1, cells[0].size() - 2)
                       .replace(QStringLiteral("\"\""), QStringLiteral("\""));
        QCOMPARE(cells, texts);
    }

    // Days as a spreadsheet counts them, with its 29 February 1900.
    void serialDates()
    {
        using report::XlsxWriter;
        QCOMPARE(XlsxWriter::serialDate(1900, 1, 1), 1.0);
        QCOMPARE(XlsxWriter::serialDate(1900, 2, 28), 59.0);
        QCOMPARE(XlsxWriter::serialDate(1900, 3, 1), 61.0);
        QCOMPARE(XlsxWriter::serialDate(2012, 3, 9), 40977.0);
        QCOMPARE(XlsxWriter::serialTime(10, 0, 0), 10.0 / 24);
        QCOMPARE(XlsxWriter::serialTime(23, 59, 59), 86399.0 / 86400);
    }

    // The CSV straight from the file (the command line's, in file order) is the same text
    // as the one from the open table: values as printed, quoting, formulas neutralised,
    // deleted rows left out.
    void csvStreamedAsInMemory_data()
    {
        QTest::addColumn<bool>("russian");
        QTest::newRow("ru") << true;
        QTest::newRow("C") << false;
    }
    void csvStreamedAsInMemory()
    {
        QFETCH(bool, russian);
        QLocale::setDefault(russian ? QLocale(QLocale::Russian, QLocale::Russia) : QLocale::c());
        const QString data = path(QStringLiteral("stream.db"));
        auto t =
            test::reportTable(data, {{1, "12,7", "300,4", "5,414", QStringLiteral("проба; \"1\"")},
                                     {2, "0,0", "abc", "0,0", QStringLiteral("=HYPERLINK(1)")},
                                     {3, "7", "8", "-0,25", QStringLiteral("уйдет")},
                                     {4, "1e308", "", "", QStringLiteral("two\nlines")},
                                     {5, "12.5", "-3", "0,00001", QStringLiteral("+1")},
                                     {6, " 7", "5,", "abc", QStringLiteral("\tx")},
                                     {7, "007", "-0", "47,70", QString()},
                                     {8, "-0,5", "0,5", "0,0001", QString()},
                                     {9, "10", "-12", "0,00001", QString()},
                                     {10, "1,5", "2.5", "-4,125", QString()},
                                     {11, "\v5", "5\t", "\f7\r", QString()}});
        QVERIFY(t->goToRecord(3));
        t->deleteRecord();
        const QString fromTable = path(QStringLiteral("table.csv"));
        report::exportCsv(report::measurementReport(), *t, fromTable);
        t->close();
        const QString fromFile = path(QStringLiteral("file.csv"));
        QCOMPARE(report::exportCsvOfFile(report::measurementReport(), data, fromFile), qint64(10));
        QCOMPARE(readAll(fromFile), readAll(fromTable));
        QVERIFY(readAll(fromFile).contains(";'=HYPERLINK(1)\r\n"));
        QVERIFY(!readAll(fromFile).contains("уйдет"));
    }

    // A report no sheet holds is refused from its row count alone, before any work: a
    // million rows need more than the sheet's 1,048,576 rows once every page's headings and
    // footer are counted; 900,000 may fit and go on to the exact check.
    void sheetRoom()
    {
        const report::ReportTemplate layout = report::measurementReport();
        report::requireSheetRoom(layout, 900000);
        report::requireSheetRoom(layout, 0);
        try {
            report::requireSheetRoom(layout, 1000000);
            QFAIL("a million rows were not refused");
        } catch (const Error& e) {
            QVERIFY2(e.text().startsWith(QStringLiteral("Отчет не помещается на лист: ")) &&
                         e.text().endsWith(QStringLiteral(" строк, лист вмещает 1048576")),
                     qPrintable(e.text()));
        }
        // The least count stays below what a real report lays out.
        auto t = test::reportTable(path(QStringLiteral("room.db")), test::numberedRows(30));
        const report::SheetLayout sheet = report::layoutSheet(prepared(*t));
        QVERIFY(sheet.rows() >= 30 + 3 * 2);
    }

    // The file cannot be made: the message names it and the reason, and an existing file
    // of that name stays as it was.
    void cannotCreate_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reason");
        QTest::newRow("a folder") << "folder.xlsx"
                                  << "Это папка";
        QTest::newRow("no such folder") << "missing/book.xlsx"
                                        << "Файл или папка не найдены";
        QTest::newRow("open in LibreOffice") << "held.xlsx"
                                             << "Файл открыт в другой программе";
    }
    void cannotCreate()
    {
        QFETCH(QString, name);
        QFETCH(QString, reason);
        QTemporaryDir folder;
        QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("folder.xlsx")));
        QVERIFY(writeAll(folder.filePath(QStringLiteral("held.xlsx")), "the old workbook"));
        QVERIFY(writeAll(folder.filePath(QStringLiteral(".~lock.held.xlsx#")), "lock"));
        auto t = test::reportTable(path(QStringLiteral("fail.db")), test::numberedRows(2));
        const PreparedReport pages = prepared(*t);
        const QString file = folder.filePath(name);
        for (const bool csv : {false, true}) {
            try {
                if (csv)
                    report::exportCsv(report::measurementReport(), *t, file);
                else
                    report::exportWorkbook(pages, file);
                QFAIL("the export went on");
            } catch (const Error& e) {
                QCOMPARE(e.text(), QStringLiteral("Cannot create file \"%1\". %2.")
                                       .arg(QDir::toNativeSeparators(file), reason));
            }
        }
        QCOMPARE(readAll(folder.filePath(QStringLiteral("held.xlsx"))),
                 QByteArray("the old workbook"));
        QCOMPARE(leftIn(folder.path(),
                        {QStringLiteral("held.xlsx"), QStringLiteral(".~lock.held.xlsx#")}),
                 QStringList());
    }

    // The command: prepare, ask, write, show; cancel leaves nothing; a failure is told
    // under the program's title and shows nothing.
    void command()
    {
        auto t = test::reportTable(path(QStringLiteral("command.db")), test::numberedRows(3));
        DataFile file(*t);
        file.open(t->path());
        ReportCommands commands(nullptr, file, prompts);
        commands.progressWindow = [] { return std::unique_ptr<report::ProgressSink>(); };
        commands.exportProgressWindow = [] { return std::unique_ptr<report::ExportProgress>(); };
        QStringList shown;
        bool canShow = true;
        commands.openDocument = [&](const QString& file) {
            shown.append(file);
            return canShow;
        };
        QTemporaryDir folder;

        prompts.push(QString()); // cancelled
        commands.exp2excel(folder.path());
        QCOMPARE(prompts.shown.size(), 1);
        const FileDialogSpec spec = prompts.shown[0].spec;
        QCOMPARE(spec.filter, QStringLiteral("Книга Excel|*.xlsx|Текст CSV|*.csv"));
        QCOMPARE(spec.defaultSuffix, QStringLiteral("xlsx"));
        QCOMPARE(spec.folder, folder.path());
        QVERIFY(spec.confirmOverwrite);
        QVERIFY(shown.isEmpty());
        QVERIFY(leftIn(folder.path(), {}).isEmpty());

        const QString book = folder.filePath(QStringLiteral("отчет.xlsx"));
        const QString csv = folder.filePath(QStringLiteral("отчет.csv"));
        prompts.push(book);
        commands.exp2excel(folder.path());
        prompts.push(csv);
        commands.exp2excel(folder.path());
        QCOMPARE(shown, QStringList({book, csv}));
        QCOMPARE(Workbook::read(book).text(QStringLiteral("A5")), QStringLiteral("3"));
        QVERIFY(readAll(csv).contains("\r\n3;09.03.2012;"));

        QVERIFY(writeAll(folder.filePath(QStringLiteral(".~lock.отчет.xlsx#")), "lock"));
        prompts.clear();
        prompts.push(book);
        commands.exp2excel(folder.path());
        QCOMPARE(prompts.shown.size(), 2);
        QCOMPARE(prompts.shown[1].caption, applicationTitle());
        QVERIFY(prompts.shown[1].text.startsWith(QStringLiteral("Cannot create file")));
        QCOMPARE(shown.size(), 2);

        // A workbook the desktop has no program for: the operator is told where it went.
        canShow = false;
        prompts.clear();
        QVERIFY(QFile::remove(folder.filePath(QStringLiteral(".~lock.отчет.xlsx#"))));
        prompts.push(book);
        commands.exp2excel(folder.path());
        QCOMPARE(prompts.shown.size(), 2);
        QCOMPARE(prompts.shown[1].text,
                 QStringLiteral("Файл записан: %1").arg(QDir::toNativeSeparators(book)));
        QCOMPARE(prompts.shown[1].icon, Icon::Information);

        // Without an open file nothing is asked.
        file.close();
        prompts.clear();
        commands.exp2excel(folder.path());
        QVERIFY(prompts.shown.isEmpty());
        QVERIFY(prompts.exhausted());
    }

    // What the programs write is the same whatever the process's locale: the command line
    // runs under the operator's Russian locale and under the plain one, the files are
    // compared, and an independent reader (openpyxl) reads both workbooks alike.
    void acrossLocales()
    {
        auto t = test::reportTable(path(QStringLiteral("locales.db")),
                                   {{1, "12,7", "300,4", "5,414", QStringLiteral("проба")},
                                    {2, "0,0", "254,433", "0,0", QString()},
                                    {3, "99999", "3", "-0,25", QStringLiteral("=1+1")}});
        t->close();
        const auto run = [&](const QString& locale, const QStringList& arguments) {
            return cli(arguments, nullptr, locale) == 0;
        };
        const QStringList locales{QStringLiteral("ru_RU.UTF-8"), QStringLiteral("C.UTF-8")};
        for (const QString& locale : locales)
            for (const QString& kind : {QStringLiteral("xlsx"), QStringLiteral("csv")})
                QVERIFY(run(locale, {QStringLiteral("export"), path(QStringLiteral("locales.db")),
                                     path(locale + QLatin1Char('.') + kind)}));
        for (const QString& locale : locales)
            QVERIFY(run(locale, {QStringLiteral("report"), path(QStringLiteral("locales.db")),
                                 path(locale + QStringLiteral(".pdf"))}));

        const auto file = [&](int locale, const char* kind) {
            return path(locales[locale] + QLatin1Char('.') + QLatin1String(kind));
        };
        QCOMPARE(readAll(file(0, "csv")), readAll(file(1, "csv")));
        // A comment a spreadsheet would run as a formula is neutralised; numbers stay.
        QVERIFY(readAll(file(0, "csv"))
                    .contains("\r\n3;09.03.2012;10:00:00;1000;99999;3;-0,25;;;;'=1+1\r\n"));
        // The PDF differs in its creation time alone.
        const auto timeless = [](QByteArray pdf) {
            static const QRegularExpression creation(QStringLiteral("/CreationDate \\([^)]*\\)"));
            return QString::fromLatin1(pdf).remove(creation);
        };
        QCOMPARE(timeless(readAll(file(0, "pdf"))), timeless(readAll(file(1, "pdf"))));
        // Every part of the workbook but its creation time, byte for byte.
        QProcess list;
        list.start(QStringLiteral("unzip"), {QStringLiteral("-Z1"), file(0, "xlsx")});
        QVERIFY(list.waitForFinished(30000));
        const QStringList parts = QString::fromUtf8(list.readAllStandardOutput())
                                      .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY(parts.contains(QStringLiteral("xl/worksheets/sheet1.xml")));
        for (const QString& part : parts)
            if (part != QLatin1String("docProps/core.xml"))
                QVERIFY2(Workbook::part(file(0, "xlsx"), part) ==
                             Workbook::part(file(1, "xlsx"), part),
                         qPrintable(part));

        // Debian's python, where python3-openpyxl is installed.
        const QString python = QStringLiteral("/usr/bin/python3");
        QProcess probe;
        probe.start(python, {QStringLiteral("-c"), QStringLiteral("import openpyxl")});
        if (!probe.waitForFinished(30000) || probe.exitCode() != 0)
            QSKIP("python3-openpyxl is not installed: no independent reader");
        QByteArray dumps[2];
        for (int locale = 0; locale < 2; ++locale) {
            QProcess reader;
            reader.start(python, {QFINDTESTDATA("workbook_dump.py"), file(locale, "xlsx")});
            QVERIFY(reader.waitForFinished(60000));
            QVERIFY2(reader.exitCode() == 0, reader.readAllStandardError().constData());
            dumps[locale] = reader.readAllStandardOutput();
        }
        QCOMPARE(dumps[0], dumps[1]);
        const QJsonObject book = QJsonDocument::fromJson(dumps[0]).object();
        const QJsonObject cells = book[QStringLiteral("cells")].toObject();
        const auto value = [&](const char* reference) {
            return cells[QLatin1String(reference)].toArray().at(0);
        };
        QCOMPARE(value("C3").toObject()[QStringLiteral("iso")].toString(),
                 QStringLiteral("10:00:00"));
        QCOMPARE(value("B3").toObject()[QStringLiteral("iso")].toString(),
                 QStringLiteral("2012-03-09T00:00:00"));
        QCOMPARE(value("F3").toDouble(), 13.0);
        QCOMPARE(value("H3").toDouble(), 5.414);
        QCOMPARE(value("H4").toDouble(), 0.0);
        QCOMPARE(value("F5").toDouble(), 99999.0);
        QCOMPARE(value("H5").toDouble(), -0.25);
        QCOMPARE(value("L5").toString(), QStringLiteral("=1+1"));
        QCOMPARE(cells[QStringLiteral("L5")].toArray().at(2).toString(), QStringLiteral("s"));
        QCOMPARE(book[QStringLiteral("margins")].toArray().at(0).toDouble(), 25.0 / 4 / 72);
        QCOMPARE(book[QStringLiteral("widths")].toObject().size(), 14);
    }

    // Each writer of an output file writes a name of its own beside it: another run's file in
    // the making is left alone, one a killed run left is removed, and every finished run
    // leaves its whole content.
    void temporaryFiles()
    {
        const QString target = path(QStringLiteral("shared.csv"));
        const QString left = target + QStringLiteral(".new~");
        const QString leftUnique = target + QStringLiteral(".Ab12Cd.new~");
        QVERIFY(writeAll(left, "killed run"));
        QVERIFY(writeAll(leftUnique, "killed run"));
        QString error;
        std::unique_ptr<FileBeside> running = FileBeside::create(target, error);
        QVERIFY2(running, qPrintable(error));
        QVERIFY(running->file().write(0, "first", 5));

        QVERIFY2(writeFileSafely(target, "second", error), qPrintable(error));
        QCOMPARE(readAll(target), QByteArray("second"));
        QVERIFY(!QFile::exists(left) && !QFile::exists(leftUnique));
        QVERIFY(QFile::exists(running->path()));
        QVERIFY(running->commit(error));
        QCOMPARE(readAll(target), QByteArray("first"));
        QCOMPARE(leftIn(dir.path(), {}).filter(QStringLiteral("shared")),
                 QStringList({QStringLiteral("shared.csv")}));

        // A temporary made but not yet locked, as another run's cleanup finds it: the
        // cleanup removes it, and its writer, once it has the lock, sees that its name no
        // longer leads to its file (and takes another).
        const QString young = target + QStringLiteral(".Yz98Xw.new~");
        std::unique_ptr<DiskFile> unlocked =
            DiskFile::open(young, DiskFile::Mode::CreateNew, error);
        QVERIFY2(unlocked && unlocked->isAt(young), qPrintable(error));
        QVERIFY2(FileBeside::create(target, error), qPrintable(error));
        QVERIFY(!QFile::exists(young));
        QVERIFY(unlocked->lock());
        QVERIFY(!unlocked->isAt(young));
        unlocked.reset();

        // Two exports of different files to one workbook at once: both succeed, and the
        // workbook is whole, holding one run's rows.
        auto small = test::reportTable(path(QStringLiteral("small.db")), test::numberedRows(2));
        auto large = test::reportTable(path(QStringLiteral("large.db")), test::numberedRows(40));
        small->close();
        large->close();
        const QString program = test::builtProgram(QStringLiteral("teskar7-cli"));
        const QString book = path(QStringLiteral("both.xlsx"));
        for (int round = 0; round < 5; ++round) {
            QProcess a, b;
            a.start(program, {QStringLiteral("export"), path(QStringLiteral("small.db")), book});
            b.start(program, {QStringLiteral("export"), path(QStringLiteral("large.db")), book});
            QVERIFY(a.waitForFinished(60000) && b.waitForFinished(60000));
            QCOMPARE(a.exitCode(), 0);
            QCOMPARE(b.exitCode(), 0);
            const Workbook written = Workbook::read(book);
            QVERIFY(written.valid);
            const QString last = written.text(QStringLiteral("A4"));
            QVERIFY2(last == QStringLiteral("2") || written.cells.size() > 100, qPrintable(last));
        }
        QCOMPARE(leftIn(dir.path(), {}).filter(QStringLiteral("both")),
                 QStringList({QStringLiteral("both.xlsx")}));
    }

    // An output that exists and is no regular file (a device, a pipe), or a symbolic link to
    // one, is refused in words and stays what it was.
    void specialFiles()
    {
        auto t = test::reportTable(path(QStringLiteral("special.db")), test::numberedRows(2));
        t->close();
        const QString fifo = path(QStringLiteral("pipe.csv"));
        QCOMPARE(QProcess::execute(QStringLiteral("mkfifo"), {fifo}), 0);
        const QString toDevice = path(QStringLiteral("device.xlsx"));
        const QString toFifo = path(QStringLiteral("pipe-link.csv"));
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), toDevice));
        QVERIFY(QFile::link(fifo, toFifo));
        for (const QString& target : {QStringLiteral("/dev/null"), fifo, toDevice, toFifo}) {
            for (const QString& command : {QStringLiteral("report"), QStringLiteral("export")}) {
                if (command == QLatin1String("export") && target == QLatin1String("/dev/null"))
                    continue; // an export's target names its kind by its ending
                QString output;
                QCOMPARE(cli({command, path(QStringLiteral("special.db")), target}, &output), 1);
                QVERIFY2(output.contains(QStringLiteral("не обычный файл")), qPrintable(output));
                QVERIFY(!QFileInfo(target).isFile());
                QVERIFY(QFileInfo::exists(target));
            }
        }
        QVERIFY(QFileInfo(toDevice).isSymLink() && QFileInfo(toFifo).isSymLink());
    }

    // The report command writes its PDF as it draws it: a disk that fills part way leaves the
    // old file as it was, nothing beside it, and says why, naming the file.
    void reportOnAFullDisk()
    {
#ifdef Q_OS_UNIX
        auto t = test::reportTable(path(QStringLiteral("full.db")), test::numberedRows(300));
        t->close();
        QTemporaryDir folder;
        const QString pdf = folder.filePath(QStringLiteral("отчет.pdf"));
        QVERIFY(writeAll(pdf, "the old report"));
        // A disk that takes 40 KiB of a file and refuses the rest: the shell sets the limit
        // and has the program get the refusal as a failed write.
        QProcess shell;
        shell.start(QStringLiteral("/bin/sh"),
                    {QStringLiteral("-c"),
                     QStringLiteral("trap '' XFSZ; ulimit -f 80; exec \"$0\" report \"$1\" \"$2\""),
                     test::builtProgram(QStringLiteral("teskar7-cli")),
                     path(QStringLiteral("full.db")), pdf});
        QVERIFY(shell.waitForFinished(60000));
        const int code = shell.exitStatus() == QProcess::NormalExit ? shell.exitCode() : -1;
        const QString output =
            QString::fromUtf8(shell.readAllStandardOutput() + shell.readAllStandardError());
        QVERIFY2(code == 1, qPrintable(output));
        QVERIFY2(output.contains(pdf) &&
                     output.contains(QStringLiteral("превысил допустимый размер")),
                 qPrintable(output));
        QCOMPARE(readAll(pdf), QByteArray("the old report"));
        QCOMPARE(leftIn(folder.path(), {QStringLiteral("отчет.pdf")}), QStringList());
        // With room, the same command writes it.
        QCOMPARE(cli({QStringLiteral("report"), path(QStringLiteral("full.db")), pdf}), 0);
        QVERIFY(readAll(pdf).startsWith("%PDF"));
#else
        QSKIP("needs a file size limit");
#endif
    }

    // A symbolic link is written through: the file it leads to gets the output, and the link
    // stays a link.
    void symbolicLinksAreWrittenThrough()
    {
        auto t = test::reportTable(path(QStringLiteral("linked.db")), test::numberedRows(3));
        t->close();
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("out")));
        int written = 0;
        for (const char* name : {"linked.pdf", "linked.xlsx", "linked.csv"}) {
            const QString real = path(QStringLiteral("out/") + QLatin1String(name));
            const QString link = path(QStringLiteral("link-") + QLatin1String(name));
            QVERIFY(QFile::link(QStringLiteral("out/") + QLatin1String(name), link)); // relative
            const QString command = QLatin1String(name).endsWith(QLatin1String(".pdf"))
                                        ? QStringLiteral("report")
                                        : QStringLiteral("export");
            QString output;
            QCOMPARE(cli({command, path(QStringLiteral("linked.db")), link}, &output), 0);
            QVERIFY2(QFileInfo(link).isSymLink(), name);
            QVERIFY2(QFileInfo(real).isFile() && QFileInfo(real).size() > 100, name);
            // Nothing but the outputs beside them.
            QVERIFY2(leftIn(path(QStringLiteral("out")), {}).size() == ++written, name);
        }
    }

    // A sheet keeps 1,023 page breaks: a report of up to 1,024 pages prints from its
    // workbook as it is; a longer one is said to drift after page 1,024 before the work.
    void pageBreaksASheetKeeps()
    {
        report::PreparedReport pages;
        pages.pages.resize(1024);
        QCOMPARE(report::workbookBreaksNotice(pages), QString());
        pages.pages.resize(1025);
        const QString notice = report::workbookBreaksNotice(pages);
        QVERIFY2(notice.contains(QStringLiteral("1025 страниц")) &&
                     notice.contains(QStringLiteral("после страницы 1024")),
                 qPrintable(notice));
    }

    void commandLine()
    {
        auto t = test::reportTable(path(QStringLiteral("cli.db")), test::numberedRows(15));
        t->close();
        const auto run = [&](const QStringList& arguments, QString& output) {
            return cli(arguments, &output);
        };
        QString output;
        const QString file = path(QStringLiteral("cli.xlsx"));
        QCOMPARE(run({QStringLiteral("export"), QStringLiteral("--sort"), QStringLiteral("N"),
                      QStringLiteral("--descending"), path(QStringLiteral("cli.db")), file},
                     output),
                 0);
        QVERIFY2(output.contains(QStringLiteral("Страниц: 2")), qPrintable(output));
        QCOMPARE(Workbook::read(file).text(QStringLiteral("A3")), QStringLiteral("15"));
        QVERIFY(!QFile::exists(path(QStringLiteral("cli.mdx"))));

        const QString csv = path(QStringLiteral("cli.csv"));
        QCOMPARE(run({QStringLiteral("export"), path(QStringLiteral("cli.db")), csv}, output), 0);
        QCOMPARE(readAll(csv).count('\n'), 16);

        const QString folder = path(QStringLiteral("folder.xlsx"));
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("folder.xlsx")));
        QCOMPARE(run({QStringLiteral("export"), path(QStringLiteral("cli.db")), folder}, output),
                 1);
        QVERIFY2(output.contains(QStringLiteral("Cannot create file")), qPrintable(output));

        // The kind of file follows the name's ending; another ending is refused in words as a
        // wrong command line, and nothing is written.
        const QString xls = path(QStringLiteral("cli.xls"));
        QCOMPARE(run({QStringLiteral("export"), path(QStringLiteral("cli.db")), xls}, output), 2);
        QVERIFY2(output.contains(QStringLiteral("другое окончание")), qPrintable(output));
        QVERIFY(!QFileInfo::exists(xls));
    }
};

T7_TEST_MAIN(TestExport)
#include "tst_export.moc"
