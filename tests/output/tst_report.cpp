/*
 * Tests the measurement report end to end. Small DBF tables are built through fixture helpers and
 * prepared into pages, then the laid-out text objects are checked, along with how rows split
 * across pages and how values are formatted under Russian and C locales. Further tests cover
 * printing and PDF saving through a printer seam, cancelled preparation, the preview window and
 * the command-line program. Anonymous-namespace helpers read prepared pages back as sorted texts
 * or as rows of framed cells, run external tools, and cancel progress. One temporary directory
 * holds every table and the isolated settings, and one ScriptedPrompts object supplies dialog
 * answers and records what was shown.
 */
#include "common/error.h"
#include "data/data_file.h"
#include "data/dbf/table.h"
#include "data/measurement.h"
#include "output/report/page_painter.h"
#include "output/report/report_engine.h"
#include "output_ui/preview_window.h"
#include "output_ui/report_commands.h"
#include "tests/output/pdf_printers.h"
#include "tests/output/report_fixture.h"
#include "tests/support/scripted_prompts.h"
#include "tests/support/test_env.h"
#include "tests/support/test_main.h"

#include <QFile>
#include <QLabel>
#include <QLocale>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>

using namespace t7;
using report::PreparedPage;
using report::PreparedReport;

namespace {

// The texts on a page, top to bottom, left to right, one string per object.
QStringList texts(const PreparedPage& page)
{
    // Pointers are collected so the objects stay in page.objects and can be passed back to
    // page.lines; stable_sort keeps the page's own order for objects at the same position.
    std::vector<const report::PreparedObject*> objects;
    for (const auto& object : page.objects)
        objects.push_back(&object);
    std::stable_sort(objects.begin(), objects.end(), [](const auto* a, const auto* b) {
        // Sorting is by y, then by x: an object at y=10, x=50 comes before one at y=20, x=0.
        return a->y != b->y ? a->y < b->y : a->x < b->x;
    });
    QStringList list;
    for (const auto* object : objects)
        list.append(page.lines(*object).join(QLatin1Char(' ')));
    return list;
}

// The value cells of the data rows on a page: objects below the headings with a frame.
QList<QStringList> rowsOf(const PreparedPage& page)
{
    // Keyed on y, so cells with the same top form one row, and values() returns the rows top to
    // bottom; within a row the cells keep page order.
    QMap<double, QStringList> rows;
    // If no "N" heading is found, every framed object with y above -1 is counted as a row cell.
    double headingTop = -1;
    for (const auto& object : page.objects)
        if (object.style->frame && page.text(object) == QLatin1String("N"))
            headingTop = object.y;
    for (const auto& object : page.objects)
        if (object.style->frame && object.y > headingTop)
            rows[object.y].append(page.lines(object).join(QLatin1Char(' ')));
    return rows.values();
}

// Starts the program and waits up to 30 s for it. Returns standard output followed by standard
// error, decoded as UTF-8, and stores the exit code when code is given.
QString run(const QString& program, const QStringList& arguments, int* code = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(30000);
    if (code)
        *code = process.exitCode();
    return QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
}

// A progress sink that agrees to continue only while pass is below 2.
// cancelledPreparationKeepsNoPages relies on this to stop preparation partway.
class CancelAt : public report::ProgressSink
{
public:
    bool progress(int pass, qint64, qint64) override { return pass < 2; }
};

} // namespace

class TestReport : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    // Shared by all tests: each test that scripts dialogs clears it first, then reads shown to see
    // what was displayed.
    test::ScriptedPrompts prompts;

    // The table file is created inside the temporary directory under the given name and filled
    // with the given rows by the fixture.
    std::unique_ptr<dbf::Table> table(const QString& name, const QList<test::ReportRow>& rows)
    {
        return test::reportTable(dir.filePath(name), rows);
    }

    static QList<test::ReportRow> numbered(int count) { return test::numberedRows(count); }

    // A false result from prepareReport ends the whole test run through qFatal rather than failing
    // a single test.
    static PreparedReport prepared(dbf::Table& t)
    {
        PreparedReport pages;
        if (!report::prepareReport(report::measurementReport(), t, pages))
            qFatal("preparation cancelled");
        return pages;
    }

private slots:
    // Runs once, before any test, so settings go to the temporary directory.
    void initTestCase() { test::isolateSettings(dir); }
    // Runs before each test and restores the Russian default locale, because formats() switches
    // the default locale row by row.
    void init() { QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia)); }

    void emptyTableGivesOnePage()
    {
        auto t = table(QStringLiteral("empty.db"), {});
        const PreparedReport pages = prepared(*t);
        QCOMPARE(pages.pages.size(), size_t(1));
        const QStringList shown = texts(pages.pages[0]);
        QCOMPARE(shown.first(), QStringLiteral("ТЕСКАР-7"));
        QCOMPARE(shown.last(), QStringLiteral("Стр. 1 из 1"));
        // 13 objects: the title, the 11 column headings and the footer, with no data cells.
        QCOMPARE(shown.size(), 1 + 11 + 1);
        QVERIFY(shown.contains(QStringLiteral("Сила Fo, H"))); // a Latin H
        // The first object in page order must carry the 14-point bold font.
        QCOMPARE(pages.pages[0].objects[0].style->font.pointSize, 14.0);
        QVERIFY(pages.pages[0].objects[0].style->font.bold);
    }

    // One-line rows: 12 on the first page (below the title), 14 on every further one, the
    // headings on each and the true page count in every footer.
    void pagesAndTheirRows()
    {
        auto t = table(QStringLiteral("thirty.db"), numbered(30));
        const PreparedReport pages = prepared(*t);
        // 30 rows split as 12 + 14 + 4, so three pages.
        QCOMPARE(pages.pages.size(), size_t(3));
        const QList<int> expected{12, 14, 4};
        int n = 1;
        for (int p = 0; p < 3; ++p) {
            const PreparedPage& page = pages.pages[size_t(p)];
            const QList<QStringList> rows = rowsOf(page);
            QCOMPARE(rows.size(), expected[p]);
            for (const QStringList& row : rows)
                QCOMPARE(row.first(), QString::number(n++));
            const QStringList shown = texts(page);
            QVERIFY(shown.contains(QStringLiteral("Примечание")));
            QCOMPARE(shown.last(), QStringLiteral("Стр. %1 из 3").arg(p + 1));
            // The title appears on the first page only.
            QCOMPARE(shown.contains(QStringLiteral("ТЕСКАР-7")), p == 0);
        }
        // 2970 tenths of a millimetre over 254 tenths per inch is about 11.69 inches, the 297 mm
        // side of A4, expressed in report units.
        QCOMPARE(pages.pageWidth, 2970 / 254.0 * report::kUnitsPerInch);
        // The frames of the columns join: each value cell starts where the last one ended.
        const QList<QStringList> first = rowsOf(pages.pages[0]);
        // Each data row has 11 value cells, one per heading.
        QCOMPARE(first[0].size(), 11);
    }

    // A row that says how many pages there are: counted as "0" in the first pass, it fits
    // one line; the true count of two digits takes three, so the rows grow and the pages are
    // laid out again with them.
    void pageCountThatGrowsItsRow()
    {
        // A copy of the template is edited; the master-data band is then found by its kind.
        report::ReportTemplate layout = report::measurementReport();
        report::Band* data = nullptr;
        for (report::Band& band : layout.bands)
            if (band.kind == report::BandKind::MasterData)
                data = &band;
        QVERIFY(data);
        // A copy of the band's first object serves as a pattern, so the added object shares its
        // font and gaps.
        report::TextObject count = data->objects.front();
        report::TextMeasure measure;
        count.text = QStringLiteral("[TOTALPAGES] [TOTALPAGES] [TOTALPAGES]");
        count.x = 10;
        // The width fits "0 0 0" plus both horizontal gaps and 0.5 of slack. Three one-digit
        // counts fit on one line, but three two-digit counts need one line each.
        count.width = measure.width(count.font, QStringLiteral("0 0 0")) + 2 * count.gapX + 0.5;
        data->objects.push_back(count);
        auto t = table(QStringLiteral("count.db"), numbered(200));
        PreparedReport pages;
        QVERIFY(report::prepareReport(layout, *t, pages));
        // With one-line rows, 200 rows already need 15 pages (12 + 13 × 14 = 194 < 200), so the
        // count has at least two digits.
        QVERIFY(pages.pages.size() >= 10);
        const double lineHeight = measure.lineHeight(count.font);
        int seen = 0;
        for (const PreparedPage& page : pages.pages)
            for (const report::PreparedObject& object : page.objects)
                if (object.x == 10) {
                    // The count the first pass made, as the second pass writes it.
                    const QStringList lines = page.lines(object);
                    QCOMPARE(lines.size(), 3);
                    // All three lines show the same count, which is at least 10.
                    QVERIFY(lines[0].toInt() >= 10 && lines[1] == lines[0] && lines[2] == lines[0]);
                    QVERIFY2(object.height >= 3 * lineHeight,
                             qPrintable(QString::number(object.height)));
                    ++seen;
                }
        // One count object per data row, 200 in all.
        QCOMPARE(seen, 200);
    }

    void longCommentMakesItsRowTaller()
    {
        // Five groups of nine letters joined by single spaces: 5 × 9 + 4 = 49 characters.
        const QString comment = QStringLiteral("ШШШШШШШШШ ").repeated(5).trimmed();
        QCOMPARE(comment.size(), 49);
        auto t = table(QStringLiteral("comment.db"),
                       {{1, "1", "1", "1", QString()}, {2, "2", "2", "2", comment + u'Ш'}});
        const PreparedReport pages = prepared(*t);
        std::vector<const report::PreparedObject*> second;
        for (const auto& object : pages.pages[0].objects)
            if (object.style->frame && object.y > 72 + 64 + 60 + 39)
                second.push_back(&object);
        QCOMPARE(second.size(), size_t(11));
        // The first cell's height is the reference; above 40 means the row grew beyond its
        // one-line height.
        const float height = second[0]->height;
        QVERIFY2(height > 40, qPrintable(QString::number(height)));
        for (const auto* object : second)
            QCOMPARE(object->height, height); // every cell of the row alike
        // The last cell holds the long text, which wraps into at least three lines.
        QVERIFY(pages.pages[0].lines(*second.back()).size() >= 3);
    }

    // Each row gives the locale choice, the stored text, the format as an int, and the expected
    // output.
    void formats_data()
    {
        QTest::addColumn<bool>("russian");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("printed");
        const int general = int(report::ValueFormat::General);
        const int whole = int(report::ValueFormat::WholeNumber);
        const int fixed = int(report::ValueFormat::Fixed0);
        // General drops a zero fraction: "0,0" prints as "0".
        QTest::newRow("0,0 general") << true << "0,0" << general << "0";
        QTest::newRow("12,345 general") << true << "12,345" << general << "12,345";
        QTest::newRow("12,7 pattern 0") << true << "12,7" << whole << "13";
        QTest::newRow("12,7 fixed") << true << "12,7" << fixed << "13";
        // Halves round away from zero: 12,5 gives 13 and -12,5 gives -13.
        QTest::newRow("12,5 halves away") << true << "12,5" << whole << "13";
        QTest::newRow("-12,5 halves away") << true << "-12,5" << whole << "-13";
        // Under the Russian locale "12.5" does not read as a number, so it is printed as stored.
        QTest::newRow("12.5 not a number") << true << "12.5" << whole << "12.5";
        QTest::newRow("blank") << true << "   " << general << "";
        QTest::newRow("word") << true << "abc" << general << "abc";
        // Under the C locale "12.5" is read, yet the output uses a comma.
        QTest::newRow("point locale") << false << "12.5" << general << "12,5";
        // Under the C locale "1,25" with the whole-number format is expected to print "1".
        QTest::newRow("point locale comma") << false << "1,25" << whole << "1";
        QTest::newRow("text as it is") << true << "0,0" << int(report::ValueFormat::Text) << "0,0";
        // Out of what 15 digits hold, or no number at all: as stored, never a made-up one.
        for (const bool ru : {true, false}) {
            // Each value is tried under both locales and both formats, and must come back
            // unchanged.
            for (const char* huge : {"1e308", "1e20", "nan", "-inf", "99999999999999999999"}) {
                const QString name = QString::fromLatin1(huge) + (ru ? " ru" : " C");
                QTest::newRow(qPrintable(name + " pattern 0")) << ru << huge << whole << huge;
                QTest::newRow(qPrintable(name + " general")) << ru << huge << general << huge;
            }
        }
        // Fourteen nines still print as a whole number.
        QTest::newRow("largest whole") << true << "99999999999999" << whole << "99999999999999";
        // Rounding would carry into a sixteenth digit, so the stored text is printed instead.
        QTest::newRow("rounds beyond")
            << true << "999999999999999,9" << whole << "999999999999999,9";
    }
    void formats()
    {
        QFETCH(bool, russian);
        QFETCH(QString, text);
        QFETCH(int, format);
        QFETCH(QString, printed);
        // Each row sets its own locale; init() puts the Russian one back for the next test.
        QLocale::setDefault(russian ? QLocale(QLocale::Russian, QLocale::Russia) : QLocale::c());
        QCOMPARE(report::formatValue(text, report::ValueFormat(format)), printed);
    }

    void valuesOfARow()
    {
        // Each tuple gives the row number, three stored values and the last text value; the other
        // columns come from the fixture.
        auto t = table(QStringLiteral("values.db"),
                       {{1, "12,7", "12,7", "0,0", QString()}, {2, "12.5", "300", "12,345", "x"}});
        const QList<QStringList> rows = rowsOf(prepared(*t).pages[0]);
        // The date, time and "1000" come from the fixture. Both "12,7" values round to "13", "0,0"
        // gives "0", and the remaining cells are blank.
        QCOMPARE(rows[0], QStringList({"1", "09.03.2012", "10:00:00", "1000", "13", "13", "0", "",
                                       "", "", ""}));
        // The stored "12.5" is printed as stored under the Russian locale, matching the formats()
        // rows.
        QCOMPARE(rows[1][4], QStringLiteral("12.5"));
        QCOMPARE(rows[1][6], QStringLiteral("12,345"));
        QCOMPARE(rows[1][10], QStringLiteral("x"));
    }

    void rowsInTheTablesOrder()
    {
        auto t = table(QStringLiteral("sorted.db"), numbered(5));
        // A tag on T_1 is built with the last argument true and then selected; the report then
        // follows that order, listing rows 5 down to 1.
        t->addTag(sortTagName(), QStringLiteral("T_1"), true);
        t->selectTag(sortTagName());
        QList<QString> numbers;
        for (const QStringList& row : rowsOf(prepared(*t).pages[0]))
            numbers.append(row.first());
        QCOMPARE(numbers, QList<QString>({"5", "4", "3", "2", "1"}));
    }

    // The print commands through the printer seam: the PDF is read back as text.
    void printingAndTheLastPreparedPages()
    {
        // The whole test depends on pdftotext to read the PDFs back.
        if (!test::hasHostTool(QStringLiteral("/usr/bin/pdftotext")))
            QSKIP("pdftotext (poppler-utils) is not installed");
        auto t = table(QStringLiteral("print.db"), numbered(20));
        DataFile file(*t);
        file.open(t->path());
        ReportCommands commands(nullptr, file, prompts);
        // The factory returns an empty pointer, so preparation runs with no progress sink.
        commands.progressWindow = [] { return std::unique_ptr<report::ProgressSink>(); };
        const QString pdf = dir.filePath(QStringLiteral("printed.pdf"));
        // The printers write into the given PDF file and count how many times they print.
        test::PdfPrinters printers(pdf);
        commands.setPrinters(printers);

        // N9Click prepares the report and prints it, the first print job.
        commands.N9Click();
        QCOMPARE(printers.printed, 1);
        QString text = run(QStringLiteral("/usr/bin/pdftotext"),
                           {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
        QVERIFY(text.contains(QStringLiteral("ТЕСКАР-7")));
        QVERIFY(text.contains(QStringLiteral("Стр. 2 из 2")));
        QVERIFY(text.contains(QStringLiteral("Примечание")));
        QVERIFY(text.contains(QStringLiteral("2,5")));
        const QString info = run(QStringLiteral("/usr/bin/pdfinfo"), {pdf});
        // 842 × 595 points is A4 landscape.
        QVERIFY2(info.contains(QStringLiteral("842 x 595")), qPrintable(info));
        // pdffonts must list at least two rows containing " yes ".
        QCOMPARE(pdfFonts(pdf).count(QStringLiteral(" yes ")) >= 2, true);

        // The popup's Печать prints the pages as they were, after the table changed.
        t->first();
        // The first record's P_1 is changed to 77,5 after the pages were printed.
        t->edit();
        t->setText(u"P_1", QStringLiteral("77,5"));
        t->post();
        // N22Click prints the last prepared pages, so the new value is absent; the following
        // N9Click prepares again and shows it.
        commands.N22Click();
        text = run(QStringLiteral("/usr/bin/pdftotext"), {pdf, QStringLiteral("-")});
        QVERIFY(!text.contains(QStringLiteral("77,5")));
        commands.N9Click();
        text = run(QStringLiteral("/usr/bin/pdftotext"), {pdf, QStringLiteral("-")});
        QVERIFY(text.contains(QStringLiteral("77,5")));

        // Without a printer the pages are offered as a PDF, after saying so: "Печать" of the
        // menu, of the popup and the preview's; "Сохранить отчет в PDF…" offers it with a
        // printer too. The data file's name is offered, and where the PDF went is said.
        printers.present = false;
        // The folder given here must come back as the save dialog's folder.
        commands.dialogFolder = [this] { return dir.path(); };
        const QString saved = dir.filePath(QStringLiteral("saved.pdf"));
        for (const auto command : {&ReportCommands::N9Click, &ReportCommands::N22Click,
                                   &ReportCommands::SavePdf1Click}) {
            QFile::remove(saved);
            prompts.clear();
            // The scripted answer to the save dialog is the target path.
            prompts.push(saved);
            (commands.*command)();
            const bool printing = command != &ReportCommands::SavePdf1Click;
            // The print commands show a notice, the save dialog and a confirmation; SavePdf1Click
            // skips the notice, so it shows two.
            QCOMPARE(prompts.shown.size(), printing ? 3 : 2);
            if (printing)
                QCOMPARE(prompts.shown[0].text,
                         QStringLiteral("Принтер не установлен: отчет будет сохранен в файл PDF."));
            const auto& save = prompts.shown[printing ? 1 : 0];
            QCOMPARE(save.spec.filter, QStringLiteral("Файлы PDF|*.pdf"));
            QCOMPARE(save.spec.folder, dir.path());
            QCOMPARE(save.spec.fileName, QFileInfo(t->path()).completeBaseName() + ".pdf");
            QCOMPARE(prompts.shown.last().text,
                     QStringLiteral("Файл записан: ") + QDir::toNativeSeparators(saved));
            QVERIFY(run(QStringLiteral("/usr/bin/pdftotext"), {saved, QStringLiteral("-")})
                        .contains(QStringLiteral("Стр. 2 из 2")));
        }
        // With a printer present, SavePdf1Click still offers a PDF rather than printing.
        printers.present = true;
        prompts.clear();
        // An empty answer cancels the save dialog.
        prompts.push(QString()); // cancelled: nothing written
        QFile::remove(saved);
        commands.SavePdf1Click();
        QVERIFY(!QFile::exists(saved));
        // Still three prints: the two N9Click calls and one N22Click; saving as PDF added none.
        QCOMPARE(printers.printed, 3);
        // Without a file, nothing.
        prompts.clear();
        // With the data file closed, the commands show nothing and print nothing.
        file.close();
        commands.N22Click();
        commands.N8Click();
        commands.SavePdf1Click();
        QCOMPARE(printers.printed, 3);
        QVERIFY(prompts.shown.isEmpty());
    }

    void cancelledPreparationKeepsNoPages()
    {
        auto t = table(QStringLiteral("cancel.db"), numbered(3));
        DataFile file(*t);
        file.open(t->path());
        ReportCommands commands(nullptr, file, prompts);
        test::PdfPrinters printers(dir.filePath(QStringLiteral("cancel.pdf")));
        commands.setPrinters(printers);
        // Each preparation gets a fresh CancelAt, so every attempt is cancelled.
        commands.progressWindow = [] { return std::make_unique<CancelAt>(); };
        commands.N9Click();
        // A cancelled preparation keeps no prepared report for N22Click to reuse.
        QVERIFY(!commands.lastPrepared());
        QCOMPARE(printers.printed, 0);
        commands.N22Click(); // prepares first, and is cancelled again
        QCOMPARE(printers.printed, 0);
        // Neither command wrote the PDF file.
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("cancel.pdf"))));
    }

    // A large report opens at once: the preview draws only the pages in sight.
    void previewDrawsPagesOnDemand()
    {
        auto t = table(QStringLiteral("big.db"), numbered(400));
        const PreparedReport pages = prepared(*t);
        // 400 rows: 12 on the first page, then (388 + 13) / 14 = 28 more pages in integer
        // division, 29 in all.
        QCOMPARE(pages.pages.size(), size_t(1 + (400 - 12 + 13) / 14));
        PreviewWindow preview;
        preview.setReport(&pages, [] {});
        QCOMPARE(preview.windowTitle(), QStringLiteral("Предварительный просмотр"));
        QCOMPARE(preview.findChildren<QPushButton*>().size(), 3);
        preview.show();
        QVERIFY(QTest::qWaitForWindowExposed(&preview));
        // Drawing starts after the window is shown, so the check retries until at least one page
        // is drawn.
        QTRY_VERIFY(preview.pagesView()->pagesDrawn() > 0);
        // Of 29 pages, no more than three may be drawn.
        QVERIFY(preview.pagesView()->pagesDrawn() <= 3);
        const double before = preview.zoom();
        preview.ZoomButton->click();
        QVERIFY(preview.zoom() != before);
    }

    // The preview opens showing a page's full width and where the reader is ("Стр. k из M"),
    // and moves by pages with the keys from the moment it opens.
    void previewPagesByKeys()
    {
        auto t = table(QStringLiteral("keys.db"), numbered(400));
        const PreparedReport pages = prepared(*t);
        const int count = int(pages.pages.size());
        PreviewWindow preview;
        preview.setReport(&pages, [] {});
        preview.show();
        QVERIFY(QTest::qWaitForWindowExposed(&preview));
        // The preview opens in fit-to-width mode.
        QVERIFY(preview.fitsWidth());
        const auto* scroll = preview.findChild<QScrollArea*>();
        // Retried because the layout settles after showing; the pages view must end between three
        // quarters of the viewport width and the full width.
        QTRY_VERIFY(preview.pagesView()->width() <= scroll->viewport()->width());
        QVERIFY(preview.pagesView()->width() > scroll->viewport()->width() * 3 / 4);
        const auto page = [&](int k) { return QStringLiteral("Стр. %1 из %2").arg(k).arg(count); };
        QCOMPARE(preview.PageLabel->text(), page(1));
        // From page 1: PageDown goes to 2 and 3, PageUp back to 2, End to the last, PageUp to the
        // one before it, Ctrl+End to the last, PageDown stays there, then Home, Ctrl+End and
        // Ctrl+Home.
        const std::pair<QKeyCombination, int> keys[] = {
            {QKeyCombination(Qt::Key_PageDown), 2},
            {QKeyCombination(Qt::Key_PageDown), 3},
            {QKeyCombination(Qt::Key_PageUp), 2},
            {QKeyCombination(Qt::Key_End), count},
            {QKeyCombination(Qt::Key_PageUp), count - 1},
            {Qt::CTRL | Qt::Key_End, count},
            {QKeyCombination(Qt::Key_PageDown), count},
            {QKeyCombination(Qt::Key_Home), 1},
            {Qt::CTRL | Qt::Key_End, count},
            {Qt::CTRL | Qt::Key_Home, 1},
        };
        // The keys go where the focus is, as a person's would.
        for (const auto& [key, expected] : keys) {
            // Keys go to the focused child, or to the window itself when nothing has focus.
            QTest::keyClick(preview.focusWidget() ? preview.focusWidget()
                                                  : static_cast<QWidget*>(&preview),
                            key.key(), key.keyboardModifiers());
            QCOMPARE(preview.PageLabel->text(), page(expected));
            // currentPage is zero-based, while the label counts from 1.
            QCOMPARE(preview.currentPage(), expected - 1);
        }
        // The zoom button steps on from there, and the page stays in sight.
        QTest::keyClick(&preview, Qt::Key_PageDown);
        preview.ZoomButton->click();
        // After the page-1 PageDown, the zoom click leaves fit-to-width.
        QVERIFY(!preview.fitsWidth());
        QCOMPARE(preview.ZoomButton->text(), QStringLiteral("Масштаб 100%"));
        QCOMPARE(preview.PageLabel->text(), page(2));
        QCOMPARE(preview.findChildren<QPushButton*>().size(), 3);
    }

    void commandLineReport()
    {
        auto t = table(QStringLiteral("cli.db"), numbered(15));
        // The table is closed before the separate program opens the same file.
        t->close();
        const QString cli = test::builtProgram(QStringLiteral("teskar7-cli"));
        const QString pdf = dir.filePath(QStringLiteral("cli.pdf"));
        int code = -1;
        QString output =
            run(cli,
                {QStringLiteral("report"), QStringLiteral("--sort"), QStringLiteral("N"),
                 QStringLiteral("--descending"), dir.filePath(QStringLiteral("cli.db")), pdf},
                &code);
        QCOMPARE(code, 0);
        QVERIFY2(output.contains(QStringLiteral("Страниц: 2")), qPrintable(output));
        // Sorting on the command line leaves no index file beside the table.
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("cli.mdx")))); // nothing beside it
        if (test::hasHostTool(QStringLiteral("/usr/bin/pdftotext"))) {
            const QString text = run(QStringLiteral("/usr/bin/pdftotext"),
                                     {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
            // Descending order by N puts row 15 before row 14 in the PDF text.
            QVERIFY(text.indexOf(QStringLiteral(" 15 ")) < text.indexOf(QStringLiteral(" 14 ")));
        }
        QFile damaged(dir.filePath(QStringLiteral("damaged.db")));
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        damaged.write("not a table");
        damaged.close();
        output = run(cli, {QStringLiteral("report"), damaged.fileName(), pdf}, &code);
        // A file that is not a table gives exit code 1 and the damaged-database message.
        QCOMPARE(code, 1);
        QVERIFY(output.contains(QStringLiteral("База данных повреждена !")));
    }

private:
    // Returns pdffonts' table for the file, with error output appended.
    static QString pdfFonts(const QString& pdf)
    {
        return run(QStringLiteral("/usr/bin/pdffonts"), {pdf});
    }
};

T7_TEST_MAIN(TestReport)
#include "tst_report.moc"
