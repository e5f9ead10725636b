#include "archive/archive.h"
#include "common/error.h"
#include "common/product.h"
#include "common/settings.h"
#include "data/measurement.h"
#include "tests/output/workbook_reader.h"
#include "tests/support/scripted_prompts.h"
#include "tests/support/test_env.h"
#include "tests/support/test_main.h"
#include "tests/support/trigger.h"
#include "ui/archive_window.h"
#include "ui/main.h"

#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace t7;

namespace {

// A data file of `rows` different instrument rows: a second apart from 9:00 on 1 March 2020,
// T_1 100 + row % 300 with a decimal comma on every other row, a comment on every tenth.
void makeFile(const QString& path, int rows)
{
    createMeasurementFile(path, QDate(2020, 1, 1));
    dbf::Table table;
    table.open(path, measurementRequirements());
    table.beginBatch();
    for (int i = 0; i < rows; ++i) {
        table.append();
        table.setInteger(u"N", i % 9999 + 1);
        table.setText(u"DATE", QStringLiteral("01.03.2020"));
        table.setText(u"TIME", QTime(9, 0).addSecs(i).toString(QStringLiteral("HH:mm:ss")));
        table.setText(u"T_1", i % 2 ? QStringLiteral("%1,5").arg(100 + i % 300)
                                    : QString::number(100 + i % 300));
        table.setText(u"T_2", QString::number(200 + i % 50));
        if (i % 10 == 0)
            table.setText(u"COMMENT", QStringLiteral("плита %1").arg(i / 10));
        table.post();
    }
    table.endBatch();
}

} // namespace

class TestArchiveWindow : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    test::ScriptedPrompts prompts;

    QString path(const QString& name) { return dir.filePath(name); }

private slots:
    void initTestCase()
    {
        test::isolateSettings(dir);
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    }

    // The found rows come from the reader's thread a page at a time, only the pages looked
    // at, in any column's order; a later query supersedes one still waiting; and the reads
    // answer while another program holds the archive's write lock, as a long import does.
    void modelReadsPages()
    {
        const QString file = path(QStringLiteral("pages.db"));
        makeFile(file, 1200);
        const QString where = path(QStringLiteral("pages.sqlite"));
        {
            archive::Archive store(archive::parseLocation(where));
            QCOMPARE(store.importFile(file).added, 1200);
        }
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("w"));
        db.setDatabaseName(where);
        QVERIFY(db.open());
        QSqlQuery writer(db);
        QVERIFY(writer.exec(QStringLiteral("BEGIN IMMEDIATE")));

        archive::ArchiveReader reader(archive::parseLocation(where));
        ArchiveModel model;
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setReader(&reader);
        QSignalSpy counted(&model, &ArchiveModel::counted);
        archive::SearchQuery plates;
        plates.comment = QStringLiteral("плита");
        model.setQuery(plates);
        model.setQuery({}); // supersedes the first before its answer
        QVERIFY(model.busy());
        QTRY_COMPARE(model.rowCount(), 1200);
        QCOMPARE(counted.size(), 1);
        const auto cell = [&model](int row, int column) {
            model.observation(row);
            if (!QTest::qWaitFor([&] { return model.isRead(row); }, 10000))
                return QVariant();
            return model.index(row, column).data();
        };
        const int t1 = model.columnOf(QStringLiteral("T_1"));
        const int time = model.columnOf(QStringLiteral("TIME"));
        QCOMPARE(cell(0, time).toString(), QStringLiteral("09:00:00"));
        const qint64 before = model.pagesRead();
        QCOMPARE(cell(1100, time).toString(), QStringLiteral("09:18:20"));
        QCOMPARE(model.pagesRead(), before + 1); // the third page alone
        QCOMPARE(cell(1199, time).toString(), QStringLiteral("09:19:59"));
        QCOMPARE(model.pagesRead(), before + 1);
        QCOMPARE(cell(1199, model.columnCount() - 2).toString(), file);
        QCOMPARE(cell(1199, model.columnCount() - 1).toInt(), 1200);
        QTRY_VERIFY(!model.busy());

        model.sort(t1, Qt::DescendingOrder);
        QCOMPARE(cell(0, t1).toString(), QStringLiteral("399,5"));
        // Rows 299, 599, 899 and 1199 have the most; equal ones go by number, backwards too.
        QCOMPARE(cell(0, model.columnCount() - 1).toInt(), 1200);
        QCOMPARE(cell(3, model.columnCount() - 1).toInt(), 300);
        model.setQuery(plates);
        QTRY_COMPARE(model.rowCount(), 120);
        writer.exec(QStringLiteral("ROLLBACK"));
        writer.finish();
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("w"));
    }

    // The window from the main window's menu: a search, the figures of the rows marked, a
    // found row's file opened at its row, its history, and the rows found written as CSV.
    void searchOpenHistoryExport()
    {
        TForm1 form(prompts);
        form.FormCreate();
        form.show();
        const QString file = path(QStringLiteral("lab.db"));
        makeFile(file, 30);
        archive::Archive(archive::ownLocation()).importFile(file);

        QVERIFY(test::trigger(&form, "Archive1"));
        ArchiveWindow* window = form.archiveWindow();
        QVERIFY(window && window->isVisible());
        window->Comment->setText(QStringLiteral("ПЛИТА"));
        window->From->setText(QStringLiteral("01.03.2020"));
        window->To->setText(QStringLiteral("2020-03-01"));
        window->ValueTo->setText(QStringLiteral("115"));
        QVERIFY(test::trigger(window, "Find"));
        QTRY_COMPARE(window->model().rowCount(), 2); // rows 0 and 10 (T_1 100, 110)
        window->table()->selectAll();
        QTRY_COMPARE(
            window->Status->text(),
            QStringLiteral("Найдено: 2  |  Выделено: 2  |  A2: n 2, среднее 105,0, s 7,1, V "
                           "6,7 %, мин. 100, макс. 110  |  dt: n 2, среднее 205,0, s 7,1, V "
                           "3,4 %, мин. 200, макс. 210"));
        window->ValueTo->setText(QStringLiteral("сто"));
        QVERIFY(test::trigger(window, "Find"));
        QCOMPARE(prompts.shown.last().kind, QStringLiteral("message"));
        QVERIFY(prompts.shown.last().text.contains(QStringLiteral("не число")));
        window->ValueTo->clear();
        QVERIFY(test::trigger(window, "Find"));
        QTRY_COMPARE(window->model().rowCount(), 3);
        QTRY_VERIFY(window->model().isRead(1));

        // The second found row opens at its row, by "Открыть"'s road.
        window->table()->setCurrentIndex(window->model().index(1, 0));
        QVERIFY(test::trigger(window, "Open"));
        QVERIFY(form.commands().TableOpen());
        QCOMPARE(form.DBGridPro1->currentIndex().row(), 10);

        // A change made in the window shows in the history of that row.
        const int comment = form.DBGridPro1->columnIndex(QStringLiteral("COMMENT"));
        form.DBGridPro1->model()->setData(form.DBGridPro1->model()->index(10, comment),
                                          QStringLiteral("плита 1, скол"));
        form.DBGridPro1->setCurrentIndex(form.DBGridPro1->model()->index(11, comment));
        QTRY_VERIFY(!archive::Archive(archive::ownLocation()).history(file).empty());
        // And the archive follows the file: the observation holds the new comment.
        archive::SearchQuery chipped;
        chipped.comment = QStringLiteral("скол");
        QTRY_COMPARE(archive::Archive(archive::ownLocation()).count(chipped), 1);
        // The history comes from the reader: read off the dialog once it shows.
        QStringList shown;
        QTimer watch;
        connect(&watch, &QTimer::timeout, this, [&shown, &watch] {
            auto* history = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!history)
                return;
            watch.stop();
            const auto* table = history->findChild<QTableWidget*>(QStringLiteral("Changes"));
            for (int row = 0; row < table->rowCount(); ++row)
                for (int column = 3; column < 6; ++column)
                    shown << table->item(row, column)->text();
            history->reject();
        });
        watch.start(20);
        QVERIFY(test::trigger(window, "History"));
        QTRY_COMPARE(shown, QStringList({"Примечание", "плита 1", "плита 1, скол"}));

        const QString csv = path(QStringLiteral("found.csv"));
        prompts.push(csv);
        QVERIFY(test::trigger(window, "Export"));
        QTRY_VERIFY(window->Status->text().contains(QStringLiteral("Записано:")));
        QFile written(csv);
        QVERIFY(written.open(QIODevice::ReadOnly));
        // As the report's CSV: a byte order mark, ";" between the cells.
        const QByteArray bytes = written.readAll();
        QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
        const QStringList lines = QString::fromUtf8(bytes.mid(3)).split(QStringLiteral("\r\n"));
        QCOMPARE(lines.size(), 5); // the header, three rows (no value bound now), the end
        QCOMPARE(lines[0], archive::csvHeader().replace(QLatin1Char(','), QLatin1Char(';')));
        QVERIFY2(lines[2].contains(QStringLiteral(";плита 1, скол;")), qPrintable(lines[2]));
        // And as a workbook: numbers, dates and times as such.
        const QString xlsx = path(QStringLiteral("found.xlsx"));
        prompts.push(xlsx);
        QVERIFY(test::trigger(window, "Export"));
        QTRY_VERIFY(window->Status->text().contains(QStringLiteral("found.xlsx")) &&
                    window->Status->text().contains(QStringLiteral("Записано:")));
        // Read with the host's unzip, which a Windows test under Wine cannot start.
        if (!test::hasHostTool(QStringLiteral("/usr/bin/unzip")))
            return;
        const test::Workbook book = test::Workbook::read(xlsx);
        QVERIFY(book.valid);
        QCOMPARE(book.text(QStringLiteral("A1")), QStringLiteral("ID"));
        const int date = int(archive::archivedFields().indexOf(QStringLiteral("DATE"))) + 2;
        const int t1 = int(archive::archivedFields().indexOf(QStringLiteral("T_1"))) + 2;
        const auto at = [](int column, int row) {
            return QString(QChar(u'A' + column)) + QString::number(row);
        };
        QCOMPARE(book.cells.value(at(date, 2)).value, QStringLiteral("43891")); // 1 March 2020
        QCOMPARE(book.cells.value(at(date, 2)).format, QStringLiteral("dd.mm.yyyy"));
        QCOMPARE(book.cells.value(at(t1, 3)).value, QStringLiteral("110"));
        QVERIFY(!book.cells.value(at(t1, 3)).text);
        QVERIFY(!book.cells.contains(at(0, 5))); // three rows
        prompts.pushAnswer(Answer::No);
        form.close();
        QVERIFY(prompts.exhausted());
    }

    // The archive's settings: the own file or a server, checked before they are kept.
    void settingsOfTheArchive()
    {
        const std::unique_ptr<QSettings> settings = openSettings();
        ArchiveSettings dialog(prompts, *settings);
        QVERIFY(dialog.Keep->isChecked() && dialog.Own->isChecked());
        QVERIFY(!dialog.Uri->isEnabled());
        const qsizetype said = prompts.shown.size();
        dialog.checkConnection();
        QTRY_COMPARE(prompts.shown.size(), said + 1);
        QVERIFY2(prompts.shown.last().text.startsWith(QStringLiteral("Соединение с архивом")),
                 qPrintable(prompts.shown.last().text));

        dialog.Server->setChecked(true);
        QVERIFY(dialog.Uri->isEnabled());
        dialog.Uri->setText(QStringLiteral("labserver/teskar7"));
        QVERIFY_THROWS_EXCEPTION(Error, dialog.save());
        QVERIFY(!settings->contains(QStringLiteral("Archive")));
        const QString away =
            QStringLiteral("postgresql://lab@127.0.0.1:9/lab?sslmode=disable&connect_timeout=2");
        dialog.Uri->setText(away);
        dialog.checkConnection();
        QTRY_COMPARE(prompts.shown.size(), said + 2);
#ifdef Q_OS_WIN
        // No server archive in the Windows program, and it says where there is one.
        const QString why = QStringLiteral("в программе для Linux");
#else
        const QString why = QStringLiteral("недоступен");
#endif
        QVERIFY2(prompts.shown.last().text.contains(why), qPrintable(prompts.shown.last().text));
        dialog.save();
        QCOMPARE(settings->value(QStringLiteral("Archive")).toString(), away);
        QCOMPARE(archive::defaultLocation().display, away);

        dialog.Own->setChecked(true);
        dialog.Keep->setChecked(false);
        QVERIFY(!dialog.Own->isEnabled() && !dialog.Check->isEnabled());
        dialog.save();
        QVERIFY(settings->value(QStringLiteral("Archive_Off")).toBool());
        dialog.Keep->setChecked(true);
        dialog.save();
        QVERIFY(!settings->contains(QStringLiteral("Archive")));
        QVERIFY(!settings->value(QStringLiteral("Archive_Off")).toBool());
    }
};

T7_TEST_MAIN(TestArchiveWindow)
#include "tst_archive_window.moc"
