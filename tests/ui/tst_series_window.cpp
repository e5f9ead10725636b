/*
 * Opens the series window and the curves window from the main window and checks their figures
 * against readings written for each test, with questions answered from a scripted queue. The
 * series window computes in the background and emits shown once a result is on screen, so each
 * change is followed by settle, which waits for that signal; openSeries deals with the first
 * result possibly being there already. The tests also check the links back to the main window:
 * selecting a series selects its records in the grid, left-out readings carry tooltips in the
 * grid's model, edits and undo in the data file are followed, and rules, verdicts and curves land
 * in the archive.
 */
#include "common/product.h"
#include "data/measurement.h"
#include "tests/support/scripted_prompts.h"
#include "tests/support/test_env.h"
#include "tests/support/test_main.h"
#include "tests/support/trigger.h"
#include "ui/curves_window.h"
#include "ui/main.h"
#include "ui/series_window.h"

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace t7;

// The series window and the curves window, from the main window's Сервис menu.
class TestSeriesWindow : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    // Answers handed out in order to whatever the windows ask; cleanup fails if one is left.
    test::ScriptedPrompts prompts;
    std::unique_ptr<TForm1> form;
    QString path(const QString& name) { return dir.filePath(name); }

    // Series 2 holds the ten readings with 388 far out; series 5 three alike.
    QString seriesFile()
    {
        const QString file = path(QStringLiteral("series.db"));
        createMeasurementFile(file, QDate(2026, 12, 14));
        dbf::Table table;
        table.open(file, measurementRequirements());
        // Counts up across both series, so every row gets its own time.
        int minute = 0;
        const auto add = [&](int number, const char* t2) {
            table.append();
            table.setInteger(u"N", number);
            table.setText(u"T_2", QString::fromLatin1(t2));
            table.setText(u"DATE", QStringLiteral("14.12.2026"));
            table.setText(u"TIME",
                          QStringLiteral("12:%1:00").arg(minute++, 2, 10, QLatin1Char('0')));
            table.post();
        };
        // Series 2: the mean of all ten is 3139 / 10 = 313,9; without 388 it is 2751 / 9 = 305,67.
        for (const char* t2 :
             {"312", "305", "298", "320", "301", "295", "310", "388", "303", "307"})
            add(2, t2);
        // Series 5 takes records 10 to 12.
        for (int i = 0; i < 3; ++i)
            add(5, "40");
        return file;
    }

    SeriesWindow* openSeries()
    {
        // This path answers the open-file question that N3 asks.
        prompts.push(seriesFile());
        if (!test::trigger(form.get(), "N3"))
            return nullptr;
        if (!test::trigger(form.get(), "Series1"))
            return nullptr;
        SeriesWindow* window = form->seriesWindow();
        // A first result already shown would make a wait time out on a signal already sent, so it
        // waits only while busy or with no verdicts; the wait's result is not checked here.
        if (window && (window->busy() || window->verdicts().empty()))
            QSignalSpy(window, &SeriesWindow::shown).wait(10000);
        return window;
    }

    static bool settle(SeriesWindow* window)
    {
        // The spy is made after the caller's change, which relies on the result arriving later
        // through the event loop.
        QSignalSpy shown(window, &SeriesWindow::shown);
        return shown.wait(10000);
    }

private slots:
    void initTestCase()
    {
        test::isolateSettings(dir);
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    }

    void init()
    {
        setApplicationTitle(ProductTitle());
        form = std::make_unique<TForm1>(prompts);
        form->FormCreate();
        form->resize(900, 600);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }

    void cleanup()
    {
        form->close();
        form.reset();
        QVERIFY2(prompts.exhausted(), "an answer was left unused");
    }

    // The series with their figures; a series chosen selects its rows in the grid, and the
    // reading the rule left out is marked there with why.
    void seriesShowAndSelect()
    {
        SeriesWindow* window = openSeries();
        QVERIFY(window);
        QCOMPARE(window->seriesTable()->rowCount(), 2);
        window->ruleBox()->setCurrentIndex(1); // Grubbs, α = 0,05
        // Changing the rule starts a new computation, so the table is read only after it is shown.
        QVERIFY(settle(window));
        QTableWidget* table = window->seriesTable();
        QCOMPARE(table->item(0, 0)->text(), QStringLiteral("2"));
        // Nine readings kept, 388 left out.
        QCOMPARE(table->item(0, 1)->text(), QStringLiteral("9"));
        QCOMPARE(table->item(0, 3)->text(), QStringLiteral("305,67"));
        QCOMPARE(table->item(1, 1)->text(), QStringLiteral("3"));
        table->selectRow(0);
        // Series 2 is the first ten records, 0 to 9, so selecting its row selects exactly those in
        // the grid.
        QCOMPARE(form->DBGridPro1->selectedRecords(),
                 (std::vector<quint32>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
        QCOMPARE(window->readingsTable()->rowCount(), 10);
        // Row 7 is the reading 388, marked with the Grubbs rule.
        QVERIFY(window->readingsTable()->item(7, 2)->text().contains(QStringLiteral("Граббса")));
        MeasurementModel* model = form->DBGridPro1->measurementModel();
        const int column = form->DBGridPro1->columnIndex(QStringLiteral("T_2"));
        // G = (388 − 313,9) / s, where s, the sample deviation of all ten, is about 27,0; 2,743
        // exceeds the critical 2,290 for ten readings.
        QVERIFY(model->data(model->index(7, column), Qt::ToolTipRole)
                    .toString()
                    .contains(QStringLiteral("G = 2,743 > G крит. = 2,290")));
        // A reading that was kept carries no tooltip at all.
        QVERIFY(!model->data(model->index(6, column), Qt::ToolTipRole).isValid());

        // A reading left out by hand, with the operator's reason; taken back again.
        window->readingsTable()->selectRow(0);
        // The operator's reason, asked when a reading is left out by hand.
        prompts.push(QStringLiteral("скол у края"));
        window->leaveOutCurrent();
        QVERIFY(settle(window));
        // Two left out now: 388 by the rule and the first reading by hand.
        QCOMPARE(table->item(0, 2)->text(), QStringLiteral("2"));
        QVERIFY(model->data(model->index(0, column), Qt::ToolTipRole)
                    .toString()
                    .contains(QStringLiteral("скол у края")));
        window->readingsTable()->selectRow(0);
        // On a reading already left out, leaveOutCurrent takes it back without asking, as no
        // answer is pushed for it.
        window->leaveOutCurrent();
        QVERIFY(settle(window));
        QCOMPARE(table->item(0, 2)->text(), QStringLiteral("1"));
    }

    // A rule of the lab's, filled in its dialog, is kept in the archive and judges at once; it
    // is there to choose afterwards.
    void labRule()
    {
        SeriesWindow* window = openSeries();
        QVERIFY(window);
        // A zero timer fires only once the event loop runs, which is after the click below opens
        // the dialog; it then finds the visible RuleDialog among top-level widgets, fills it and
        // presses OK.
        QTimer::singleShot(0, this, [] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                if (top->objectName() != QLatin1String("RuleDialog") || !top->isVisible())
                    continue;
                const QList<QLineEdit*> edits = top->findChildren<QLineEdit*>();
                top->findChild<QComboBox*>()->setCurrentIndex(1); // from the median
                // Line edits are taken by position: the first gets the name, the third and fourth
                // get 5 and 20.
                edits[0]->setText(QStringLiteral("П5"));
                edits[2]->setText(QStringLiteral("5"));
                edits[3]->setText(QStringLiteral("20"));
                top->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
            }
        });
        QPushButton* add = nullptr;
        // The button is found by its label text.
        for (QPushButton* button : window->findChildren<QPushButton*>())
            if (button->text() == QStringLiteral("Правило лаборатории…"))
                add = button;
        QVERIFY(add);
        add->click();
        QVERIFY(settle(window));
        QCOMPARE(window->ruleBox()->currentData().toString(), QStringLiteral("П5"));
        // A rule kept for the first time is version 1.
        QVERIFY(window->statusLabel()->text().contains(QStringLiteral("версия 1")));
        QCOMPARE(window->verdicts().front().rule.name, QStringLiteral("П5"));
        QCOMPARE(window->verdicts().front().rule.version, 1);
        // 388 is more than 5 % from the median 306; 3 % of the readings does not reject.
        QCOMPARE(window->seriesTable()->item(0, 2)->text(), QStringLiteral("1"));
        // Kept again with other numbers: its next version judges, and the verdicts name it.
        OutlierRule wider = *OutlierRule::parse(QStringLiteral("percent:30:20"));
        wider.name = QStringLiteral("П5");
        window->addRule(wider);
        QVERIFY(settle(window));
        QCOMPARE(window->verdicts().front().rule.version, 2);
        // 30 % of the median 306 is 91,8 and 388 is 82 away, so nothing is left out; under 5 %,
        // 15,3, the 388 fell out while 320, 14 away, stayed.
        QCOMPARE(window->seriesTable()->item(0, 2)->text(), QStringLiteral("0"));
        QVERIFY(window->ruleBox()->currentText().contains(QStringLiteral("версия 2")));
        // A separate Archive at the default location reads back what the window kept.
        archive::Archive store(archive::defaultLocation());
        // Asked with a version, the archive gives that one; asked without, the newest.
        QCOMPARE(store.rule(QStringLiteral("П5"), 1)->percent, 5.0);
        QCOMPARE(store.rule(QStringLiteral("П5"))->percent, 30.0);
    }

    // It follows the file: an edit of a reading, and its undo.
    void followsTheFile()
    {
        SeriesWindow* window = openSeries();
        QVERIFY(window);
        // Series 5 is the second row: three readings of 40.
        QCOMPARE(window->seriesTable()->item(1, 3)->text(), QStringLiteral("40,00"));
        // Record 10 is the first reading of series 5: (43 + 40 + 40) / 3 = 41,00.
        form->dataFile().editRecord(10, {{QStringLiteral("T_2"), QStringLiteral("43")}});
        QVERIFY(settle(window));
        QCOMPARE(window->seriesTable()->item(1, 3)->text(), QStringLiteral("41,00"));
        // Undo restores 40, and the window follows it as it followed the edit.
        QVERIFY(test::trigger(form.get(), "Undo1"));
        QVERIFY(settle(window));
        QCOMPARE(window->seriesTable()->item(1, 3)->text(), QStringLiteral("40,00"));
        // A verdict against a required value, kept in the archive.
        window->requiredEdit()->setText(QStringLiteral("300"));
        // Setting the text alone starts nothing; the window reacts to editingFinished, emitted by
        // hand here.
        emit window->requiredEdit()->editingFinished();
        QVERIFY(settle(window));
        // Column 10 holds the verdict: 305,67 meets the required 300, while 40 does not.
        QVERIFY(
            window->seriesTable()->item(0, 10)->text().contains(QStringLiteral("соответствует")));
        QVERIFY(window->seriesTable()->item(1, 10)->text().contains(
            QStringLiteral("не соответствует")));
        QVERIFY(window->statusLabel()->text().startsWith(QStringLiteral("По 2 сериям")));
        QVERIFY(window->statusLabel()->text().endsWith(QStringLiteral("соответствуют 1 из 2")));
        // One verdict per series is written, hence 2 in the status and in the archive.
        window->recordVerdicts();
        QVERIFY(settle(window));
        QCOMPARE(window->statusLabel()->text(), QStringLiteral("Заключения записаны в архив: 2"));
        archive::Archive store(archive::defaultLocation());
        // Verdicts are looked up by the data file's absolute path.
        QCOMPARE(
            store.verdicts(QFileInfo(path(QStringLiteral("series.db"))).absoluteFilePath()).size(),
            size_t(2));
    }

    // A curve from a CSV file: its line and the pair it left out, kept as versions, and then
    // turning the series' readings into strengths.
    void curvesWindow()
    {
        const QString pairs = path(QStringLiteral("pairs.csv"));
        QFile csv(pairs);
        QVERIFY(csv.open(QIODevice::WriteOnly));
        // Twelve pairs of H and R with decimal commas; the ninth pair, 32,4 and 36,9, lies far
        // above the others' line and is expected left out as row 8.
        csv.write("H;R\n20,1;18,5\n22,5;21,0\n24,0;23,8\n25,2;24,1\n26,8;27,5\n28,0;27,0\n"
                  "29,5;30,2\n31,0;31,5\n32,4;36,9\n34,0;34,0\n35,5;36,2\n37,0;38,1\n");
        csv.close();
        QVERIFY(test::trigger(form.get(), "Curves1"));
        CurvesWindow* curves = form->curvesWindow();
        QVERIFY(curves);
        // The first answered signal means the window is ready before pairs are imported.
        QVERIFY(QSignalSpy(curves, &CurvesWindow::answered).wait(10000));
        curves->importPairs(pairs);
        QCOMPARE(curves->pairsTable()->rowCount(), 12);
        QVERIFY2(curves->figuresLabel()->text().contains(QStringLiteral("R = -4,1984 + 1,1418·H")),
                 qPrintable(curves->figuresLabel()->text()));
        QVERIFY(curves->figuresLabel()->text().contains(QStringLiteral("Пригодна")));
        QVERIFY(curves->pairsTable()->item(8, 2)->text().contains(QStringLiteral("исключена")));
        QCOMPARE(curves->chartView()->chart()->series().size(), 3);
        curves->nameEdit()->setText(QStringLiteral("плита"));
        QSignalSpy answered(curves, &CurvesWindow::answered);
        curves->storeVersion();
        QVERIFY(answered.wait(10000));
        QVERIFY(curves->statusLabel()->text().contains(QStringLiteral("версия 1")));
        // storeVersion answers once on storing and once more when the curve list reloads; this
        // waits for the second.
        QTRY_COMPARE_WITH_TIMEOUT(answered.size(), 2, 10000); // the list again
        QCOMPARE(curves->curveList()->count(), 1);

        SeriesWindow* window = openSeries();
        QVERIFY(window);
        // refresh makes the series window read the curves again, so the one just kept can be
        // chosen.
        window->refresh();
        QVERIFY(settle(window));
        // The curve is expected at index 1, after the box's first entry.
        QCOMPARE(window->curveBox()->findText(QStringLiteral("плита")), 1);
        window->curveBox()->setCurrentIndex(1);
        // setCurrentIndex does not emit activated, which Qt sends only for a user's choice, so it
        // is emitted by hand.
        emit window->curveBox()->activated(1);
        QVERIFY(settle(window));
        // 40 is past the curve's range of H (20,1 to 37): said beside the result.
        const QString said = window->seriesTable()->item(1, 10)->text();
        QVERIFY2(said.contains(QStringLiteral("МПа")) &&
                     said.contains(QStringLiteral("вне диапазона")),
                 qPrintable(said));
    }
};

// The class is declared in this .cpp with Q_OBJECT, so the moc output is included after it.
T7_TEST_MAIN(TestSeriesWindow)
#include "tst_series_window.moc"
