/*
 * Qt Test cases for the chart: table() writes chart.db in the temporary folder, and the tests pass
 * it to the series dialog TForm4, to chart::buildChart, or to the chart window TForm3. A window
 * test calls setSelection, then sets SelectedSeries, then calls showChart. showChart blocks until
 * the window closes, so its checks run from a zero-delay timer that closes the window at the end.
 * init sets the Russian locale and clears the prompts before each test, so a test that changes the
 * locale needs no restore.
 */
#include "common/error.h"
#include "data/dbf/table.h"
#include "data/measurement.h"
#include "output/chart/chart_data.h"
#include "output_ui/graf.h"
#include "output_ui/param_graf.h"
#include "tests/output/pdf_printers.h"
#include "tests/support/scripted_prompts.h"
#include "tests/support/test_env.h"
#include "tests/support/test_main.h"

#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QLineEdit>
#include <QLineSeries>
#include <QLocale>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QValueAxis>

using namespace t7;
using chart::ChartData;

namespace {

// Brace rows list their values in this order: N, T_1, P_1, T_2, P_2, F. So {4, "12,5", "1", "",
// "7,5", "20"} gives T_1 12,5, P_1 1, T_2 empty, P_2 7,5 and F 20.
struct ChartRow
{
    int n;
    QString t1, p1, t2, p2, f;
};

// Only standard output is returned, after a wait of at most 30 s; a tool that fails to start or
// runs over the wait gives whatever was read by then.
QString run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(30000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

} // namespace

class TestChart : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    test::ScriptedPrompts prompts;

    // Each call replaces chart.db, so a test works with one table at a time.
    std::unique_ptr<dbf::Table> table(const QList<ChartRow>& rows)
    {
        const QString path = dir.filePath(QStringLiteral("chart.db"));
        QFile::remove(path);
        createMeasurementFile(path, QDate(2012, 3, 9));
        auto t = std::make_unique<dbf::Table>();
        t->open(path, measurementRequirements());
        for (const ChartRow& row : rows) {
            t->append();
            t->setInteger(u"N", row.n);
            t->setText(u"T_1", row.t1);
            t->setText(u"P_1", row.p1);
            t->setText(u"T_2", row.t2);
            t->setText(u"P_2", row.p2);
            t->setText(u"F", row.f);
            t->post();
        }
        return t;
    }

    // Row n carries T_1 = 10n, T_2 = n and F = n + 100, with P_1 and P_2 empty; row 4, for
    // example, is 40, 4, 104.
    static QList<ChartRow> numbered(int count)
    {
        QList<ChartRow> rows;
        for (int n = 1; n <= count; ++n)
            rows.append({n, QString::number(10 * n), QString(), QString::number(n), QString(),
                         QString::number(n + 100)});
        return rows;
    }

    // Keeps the coordinates and drops the colours, in the order buildChart produced them.
    static QList<QPointF> points(const std::vector<chart::ChartPoint>& points)
    {
        QList<QPointF> list;
        for (const auto& point : points)
            list.append(point.at);
        return list;
    }

private slots:
    void initTestCase() { test::isolateSettings(dir); }
    void init()
    {
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
        prompts.clear();
    }

    // The list runs from the first row's N to the last row's; the table stays on its last
    // row. Sorted the other way round the list is empty, and "Построить" then cancels.
    void selectionList()
    {
        auto t = table(numbered(10));
        TForm4 form(*t, prompts);
        QVERIFY(!form.CheckBox6->isChecked() && !form.CheckBox7->isChecked());
        QCOMPARE(form.CheckBox7->text(), QStringLiteral("T, °C"));
        QVERIFY(form.CheckBox6->isHidden());
        form.FormShow();
        QCOMPARE(form.ComboBox1->count(), 10);
        QCOMPARE(form.ComboBox1->itemText(9), QStringLiteral("10"));
        QCOMPARE(form.ComboBox1->currentText(), QStringLiteral("1"));
        // After FormShow the table sits on index 9, the last of the ten rows.
        QCOMPARE(t->position(), qint64(9));
        form.ComboBox1->setEditText(QStringLiteral("4"));
        form.Button1Click();
        QCOMPARE(form.result(), int(QDialog::Accepted));
        QCOMPARE(form.SelectedSeries, QStringLiteral("4"));

        t->addTag(sortTagName(), QStringLiteral("N"), true);
        t->selectTag(sortTagName());
        form.FormShow();
        QCOMPARE(form.ComboBox1->count(), 0);
        QCOMPARE(form.ComboBox1->currentText(), QString());
        form.Button1Click();
        QCOMPARE(form.result(), int(QDialog::Rejected));
        // Cancelling on an empty list shows no message at all.
        QVERIFY(prompts.shown.isEmpty());
    }

    // Enter in the series list presses "Построить", whether the number was left as shown,
    // chosen from the list, or typed.
    void enterDraws_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("series");
        QTest::newRow("left as shown") << "shown"
                                       << "1";
        QTest::newRow("chosen from the list") << "chosen"
                                              << "3";
        QTest::newRow("typed") << "typed"
                               << "7";
    }
    void enterDraws()
    {
        QFETCH(QString, how);
        QFETCH(QString, series);
        auto t = table(numbered(10));
        TForm4 form(*t, prompts);
        form.show();
        form.activateWindow();
        // The window must be active, or the key clicks below would not reach the focused widget.
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QLineEdit* edit = form.ComboBox1->lineEdit();
        QTRY_VERIFY(QApplication::focusWidget() == edit ||
                    QApplication::focusWidget() == form.ComboBox1);
        // Focus may rest on the combo box or on its line edit, so the keys go to whichever one
        // holds it.
        QWidget* focused = QApplication::focusWidget();
        if (how == QLatin1String("chosen")) {
            form.ComboBox1->setCurrentIndex(2);
        } else if (how == QLatin1String("typed")) {
            // Selecting all makes the typed number replace the "1" already shown, rather than
            // producing "17".
            edit->selectAll();
            QTest::keyClicks(focused, series);
        }
        QTest::keyClick(focused, Qt::Key_Return);
        QVERIFY(form.isHidden());
        QCOMPARE(form.result(), int(QDialog::Accepted));
        QCOMPARE(form.SelectedSeries, series);
    }

    // Rows with F: one point in each series at X = F; T_1 and T_2 fall back to P_1, P_2.
    // Afterwards the filter is off and the table on its first row.
    void rowsWithF()
    {
        // Only the two N=4 rows count. The first row gives left 12.5 and right 7.5 (from P_2) at X
        // 20. The third gives left 3.25 (from P_1) and right 8 at X 10.
        auto t = table({{4, "12,5", "1", "", "7,5", "20"},
                        {3, "99", "", "99", "", "99"},
                        {4, "", "3,25", "8", "", "10"}});
        // The build must return the table to row 0 even from the last row.
        t->last();
        const ChartData data = chart::buildChart(*t, QStringLiteral("4"));
        QCOMPARE(data.rows, qint64(2));
        QCOMPARE(points(data.left), QList<QPointF>({{10, 3.25}, {20, 12.5}})); // by X
        QCOMPARE(points(data.right), QList<QPointF>({{10, 8}, {20, 7.5}}));
        QCOMPARE(data.left[0].color, QColor(Qt::red));
        QCOMPARE(data.right[0].color, QColor(Qt::green));
        QCOMPARE(data.title, QStringLiteral("Серия №4"));
        QCOMPARE(data.leftTitle, QStringLiteral("P,кН."));
        QCOMPARE(data.rightTitle, QStringLiteral("f,мм."));
        QCOMPARE(data.bottomTitle, QStringLiteral("t,сек."));
        QVERIFY(data.rightAxisLine);
        // Each maximum is the largest value plus one: 12.5 → 13.5, 8 → 9, 20 → 21.
        QCOMPARE(data.leftMax, 13.5);
        QCOMPARE(data.rightMax, 9.0);
        QCOMPARE(data.bottomMax, 21.0);
        QVERIFY(!t->filtered());
        QCOMPARE(t->visibleCount(), qint64(3));
        QCOMPARE(t->position(), qint64(0));
        QCOMPARE(t->filter(), QStringLiteral("N=4"));
    }

    // Without F: Series1 gets (T_2 or P_2, T_1 or P_1) in green, Series2 nothing.
    void rowsWithoutF()
    {
        auto t = table({{7, "", "2,5", "", "4", ""}});
        const ChartData data = chart::buildChart(*t, QStringLiteral("7"));
        QCOMPARE(points(data.left), QList<QPointF>({{4, 2.5}}));
        QCOMPARE(data.left[0].color, QColor(Qt::green));
        QVERIFY(data.right.empty());
        QVERIFY(!data.rightAxisLine);
        QCOMPARE(data.rightTitle, QString());
        QCOMPARE(data.bottomTitle, QStringLiteral("f,мм."));
        QCOMPARE(data.title, QStringLiteral("Серия №7"));
        // With the right series empty, the right axis keeps the default maximum of 1.
        QCOMPARE(data.rightMax, 1.0);
    }

    // Steps: (largest − smallest) / rows to the nearest whole number, halves to even.
    void steps_data()
    {
        QTest::addColumn<QString>("high");
        QTest::addColumn<double>("step");
        QTest::newRow("2.5 → 2") << "5" << 2.0;
        QTest::newRow("3.5 → 4") << "7" << 4.0;
        QTest::newRow("4.5 → 4") << "9" << 4.0;
        QTest::newRow("0.4 → 0, the chart chooses") << "0,8" << 0.0;
    }
    void steps()
    {
        QFETCH(QString, high);
        QFETCH(double, step);
        // Left values and F both run from 0 to high over two rows. So "7" gives 3.5, rounded to 4;
        // "9" gives 4.5, also 4; and "0,8" gives 0.4, rounded to 0.
        auto t = table({{5, "0", "", "0", "", "0"}, {5, high, "", "0", "", high}});
        const ChartData data = chart::buildChart(*t, QStringLiteral("5"));
        QCOMPARE(data.leftStep, step);
        QCOMPARE(data.bottomStep, step);
    }

    // No row passes (a number no row carries, a text that is no whole number): an empty
    // chart with axes 0…1 and no step.
    void noRowPasses_data()
    {
        QTest::addColumn<QString>("series");
        QTest::newRow("a number no row has") << "99";
        QTest::newRow("not a whole number") << "abc";
        QTest::newRow("a fraction") << "1,5";
    }
    void noRowPasses()
    {
        QFETCH(QString, series);
        auto t = table(numbered(3));
        const ChartData data = chart::buildChart(*t, series);
        QCOMPARE(data.rows, qint64(0));
        QVERIFY(data.left.empty() && data.right.empty());
        QCOMPARE(data.leftMax, 1.0);
        QCOMPARE(data.bottomMax, 1.0);
        QCOMPARE(data.leftStep, 0.0);
        QCOMPARE(data.title, QStringLiteral("Серия №") + series);
        // The filter no longer hides any of the three rows.
        QCOMPARE(t->visibleCount(), qint64(3));
    }

    // A value that is no number stops the build with the conversion's words; the table is
    // left as after any build.
    void valueThatIsNoNumber()
    {
        auto t = table({{1, "1", "", "1", "", "1"}, {2, "x1", "", "1", "", "5"}});
        // The row position is checked to be 0 afterwards, even though the failed build started
        // from the last row.
        t->last();
        try {
            chart::buildChart(*t, QStringLiteral("2"));
            QFAIL("the chart was built");
        } catch (const Error& e) {
            QCOMPARE(e.text(), QStringLiteral("'x1' is not a valid floating point value"));
        }
        QVERIFY(!t->filtered());
        QCOMPARE(t->visibleCount(), qint64(2));
        QCOMPARE(t->position(), qint64(0));
    }

    // The axis labels carry the operator's decimal separator.
    void axisLabels_data()
    {
        QTest::addColumn<bool>("russian");
        QTest::addColumn<QString>("point");
        QTest::newRow("ru") << true << ",";
        QTest::newRow("C") << false << ".";
    }
    void axisLabels()
    {
        QFETCH(bool, russian);
        QFETCH(QString, point);
        QLocale::setDefault(russian ? QLocale(QLocale::Russian, QLocale::Russia) : QLocale::c());
        // The two values 0.1 and 0.3 appear on both axes and as F, so some axis labels must be
        // fractions.
        const QString comma = russian ? QStringLiteral("0,3") : QStringLiteral("0.3");
        const QString other = russian ? QStringLiteral("0,1") : QStringLiteral("0.1");
        auto t = table({{2, comma, "", comma, "", other}, {2, other, "", other, "", comma}});
        TForm4 selection(*t, prompts);
        TForm3 window(*t, prompts);
        window.setSelection(selection);
        selection.SelectedSeries = QStringLiteral("2");
        QStringList labels;
        // The timer fires once showChart's event loop is running; reject ends the loop so
        // showChart returns.
        QTimer::singleShot(0, &window, [&] {
            window.Chart1->grab(); // the axes are laid out as the chart is drawn
            for (QGraphicsItem* item : window.Chart1->scene()->items())
                if (auto* text = dynamic_cast<QGraphicsTextItem*>(item))
                    labels.append(text->toPlainText());
            window.reject();
        });
        window.showChart();
        // The pattern keeps labels made of 0, a non-digit, then a digit, such as "0,2". The
        // non-digit is the separator compared below.
        const QStringList fractions = labels.filter(QRegularExpression(QStringLiteral("^0\\D\\d")));
        QVERIFY2(!fractions.isEmpty(), qPrintable(labels.join(QLatin1Char('|'))));
        for (const QString& label : fractions)
            QCOMPARE(label.mid(1, 1), point);
    }

    // The window: the series and axes as built, the markers' check box, and "Печать" on the
    // current printer without a dialog, landscape.
    void chartWindow()
    {
        // F is 3 and 1, so after sorting by X Series1 is (1, 30), (3, 10) and Series2 is (1, 6),
        // (3, 4). The maxima are each largest value plus one: 31, 4 and 7.
        auto t = table({{2, "10", "", "4", "", "3"}, {2, "30", "", "6", "", "1"}});
        TForm4 selection(*t, prompts);
        TForm3 window(*t, prompts);
        window.setSelection(selection);
        const QString pdf = dir.filePath(QStringLiteral("chart.pdf"));
        test::PdfPrinters printers(pdf);
        window.setPrinters(printers);
        QCOMPARE(window.windowTitle().trimmed(), QString()); // shows nothing
        QCOMPARE(window.size(), QSize(690, 448));
        QVERIFY(!window.CheckBox1->isChecked());
        QVERIFY(!window.Series1->pointsVisible());

        selection.SelectedSeries = QStringLiteral("2");
        bool checked = false;
        QTimer::singleShot(0, &window, [&] {
            checked = true;
            QCOMPARE(window.Series1->points(), QList<QPointF>({{1, 30}, {3, 10}}));
            QCOMPARE(window.Series2->points(), QList<QPointF>({{1, 6}, {3, 4}}));
            QCOMPARE(window.LeftAxis->max(), 31.0);
            QCOMPARE(window.BottomAxis->max(), 4.0);
            QCOMPARE(window.RightAxis->max(), 7.0);
            QCOMPARE(window.LeftAxis->titleText(), QStringLiteral("P,кН."));
            QVERIFY(window.RightAxis->isLineVisible());
            window.CheckBox1->click();
            QVERIFY(window.Series1->pointsVisible() && window.Series2->pointsVisible());
            window.Button1->click();
            window.reject();
        });
        QCOMPARE(window.showChart(), int(QDialog::Rejected));
        QVERIFY(checked);
        QCOMPARE(printers.printed, 1);
        // 842 x 595 points is A4 turned to landscape; the check is skipped where pdfinfo is
        // absent.
        if (test::hasHostTool(QStringLiteral("/usr/bin/pdfinfo"))) {
            const QString info = run(QStringLiteral("/usr/bin/pdfinfo"), {pdf});
            QVERIFY2(info.contains(QStringLiteral("Page size:")) &&
                         info.contains(QStringLiteral("842 x 595")),
                     qPrintable(info));
            QVERIFY(run(QStringLiteral("/usr/bin/pdftotext"), {pdf, QStringLiteral("-")})
                        .contains(QStringLiteral("Серия №2")));
        }
        // Without a printer "Печать" saves the chart as a landscape PDF.
        QVERIFY(prompts.shown.isEmpty());
        // With no printer present, the click takes the save path, and the queued name answers the
        // file dialog.
        printers.present = false;
        const QString saved = dir.filePath(QStringLiteral("saved chart.pdf"));
        prompts.push(saved);
        window.Button1->click();
        // The printer count stays at one, since the second page went to a file.
        QCOMPARE(printers.printed, 1);
        QCOMPARE(prompts.shown.size(), 3); // no printer, the file dialog, where the PDF went
        QCOMPARE(prompts.shown[0].text,
                 QStringLiteral("Принтер не установлен: график будет сохранен в файл PDF."));
        QCOMPARE(prompts.shown[1].spec.filter, QStringLiteral("Файлы PDF|*.pdf"));
        QVERIFY2(prompts.shown[1].spec.fileName.endsWith(QStringLiteral(" серия 2.pdf")),
                 qPrintable(prompts.shown[1].spec.fileName));
        QCOMPARE(prompts.shown[2].text,
                 QStringLiteral("Файл записан: ") + QDir::toNativeSeparators(saved));
        if (test::hasHostTool(QStringLiteral("/usr/bin/pdfinfo")))
            QVERIFY(run(QStringLiteral("/usr/bin/pdfinfo"), {saved})
                        .contains(QStringLiteral("842 x 595")));
        QVERIFY(QFile::exists(saved));
    }
};

T7_TEST_MAIN(TestChart)
#include "tst_chart.moc"
