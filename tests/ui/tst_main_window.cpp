/*
 * Drives the main window TForm1 end to end through its actions, keys, grid calls and drag events,
 * and answers every dialog in advance from a ScriptedPrompts queue. Each case gets a fresh window
 * in init, and cleanup requires that every queued answer was used, so a case must push exactly the
 * answers its dialogs will ask for. Data files are made in a temporary folder through the dbf
 * engine by makeFile. Results are checked both in the window (grid order, footers, status bar,
 * settings) and by opening the file again apart from the window. Settings live in the same
 * temporary folder for the whole run, and the default locale is Russian, so numbers show decimal
 * commas.
 */
#include "common/product.h"
#include "data/measurement.h"
#include "tests/support/scripted_prompts.h"
#include "tests/support/test_env.h"
#include "tests/support/test_main.h"
#include "tests/support/trigger.h"
#include "ui/main.h"
#include "ui/widget_prompts.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>

using namespace t7;

namespace {

// One record for makeFile; an empty date stands for the default day that makeFile writes in its
// place.
struct Row
{
    Row(int number, const char* first, const char* second, const char* day = "")
        : n(number), t1(QString::fromUtf8(first)), t2(QString::fromUtf8(second)),
          date(QString::fromUtf8(day))
    {}
    int n;
    QString t1, t2, date;
};

// A data file with the given rows, written through the engine.
void makeFile(const QString& path, const QList<Row>& rows)
{
    // The empty file is created first; each row is then appended, filled and posted in that order.
    // All rows share the same TIME, and DATE falls back to 01.01.2020 when the row gives none.
    createMeasurementFile(path, QDate(2020, 1, 1));
    dbf::Table table;
    table.open(path, measurementRequirements());
    for (const Row& row : rows) {
        table.append();
        table.setInteger(u"N", row.n);
        table.setText(u"T_1", row.t1);
        table.setText(u"T_2", row.t2);
        table.setText(u"DATE", row.date.isEmpty() ? QStringLiteral("01.01.2020") : row.date);
        table.setText(u"TIME", QStringLiteral("12:00:00"));
        table.post();
    }
}

// Looks up the width given for a field in measurementGridColumns, or 0 when the field is not
// described there. titlesAtALargerScale uses it to rebuild the described widths, and a 0 means
// that column adds nothing to the sum.
int specWidth(const QString& field)
{
    for (const GridColumnSpec& spec : measurementGridColumns())
        if (spec.field == field)
            return spec.width;
    return 0;
}

// Lists N for every record in the order table.order() presents, which is the sorted order while a
// sort is active; a record whose N has no value shows as -1.
QList<int> shownNumbers(dbf::Table& table)
{
    QList<int> numbers;
    for (quint32 record : table.order())
        numbers.append(table.integerOf(record, table.fieldIndex(u"N")).value_or(-1));
    return numbers;
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    // Holds the queued answers and, in shown, a record of every dialog or message raised; it lives
    // across cases, so init clears the record.
    test::ScriptedPrompts prompts;
    // Made again in init and destroyed in cleanup, so no file, selection or sort carries from one
    // case into the next.
    std::unique_ptr<TForm1> form;

    QString path(const QString& name) { return dir.filePath(name); }

    // Queues the file name as the answer to the dialog that triggering N3 raises, then requires a
    // table to be open. A failing QVERIFY here returns only from this helper; the calling case
    // goes on, with the failure already recorded.
    void openFile(const QString& file)
    {
        prompts.push(file);
        QVERIFY(test::trigger(form.get(), "N3"));
        QVERIFY(form->commands().TableOpen());
    }

    // Replaces the selection with whole rows, given as grid row numbers in the order shown;
    // selecting column 0 with the Rows flag takes the entire row.
    void select(const QList<int>& rows)
    {
        TDBGridPro* grid = form->DBGridPro1;
        grid->clearSelection();
        for (int row : rows)
            grid->selectionModel()->select(grid->model()->index(row, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    // Finds the column by field name and returns the footer text the grid holds for it.
    QString footer(const char* field)
    {
        const int column = form->DBGridPro1->columnIndex(QLatin1String(field));
        return form->DBGridPro1->Columns()[size_t(column)].FooterText;
    }

    // Opens a second table on the file, apart from the window's Dbf1, so the numbers come in the
    // order a fresh open gives; renumberingFollowsTheShownOrder expects that to be file order.
    QList<int> numbersInFile(const QString& file)
    {
        dbf::Table table;
        table.open(file, measurementRequirements(), true);
        return shownNumbers(table);
    }

private slots:
    void initTestCase()
    {
        // Runs once for the whole class; stored settings such as Table_1 survive from case to
        // case, which is why some cases remove the layout before opening.
        test::isolateSettings(dir);
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    }

    void init()
    {
        prompts.shown.clear();
        // The title is set back before each window because openAndClose checks that the
        // application title follows the open file.
        setApplicationTitle(ProductTitle());
        form = std::make_unique<TForm1>(prompts);
        // FormCreate is called after construction, and the window is shown and waited for, so key
        // clicks, focus and header geometry behave as they would on screen.
        form->FormCreate();
        form->resize(900, 600);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }

    void cleanup()
    {
        form->close();
        form.reset();
        // An answer left over means a dialog the case expected never appeared.
        QVERIFY2(prompts.exhausted(), "an answer was left unused");
    }

    void startState()
    {
        QVERIFY(form->DBGridPro1->isHidden());
        QVERIFY(form->noFileLook());
        QCOMPARE(form->windowTitle(), QStringLiteral("ТЕСКАР-7"));
        // With no file open, every command of fileCommands is expected to be disabled, and the
        // listed commands below enabled.
        for (QObject* command : form->fileCommands())
            QVERIFY2(!command->property("enabled").toBool(), qPrintable(command->objectName()));
        for (QObject* command :
             QList<QObject*>{form->N2, form->N3, form->N11, form->N24, form->N26, form->ToolButton1,
                             form->ToolButton2, form->ToolButton6, form->N15, form->N21})
            QVERIFY(command->property("enabled").toBool());
        // N36 is never visible, which is also why openAndClose skips it when checking that file
        // commands are enabled.
        QVERIFY(!form->N36->isVisible());
        QCOMPARE(form->findChild<QAction*>(QStringLiteral("N36")), form->N36);
        QCOMPARE(form->findChild<QToolButton*>(QStringLiteral("ToolButton3")), form->ToolButton3);
        QCOMPARE(form->N5->shortcut(), QKeySequence(QStringLiteral("Ctrl+S")));
        // The first start wrote the working folder at once.
        QVERIFY(form->settings()->contains(QStringLiteral("Default_dir")));
        QCOMPARE(form->HelpFile, QStringLiteral("TESKAR.HLP"));
        // Ctrl+S and Ctrl+P do nothing while their commands are disabled.
        QSignalSpy saved(form->N5, &QAction::triggered);
        QSignalSpy printed(form->N9, &QAction::triggered);
        form->activateWindow();
        QTest::keyClick(form.get(), Qt::Key_S, Qt::ControlModifier);
        QTest::keyClick(form.get(), Qt::Key_P, Qt::ControlModifier);
        QCOMPARE(saved.size(), 0);
        QCOMPARE(printed.size(), 0);
    }

    void shortcutsWorkWhileEnabled()
    {
        const QString file = path(QStringLiteral("keys.db"));
        // With a file open, Ctrl+S fires N5 exactly once, and the table is still open afterwards.
        makeFile(file, {{1, "1", "1"}});
        openFile(file);
        QSignalSpy saved(form->N5, &QAction::triggered);
        form->activateWindow();
        QTest::keyClick(form.get(), Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(saved.size(), 1);
        QVERIFY(form->commands().TableOpen());
    }

    void emptyTableFooters()
    {
        const QString file = path(QStringLiteral("empty.db"));
        // A file with no rows: nothing can be selected, T_1 and T_2 show zero figures, and ST has
        // no footer.
        makeFile(file, {});
        openFile(file);
        QCOMPARE(form->DBGridPro1->selectedCount(), 0);
        // QTRY_COMPARE retries while events are processed, because the footers may be filled in
        // only after the open has gone through the event loop.
        QTRY_COMPARE(footer("T_1"), QStringLiteral("0/0/0"));
        QCOMPARE(footer("T_2"), QStringLiteral("0/0/0"));
        QCOMPARE(footer("ST"), QString());
    }

    void openAndClose()
    {
        const QString file = path(QStringLiteral("probe.db"));
        makeFile(file, {{1, "120", "10"}, {2, "95", "20"}});
        // Removing the stored layout forces the first-open path, which makes equal widths and then
        // stores them as Table_1.
        form->settings()->remove(QStringLiteral("Table_1"));
        openFile(file);
        QCOMPARE(form->windowTitle(), QStringLiteral("probe - ТЕСКАР-7"));
        QCOMPARE(applicationTitle(), QStringLiteral("probe - ТЕСКАР-7"));
        QVERIFY(!form->noFileLook());
        QVERIFY(form->DBGridPro1->isVisible());
        QCOMPARE(form->DBGridPro1->model()->rowCount(), 2);
        for (QObject* command : form->fileCommands()) {
            if (command != form->N36) // never visible, so never enabled in Qt's sense
                QVERIFY2(command->property("enabled").toBool(), qPrintable(command->objectName()));
        }
        // The first open without a stored layout gives equal widths and stores them.
        QVERIFY(form->settings()->contains(QStringLiteral("Table_1")));
        // Файл → Сохранить отчет в PDF… writes the report where the operator says.
        QVERIFY(form->N1->actions().contains(form->SavePdf1));
        // The factory returns an empty pointer in place of a progress window, so the PDF run needs
        // no window of its own.
        form->reports().progressWindow = [] { return std::unique_ptr<report::ProgressSink>(); };
        const QString pdf = path(QStringLiteral("probe.pdf"));
        // The path answers the save dialog. A message then says where the file went, so the save
        // dialog is second to last in shown and the message is last.
        prompts.push(pdf);
        QVERIFY(test::trigger(form.get(), "SavePdf1"));
        const auto& save = prompts.shown[prompts.shown.size() - 2];
        QCOMPARE(save.spec.filter, QStringLiteral("Файлы PDF|*.pdf"));
        QCOMPARE(save.spec.fileName, QFileInfo(file).completeBaseName() + QStringLiteral(".pdf"));
        // Where it went is said.
        QCOMPARE(prompts.shown.last().text,
                 QStringLiteral("Файл записан: ") + QDir::toNativeSeparators(pdf));
        // More than 1000 bytes is taken as a sign that a real report was written, not an empty
        // file.
        QVERIFY(QFileInfo(pdf).size() > 1000);
        QVERIFY(test::trigger(form.get(), "N7"));
        QCOMPARE(form->windowTitle(), QStringLiteral("ТЕСКАР-7"));
        QVERIFY(form->noFileLook());
        QVERIFY(form->DBGridPro1->isHidden());
        QVERIFY(!form->N5->isEnabled());
        // Three in all, and no save question on closing, since nothing was edited.
        QCOMPARE(prompts.shown.size(), 3); // the open dialog, the PDF's and where it went
    }

    void saveQuestion_data()
    {
        // answer is an Answer value; -1 stands for the row where nothing is edited, so no question
        // is expected and no answer is queued.
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("edited");
        QTest::newRow("yes") << int(Answer::Yes) << true;
        QTest::newRow("no") << int(Answer::No) << true;
        QTest::newRow("no change") << -1 << false;
    }
    void saveQuestion()
    {
        QFETCH(int, answer);
        QFETCH(bool, edited);
        const QString file = path(QStringLiteral("question.db"));
        makeFile(file, {{1, "120", "10"}, {2, "95", "20"}});
        openFile(file);
        TDBGridPro* grid = form->DBGridPro1;
        const int comment = grid->columnIndex(QStringLiteral("COMMENT"));
        // Opening the inline editor already counts as a modification. The text is typed into the
        // editor but never committed, so the question on closing has to deal with an edit still in
        // progress.
        if (edited) {
            grid->setCurrentIndex(grid->model()->index(0, comment));
            grid->edit(grid->currentIndex());
            QVERIFY(form->commands().TableModified());
            auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
            QVERIFY(editor);
            editor->setText(QStringLiteral("проба"));
            prompts.pushAnswer(Answer(answer));
        }
        QVERIFY(test::trigger(form.get(), "N7"));
        if (edited) {
            QCOMPARE(prompts.shown.last().text, QStringLiteral("Сохранить изменения в таблицах ?"));
            QCOMPARE(prompts.shown.last().caption, QStringLiteral("ТЕСКАР-7"));
        }
        // The file is opened afresh to see what reached the disk; COMMENT is read from the record
        // the new table starts on.
        dbf::Table table;
        table.open(file, measurementRequirements(), true);
        // Yes saves the edit in progress; No drops it.
        QCOMPARE(table.text(u"COMMENT"),
                 answer == int(Answer::Yes) ? QStringLiteral("проба") : QString());
    }

    // setData on row 0 followed by a move to row 1 must post row 0, so the later No to the save
    // question cannot drop a value already written.
    void leavingARowPostsItsEdit()
    {
        const QString file = path(QStringLiteral("leave.db"));
        makeFile(file, {{1, "1", "1"}, {2, "2", "2"}});
        openFile(file);
        TDBGridPro* grid = form->DBGridPro1;
        const int comment = grid->columnIndex(QStringLiteral("COMMENT"));
        grid->setCurrentIndex(grid->model()->index(0, comment));
        grid->model()->setData(grid->model()->index(0, comment), QStringLiteral("левая"));
        grid->setCurrentIndex(grid->model()->index(1, comment));
        form->DBGridPro1InitEdit();
        prompts.pushAnswer(Answer::No);
        QVERIFY(test::trigger(form.get(), "N7"));
        dbf::Table table;
        table.open(file, measurementRequirements(), true);
        QCOMPARE(table.text(u"COMMENT"), QStringLiteral("левая"));
    }

    // Rows in file order: N 3, 1, 2 with T_1 "120", "95", "300". T_1 compares as text, so
    // descending gives "95" > "300" > "120", shown as N 1, 2, 3; ascending reverses that to 3, 2,
    // 1. Sorting leaves an index file beside the data file.
    void sortingByTitleClicks()
    {
        const QString file = path(QStringLiteral("sort.db"));
        makeFile(file, {{3, "120", "5", "09.03.2020"},
                        {1, "95", "7", "10.01.2020"},
                        {2, "300", "6", "01.12.2020"}});
        openFile(file);
        TDBGridPro* grid = form->DBGridPro1;
        const int t1 = grid->columnIndex(QStringLiteral("T_1"));
        grid->clickTitle(t1, false); // descending text
        QCOMPARE(shownNumbers(form->Dbf1), QList<int>({1, 2, 3}));
        QCOMPARE(grid->Columns()[size_t(t1)].TitleState, tsSortedUp);
        grid->clickTitle(t1, false); // ascending: 120 before 95
        QCOMPARE(shownNumbers(form->Dbf1), QList<int>({3, 2, 1}));
        grid->clickTitle(t1, false);
        QCOMPARE(shownNumbers(form->Dbf1), QList<int>({1, 2, 3}));
        QVERIFY(QFile::exists(path(QStringLiteral("sort.mdx"))));

        // Sorting by another column clears T_1's mark and order (-1). N 3, 2, 1 is shown, and N's
        // SortOrder is expected to be 3.
        const int n = grid->columnIndex(QStringLiteral("N"));
        grid->clickTitle(n, false);
        QCOMPARE(shownNumbers(form->Dbf1), QList<int>({3, 2, 1}));
        QCOMPARE(grid->Columns()[size_t(t1)].TitleState, tsSortedNone);
        QCOMPARE(grid->Columns()[size_t(t1)].SortOrder, -1);
        QCOMPARE(grid->Columns()[size_t(n)].SortOrder, 3);

        // Dates compare as their dd.mm.yyyy text, so the day decides first: days 01 (N 2), 09 (N
        // 3), 10 (N 1) give 2, 3, 1.
        const int date = grid->columnIndex(QStringLiteral("DATE"));
        grid->clickTitle(date, false);
        grid->clickTitle(date, false); // ascending by the day first
        QCOMPARE(shownNumbers(form->Dbf1), QList<int>({2, 3, 1}));

        // Ctrl on an unsorted title is ignored. Ctrl on the sorted DATE clears its mark, returns
        // to file order 3, 1, 2 and removes the index file, and no dialog beyond the open one
        // appears.
        grid->clickTitle(t1, true); // Ctrl on an unsorted column changes nothing
        QCOMPARE(shownNumbers(form->Dbf1), QList<int>({2, 3, 1}));
        grid->clickTitle(date, true);
        QCOMPARE(grid->Columns()[size_t(date)].TitleState, tsSortedNone);
        QCOMPARE(shownNumbers(form->Dbf1), QList<int>({3, 1, 2}));
        QVERIFY(!QFile::exists(path(QStringLiteral("sort.mdx"))));
        QVERIFY(prompts.shown.size() == 1);
    }

    void layoutRemembersSortMarks()
    {
        // After sorting by T_2 and closing, the stored layout keeps T_2's TitleState, and no index
        // file is left. Reopening restores the mark from the layout.
        const QString file = path(QStringLiteral("marks.db"));
        makeFile(file, {{2, "1", "9"}, {1, "2", "8"}});
        openFile(file);
        TDBGridPro* grid = form->DBGridPro1;
        const int t2 = grid->columnIndex(QStringLiteral("T_2"));
        grid->clickTitle(t2, false);
        QVERIFY(test::trigger(form.get(), "N7"));
        const QString stored = form->settings()->value(QStringLiteral("Table_1")).toString();
        QVERIFY(stored.contains(QStringLiteral("      FieldName = 'T_2'\r\n      TitleState = "
                                               "tsSortedUp\r\n")));
        QVERIFY(!QFile::exists(path(QStringLiteral("marks.mdx"))));
        openFile(file);
        QCOMPARE(grid->Columns()[size_t(t2)].TitleState, tsSortedUp);
        QCOMPARE(shownNumbers(form->Dbf1), QList<int>({2, 1})); // file order
    }

    // The stored layout has an item for a field the file lacks, one spelled in lower case, and one
    // with a named colour.
    void layoutItemsAreCopied()
    {
        const QString file = path(QStringLiteral("items.db"));
        makeFile(file, {{1, "1", "1"}});
        TDBGridPro* grid = form->DBGridPro1;
        const int comment = grid->columnIndex(QStringLiteral("COMMENT"));
        grid->Columns()[size_t(comment)].Color = 0x0000FF;
        form->settings()->setValue(
            QStringLiteral("Table_1"),
            QStringLiteral("object TUniDataStorage\r\n  Data = <\r\n    item\r\n      FieldName = "
                           "'NOSUCH'\r\n      Width = 70\r\n    end\r\n    item\r\n      FieldName "
                           "= 'comment'\r\n      Width = 80\r\n    end\r\n    item\r\n      "
                           "FieldName = 'F'\r\n      Color = clAqua\r\n    end>\r\nend\r\n"));
        openFile(file);
        // The colour set on COMMENT before opening is gone because its stored item has no Color
        // line, so an item replaces the column's properties rather than merging with them. clAqua
        // reads as 0xFFFF00.
        QCOMPARE(grid->Columns()[size_t(comment)].Color, clNone); // no Color line: reset
        QCOMPARE(grid->Columns()[size_t(grid->columnIndex(QStringLiteral("F")))].Color, 0xFFFF00u);

        // A damaged value is put aside: equal widths, stored afresh.
        QVERIFY(test::trigger(form.get(), "N7"));
        form->settings()->setValue(QStringLiteral("Table_1"), QStringLiteral("garbage"));
        openFile(file);
        QCOMPARE(form->windowTitle(), QStringLiteral("items - ТЕСКАР-7"));
        QVERIFY(form->settings()
                    ->value(QStringLiteral("Table_1"))
                    .toString()
                    .startsWith(QStringLiteral("object TUniDataStorage")));
    }

    // Stored widths far beyond any screen (a hand-edited or foreign value) are taken as the
    // widest allowed, and fitting the columns to the window still gives sane widths.
    void hugeStoredWidths()
    {
        // Five items, each with the greatest int as width. The chop strips the last item's closing
        // lines so that the appended tail closes it with "end>"; after opening, every width must
        // lie in 2..kMaxColumnWidth.
        const QString file = path(QStringLiteral("huge.db"));
        makeFile(file, {{1, "1", "1"}});
        QString items;
        for (const char* field : {"N", "T_1", "T_2", "COMMENT", "ST"})
            items += QStringLiteral("    item\r\n      FieldName = '%1'\r\n      Width = "
                                    "2147483647\r\n    end\r\n")
                         .arg(QLatin1String(field));
        items.chop(QStringLiteral("\r\n    end\r\n").size());
        form->settings()->setValue(QStringLiteral("Table_1"),
                                   QStringLiteral("object TUniDataStorage\r\n  Data = <\r\n") +
                                       items + QStringLiteral("\r\n    end>\r\nend\r\n"));
        openFile(file);
        TDBGridPro* grid = form->DBGridPro1;
        for (const TgpColumn& column : grid->Columns())
            QVERIFY2(column.Width >= 2 && column.Width <= kMaxColumnWidth,
                     qPrintable(QString::number(column.Width)));
    }

    // T_1 holds 120, 95, 5, 12, giving minimum 5, mean 232 / 4 = 58 and maximum 120. In T_2, "x"
    // is not a number and is left out, leaving 10, 0, 30 with mean 40 / 3 = 13.3.
    void statistics()
    {
        const QString file = path(QStringLiteral("stats.db"));
        makeFile(file, {{1, "120", "10"}, {2, "95", "0,0"}, {3, "5", "x"}, {4, "12", "30"}});
        openFile(file);
        // The table's figures while fewer than two rows are selected (non-numbers left out).
        QTRY_COMPARE(footer("T_1"), QStringLiteral("5/58/120"));
        QCOMPARE(footer("T_2"), QStringLiteral("0/13,3/30"));
        // The status bar: the rows, and the protocol figures of the same values.
        QVERIFY2(form->StatusFigures->text().startsWith(QStringLiteral("Строк: 4  |  А2: n 4, ")),
                 qPrintable(form->StatusFigures->text()));
        QVERIFY(form->StatusFigures->text().contains(QStringLiteral("dt: n 3, среднее 13,3")));
        // With two rows selected, the figures cover only those rows. For 120 and 95: mean 107.5, s
        // = 25 / sqrt(2) = 17.7 (the n − 1 form), V = 17.7 / 107.5 = 16.4 %. For 10 and 0: mean 5,
        // s 7.1, V 141.4 %.
        select({0, 1});
        QTRY_COMPARE(footer("T_1"), QStringLiteral("95/107,5/120"));
        QCOMPARE(footer("T_2"), QStringLiteral("0/5/10"));
        QCOMPARE(form->StatusFigures->text(),
                 QStringLiteral("Выделено строк: 2 из 4  |  А2: n 2, среднее 107,5, s 17,7, "
                                "V 16,4 %, мин. 95, макс. 120  |  dt: n 2, среднее 5,0, s 7,1, "
                                "V 141,4 %, мин. 0, макс. 10"));
        QCOMPARE(form->DBGridPro1->kept(1, 3), QStringLiteral("01.01.2020"));
        // The selection now takes in "x". Unlike the whole-table figures, a selected non-number
        // raises an error message, and the footers keep their previous figures.
        select({1, 2});
        QTRY_COMPARE(prompts.shown.size(), 2);
        QCOMPARE(prompts.shown.last().text,
                 QStringLiteral("'x' is not a valid floating point value."));
        QCOMPARE(prompts.shown.last().icon, Icon::Error);
        QCOMPARE(footer("T_1"), QStringLiteral("95/107,5/120")); // kept as they were
    }

    void deletingMarkedRows()
    {
        // The tester is attached before the open, so it watches the model through the open as well
        // as through the sort, edit and delete.
        const QString file = path(QStringLiteral("delete.db"));
        makeFile(file, {{1, "1", "1"}, {2, "2", "2"}, {3, "3", "3"}, {4, "4", "4"}, {5, "5", "5"}});
        // The grid's model keeps Qt's rules of item models through sort, edit and delete.
        QAbstractItemModelTester tester(form->DBGridPro1->model(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        openFile(file);
        // Text descending on "5".."1" shows N 5, 4, 3, 2, 1, so rows 0, 2 and 3 are N 5, 3 and 2.
        // Afterwards the file holds 1 and 4, shown in file order with every sort mark cleared and
        // nothing left modified.
        form->DBGridPro1->clickTitle(form->DBGridPro1->columnIndex(QStringLiteral("T_1")), false);
        form->DBGridPro1InitEdit();
        // Shown in descending order: rows 5, 4, 3, 2, 1; mark 5, 3 and 2.
        select({0, 2, 3});
        QVERIFY(test::trigger(form.get(), "N21"));
        QCOMPARE(numbersInFile(file), QList<int>({1, 4}));
        QCOMPARE(shownNumbers(form->Dbf1), QList<int>({1, 4}));
        QVERIFY(form->DBGridPro1->selectionModel()->selectedRows().size() <= 1);
        for (const TgpColumn& column : form->DBGridPro1->Columns())
            QCOMPARE(column.TitleState, tsSortedNone);
        QVERIFY(!form->commands().TableModified());
        // No row marked: the current row goes.
        form->DBGridPro1->clearSelection();
        form->DBGridPro1->setCurrentIndex(form->DBGridPro1->model()->index(1, 0));
        form->DBGridPro1->clearSelection();
        QVERIFY(test::trigger(form.get(), "N21"));
        QCOMPARE(numbersInFile(file), QList<int>({1}));
        QVERIFY(test::trigger(form.get(), "N7"));
        QCOMPARE(prompts.shown.size(), 1);
    }

    // Ctrl+Z takes back a deletion and a cell edit, Ctrl+Y does them again; the file is
    // byte for byte as it was; the popup menu offers the same two commands.
    void undoAndRedoFromTheWindow()
    {
        QVERIFY(!form->Undo1->isEnabled() && !form->Redo1->isEnabled());
        const QString file = path(QStringLiteral("undo.db"));
        makeFile(file, {{1, "1", "1"}, {2, "2", "2"}, {3, "3", "3"}, {4, "4", "4"}});
        openFile(file);
        QFile disk(file);
        // The file is reopened and read whole on each call, so every comparison sees what is on
        // disk at that moment.
        const auto bytes = [&disk] {
            disk.open(QIODevice::ReadOnly);
            const QByteArray all = disk.readAll();
            disk.close();
            return all;
        };
        const QByteArray before = bytes();
        // Rows 0, 2 and 3 are N 1, 3 and 4, leaving only 2. After Ctrl+Z the file must match its
        // earlier bytes exactly, not merely hold the same records.
        select({0, 2, 3});
        QVERIFY(test::trigger(form.get(), "N21"));
        QCOMPARE(numbersInFile(file), QList<int>({2}));
        QCOMPARE(form->statusBar()->currentMessage(),
                 QStringLiteral("Удалено строк: 3 — Ctrl+Z вернет их"));
        QVERIFY(form->Undo1->isEnabled());
        const QMenu* popup = form->findChild<QMenu*>(QStringLiteral("PopupMenu1"));
        QVERIFY(popup->actions().contains(form->Undo1));
        QVERIFY(popup->actions().contains(form->Redo1));

        form->activateWindow();
        QTest::keyClick(form.get(), Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(bytes(), before);
        QCOMPARE(shownNumbers(form->Dbf1), QList<int>({1, 2, 3, 4}));
        QVERIFY(form->statusBar()->currentMessage().startsWith(QStringLiteral("Отменено")));
        QVERIFY(!form->Undo1->isEnabled() && form->Redo1->isEnabled());
        QTest::keyClick(form.get(), Qt::Key_Y, Qt::ControlModifier);
        QCOMPARE(shownNumbers(form->Dbf1), QList<int>({2}));
        // The redo is undone again, so all four rows are back before the cell edit is tried.
        QVERIFY(test::trigger(form.get(), "Undo1"));

        TDBGridPro* grid = form->DBGridPro1;
        const int comment = grid->columnIndex(QStringLiteral("COMMENT"));
        grid->setCurrentIndex(grid->model()->index(1, comment));
        grid->model()->setData(grid->model()->index(1, comment), QStringLiteral("сколот"));
        // Moving to another row posts the edit on row 1. Undoing it restores the file's bytes and
        // clears the cell, yet leaves the cursor on row 2.
        grid->setCurrentIndex(grid->model()->index(2, comment)); // posts the row
        QCOMPARE(form->Dbf1.textOf(1, form->Dbf1.fieldIndex(u"COMMENT")).trimmed(),
                 QStringLiteral("сколот"));
        QTest::keyClick(form.get(), Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(bytes(), before);
        QCOMPARE(grid->model()->index(1, comment).data().toString().trimmed(), QString());
        QCOMPARE(grid->currentIndex().row(), 2); // the cursor stays

        // Closing the file leaves nothing to undo or redo.
        QVERIFY(test::trigger(form.get(), "N7"));
        QVERIFY(!form->Undo1->isEnabled() && !form->Redo1->isEnabled());
    }

    // Deleting rows of a sorted file shows file order; taking it back shows the rows sorted
    // as they were, with the title's mark; doing it again, file order without a mark.
    void undoBringsBackTheSort()
    {
        const QString file = path(QStringLiteral("sorted.db"));
        // T_2 holds 5, 7, 6, 8; one click sorts the greatest first, showing N 4, 1, 2, 3. Row 1 (N
        // 1) is deleted, which shows file order 3, 2, 4 without a mark. Undo brings back both the
        // sorted order and the mark, and redo drops them again.
        makeFile(file, {{3, "120", "5"}, {1, "95", "7"}, {2, "300", "6"}, {4, "10", "8"}});
        openFile(file);
        TDBGridPro* grid = form->DBGridPro1;
        const int t2 = grid->columnIndex(QStringLiteral("T_2"));
        grid->clickTitle(t2, false); // the greatest first
        QCOMPARE(shownNumbers(form->Dbf1), QList<int>({4, 1, 2, 3}));
        select({1});
        QVERIFY(test::trigger(form.get(), "N21"));
        QCOMPARE(shownNumbers(form->Dbf1), QList<int>({3, 2, 4}));
        QCOMPARE(grid->Columns()[size_t(t2)].TitleState, tsSortedNone);
        QVERIFY(test::trigger(form.get(), "Undo1"));
        QCOMPARE(shownNumbers(form->Dbf1), QList<int>({4, 1, 2, 3}));
        QCOMPARE(grid->Columns()[size_t(t2)].TitleState, tsSortedUp);
        QVERIFY(test::trigger(form.get(), "Redo1"));
        QCOMPARE(shownNumbers(form->Dbf1), QList<int>({3, 2, 4}));
        QCOMPARE(grid->Columns()[size_t(t2)].TitleState, tsSortedNone);
    }

    // A message in the status bar is read whole at any width: the figures beside it give
    // way (their whole text under the mouse) and take their room back when it goes.
    void statusMessagesAreNotCut()
    {
        const QString file = path(QStringLiteral("status.db"));
        makeFile(file, {{1, "1200", "51"}, {2, "1310", "49"}, {3, "1250", "50"}});
        openFile(file);
        const auto* figures = form->findChild<QLabel*>(QStringLiteral("StatusFigures"));
        QVERIFY(figures && figures->text().contains(QStringLiteral("dt:")));
        QCOMPARE(figures->toolTip(), figures->text());
        const QString message = QStringLiteral("Удалено строк: 1 — Ctrl+Z вернет их");
        // This is the pixel width the message needs in the status bar's font. At every window
        // width, the figures label must start to the right of it.
        const int needed = form->statusBar()->fontMetrics().horizontalAdvance(message);
        for (const int width : {640, 800, 1200}) {
            form->resize(width, 500);
            form->showStatus(message);
            // The layout is activated at once so the label's geometry already reflects the message
            // when it is read.
            form->statusBar()->layout()->activate();
            QVERIFY2(figures->geometry().left() > needed,
                     qPrintable(QStringLiteral("%1 px: figures from %2, message needs %3")
                                    .arg(width)
                                    .arg(figures->geometry().left())
                                    .arg(needed)));
        }
        form->statusBar()->clearMessage();
        // Once the message is cleared, the label's width limit is lifted again.
        QCOMPARE(figures->maximumWidth(), QWIDGETSIZE_MAX);
    }

    // A file whose index a program that died left behind its records: the window opens it
    // with the index built again and says so in the status bar.
    void openingSaysWhatWasPutRight()
    {
        const QString file = path(QStringLiteral("stale.db"));
        makeFile(file, {{1, "1", "1"}, {2, "2", "2"}, {3, "3", "3"}});
        {
            dbf::Table table;
            table.open(file, measurementRequirements());
            table.addTag(sortTagName(), QStringLiteral("T_2"), false);
            table.editRecord(0);
            table.setText(u"T_2", QStringLiteral("9"));
            table.post(); // the index on disk is not written again
            table.abandon();
        }
        openFile(file);
        QVERIFY2(form->statusBar()->currentMessage().contains(QStringLiteral("stale.mdx")),
                 qPrintable(form->statusBar()->currentMessage()));
    }

    // The last five files opened are in the Файл menu, the latest first, kept in the
    // settings; one opens by "Открыть"'s road; one that is gone is said so and dropped.
    void recentFiles()
    {
        QStringList made;
        // Six files opened in turn: the list keeps five, the latest first, so r1 falls off. The
        // menu text puts "&" before the position digit.
        for (const char* name : {"r1.db", "r2.db", "r3.db", "r4.db", "r5.db", "r6.db"}) {
            made << path(QString::fromLatin1(name));
            makeFile(made.last(), {{1, "1", "1"}});
            openFile(made.last());
        }
        QCOMPARE(form->recentFiles(), QStringList({made[5], made[4], made[3], made[2], made[1]}));
        QCOMPARE(form->settings()->value(QStringLiteral("Recent_1")).toString(), made[5]);
        auto* recent2 = form->findChild<QAction*>(QStringLiteral("Recent2"));
        QVERIFY(recent2->isVisible());
        QCOMPARE(recent2->text(), QStringLiteral("&2 r5.db"));

        // Reopening r3 moves it to the front without duplicating it, leaving r3, r6, r5, r4, r2;
        // Recent3 is therefore r5, and it opens the way the open command does.
        openFile(made[2]); // opened again: first, once
        QCOMPARE(form->recentFiles(), QStringList({made[2], made[5], made[4], made[3], made[1]}));
        QVERIFY(test::trigger(form.get(), "Recent3")); // r5.db
        QCOMPARE(form->Dbf1.path(), made[4]);
        QCOMPARE(form->recentFiles().first(), made[4]);

        // r2 is deleted from disk, so choosing it gives a message that names it. It is dropped
        // from the list, its menu entry is hidden, and the file that was open stays open.
        QVERIFY(QFile::remove(made[1]));
        QVERIFY(test::trigger(form.get(), "Recent5"));
        QCOMPARE(prompts.shown.last().kind, QStringLiteral("message"));
        QVERIFY(prompts.shown.last().text.contains(QStringLiteral("r2.db")));
        QCOMPARE(form->recentFiles().size(), 4);
        QVERIFY(!form->findChild<QAction*>(QStringLiteral("Recent5"))->isVisible());
        QCOMPARE(form->Dbf1.path(), made[4]); // still the file that was open
    }

    void renumberingFollowsTheShownOrder()
    {
        const QString file = path(QStringLiteral("renumber.db"));
        // T_1 "120", "95", "300" clicked twice sorts ascending as text: 120, 300, 95, that is N 7,
        // 9, 8. These are renumbered 1, 2, 3 in that shown order, so in file order N 7, 8, 9
        // become 1, 3, 2.
        makeFile(file, {{7, "120", "1"}, {8, "95", "1"}, {9, "300", "1"}});
        openFile(file);
        const int t1 = form->DBGridPro1->columnIndex(QStringLiteral("T_1"));
        form->DBGridPro1->clickTitle(t1, false);
        form->DBGridPro1->clickTitle(t1, false); // ascending text: 120, 300, 95
        QVERIFY(test::trigger(form.get(), "N37"));
        QCOMPARE(shownNumbers(form->Dbf1), QList<int>({1, 2, 3}));
        QCOMPARE(numbersInFile(file), QList<int>({1, 3, 2}));
        QVERIFY(!form->commands().TableModified());
    }

    void renumberingRefusesMoreThan9999Rows()
    {
        // 10000 rows, all with N 5. Renumbering must refuse with an error naming 9999 and leave
        // every N as it was.
        const QString file = path(QStringLiteral("many.db"));
        createMeasurementFile(file, QDate(2020, 1, 1));
        {
            dbf::Table table;
            table.open(file, measurementRequirements());
            for (int i = 0; i < 10000; ++i) {
                table.append();
                table.setInteger(u"N", 5);
                table.post();
            }
        }
        openFile(file);
        QVERIFY(test::trigger(form.get(), "N37"));
        QCOMPARE(prompts.shown.last().icon, Icon::Error);
        QVERIFY(prompts.shown.last().text.contains(QStringLiteral("9999")));
        const QList<int> numbers = numbersInFile(file);
        QCOMPARE(numbers.count(5), 10000);
    }

    // The real file dialog: wide enough for name, size, kind and date; the file's extension
    // follows the kind of file chosen.
    void fileDialog()
    {
#ifdef Q_OS_WIN
        QSKIP("Windows shows its own file dialog, laid out by the system");
#endif
        // WidgetPrompts shows a real dialog. The timer fires once the modal dialog is up inside
        // saveFileName, so the lambda inspects and drives it; a QVERIFY inside the lambda returns
        // only from the lambda.
        WidgetPrompts real(form.get());
        FileDialogSpec spec;
        spec.filter = QStringLiteral("Книга Excel|*.xlsx|Текст CSV|*.csv");
        spec.defaultSuffix = QStringLiteral("xlsx");
        spec.folder = dir.path();
        QSize size;
        QHeaderView::ResizeMode dates = QHeaderView::Interactive;
        QTimer::singleShot(100, form.get(), [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            size = dialog->size();
            if (auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView")))
                dates = view->header()->sectionResizeMode(3);
            dialog->selectNameFilter(QStringLiteral("Текст CSV (*.csv)"));
            // selectNameFilter alone does not emit filterSelected, so the signal is sent as a
            // choice in the list would send it. That lets the suffix follow the chosen filter and
            // turn "book" into book.csv.
            emit dialog->filterSelected(dialog->selectedNameFilter()); // as a choice in the list
            dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))
                ->setText(QStringLiteral("book"));
            QMetaObject::invokeMethod(dialog, "accept");
        });
        QCOMPARE(real.saveFileName(spec), dir.filePath(QStringLiteral("book.csv")));
        QVERIFY2(size.width() >= 900 && size.height() >= 540,
                 qPrintable(QStringLiteral("%1x%2").arg(size.width()).arg(size.height())));
        // Section 3 of the dialog's tree view is expected to size itself to its contents.
        QCOMPARE(dates, QHeaderView::ResizeToContents);
    }

    // The sort mark sits in the title's corner: the caption is drawn exactly as unsorted.
    void sortMarkLeavesTheCaption()
    {
        const QString file = path(QStringLiteral("mark.db"));
        makeFile(file, {{1, "1", "1"}});
        openFile(file);
        TDBGridPro* grid = form->DBGridPro1;
        auto* header = static_cast<TitleHeader*>(grid->horizontalHeader());
        // A wide title and the narrow N.
        for (const char* field : {"T_1", "N"}) {
            const int column = grid->columnIndex(QLatin1String(field));
            // Each call repaints the header and grabs only this column's section, in section-local
            // pixels, so a plain image and a sorted one can be compared pixel by pixel.
            const auto title = [&] {
                header->viewport()->repaint();
                return header->viewport()
                    ->grab(QRect(header->sectionViewportPosition(column), 0,
                                 header->sectionSize(column), header->height()))
                    .toImage();
            };
            const QImage plain = title();
            grid->setTitleState(column, tsSortedUp);
            const QImage sorted = title();
            QCOMPARE(sorted.size(), plain.size()); // the row keeps its height
            // The mark has a room of its own, where no letter is; the caption stays.
            QVERIFY(!header->markRect(column).intersects(header->textRect(column)));
            // The mark's rectangle is moved into the same section-local coordinates as the grabbed
            // image.
            const QRect mark =
                header->markRect(column).translated(-header->sectionViewportPosition(column), 0);
            for (int y = 0; y < plain.height(); ++y)
                for (int x = 0; x < plain.width(); ++x)
                    if (!mark.contains(x, y))
                        QCOMPARE(sorted.pixel(x, y), plain.pixel(x, y));
            // U+2026 is the ellipsis; no caption line may end with it, so no caption is cut off.
            for (const QString& line : header->captionLines(column))
                QVERIFY2(!line.endsWith(QChar(0x2026)), qPrintable(line));
            // It reads at a glance: solid, in the colour of the text.
            const QColor ink = header->palette().color(QPalette::ButtonText);
            // Before sorting, the whole mark area is button colour. After sorting, at least a
            // third of its pixels (integer division) must be the button text colour.
            int inked = 0;
            for (int y = mark.top(); y <= mark.bottom(); ++y)
                for (int x = mark.left(); x <= mark.right(); ++x) {
                    QCOMPARE(plain.pixelColor(x, y), header->palette().color(QPalette::Button));
                    inked += sorted.pixelColor(x, y) == ink;
                }
            QVERIFY2(inked >= mark.width() * mark.height() / 3, qPrintable(QString::number(inked)));
            grid->setTitleState(column, tsSortedNone);
        }
    }

    // On a 1600-pixel screen at a scale of 1 and of 1.5 (a window of 1067 logical pixels),
    // the titles take the lines their captions need: none is cut, a word too long for its
    // column is hyphenated.
    // "Выровнять столбцы" and a fresh layout give every shown column the same width, within
    // a pixel, filling the grid at any window width; the fit runs once, not once a column.
    void equalColumnsAtEveryWidth()
    {
        const QString file = path(QStringLiteral("equal.db"));
        makeFile(file, {{1, "1", "1"}, {2, "2", "2"}});
        // Removing the stored layout makes the open produce equal widths, which the first check
        // verifies.
        form->settings()->remove(DataFileCommands::layoutValueName());
        form->show();
        openFile(file);
        TDBGridPro* grid = form->DBGridPro1;
        QHeaderView* header = grid->horizontalHeader();
        // For the visible sections only, the widths may differ by at most one pixel and must add
        // up exactly to the viewport width.
        const auto check = [&](const QString& where) {
            int least = INT_MAX;
            int most = 0;
            int sum = 0;
            for (int column = 0; column < header->count(); ++column) {
                if (header->isSectionHidden(column))
                    continue;
                least = std::min(least, header->sectionSize(column));
                most = std::max(most, header->sectionSize(column));
                sum += header->sectionSize(column);
            }
            QVERIFY2(most - least <= 1,
                     qPrintable(QStringLiteral("%1: %2 to %3 px").arg(where).arg(least).arg(most)));
            QVERIFY2(sum == grid->viewport()->width(),
                     qPrintable(QStringLiteral("%1: %2 of %3 px")
                                    .arg(where)
                                    .arg(sum)
                                    .arg(grid->viewport()->width())));
        };
        check(QStringLiteral("first open"));
        for (int width = 800; width <= 1920; width += 80) {
            form->resize(width, 700);
            // The window manager may refuse a size; the wait accepts a width within 80 pixels or a
            // smaller one instead of failing.
            QTRY_VERIFY(std::abs(form->width() - width) < 80 || form->width() < width);
            QApplication::processEvents();
            int resized = 0;
            // sectionResized is counted only while N23 runs, so this measures how often widths are
            // set by that one command.
            const QMetaObject::Connection counting =
                connect(header, &QHeaderView::sectionResized, this, [&resized] { ++resized; });
            QVERIFY(test::trigger(form.get(), "N23"));
            disconnect(counting);
            QApplication::processEvents();
            check(QStringLiteral("%1 px").arg(width));
            // Each column is set when the widths are made equal and once more when they are
            // fitted; a scroll bar that comes or goes may take one more fit.
            QVERIFY2(resized <= 3 * header->count(), qPrintable(QString::number(resized)));
        }
        // A border dragged: the column takes the width, the others make room together and
        // none of them is squeezed to nothing.
        const int comment = grid->columnIndex(QStringLiteral("COMMENT"));
        // The other columns are checked against half of COMMENT's old width, and the visible sum
        // must still fill the viewport.
        const int before = header->sectionSize(comment);
        header->resizeSection(comment, before + 150);
        QTRY_VERIFY(std::abs(header->sectionSize(comment) - (before + 150)) < 20);
        QApplication::processEvents();
        int sum = 0;
        for (int column = 0; column < header->count(); ++column) {
            if (header->isSectionHidden(column))
                continue;
            sum += header->sectionSize(column);
            if (column != comment)
                QVERIFY2(header->sectionSize(column) > before / 2,
                         qPrintable(QStringLiteral("column %1: %2 px")
                                        .arg(column)
                                        .arg(header->sectionSize(column))));
        }
        QCOMPARE(sum, grid->viewport()->width());
    }

    void titlesAtALargerScale()
    {
        const QString file = path(QStringLiteral("scale.db"));
        makeFile(file, {{1, "1", "1"}});
        // The described columns, not a layout an earlier case left.
        form->settings()->remove(DataFileCommands::layoutValueName());
        openFile(file);
        TDBGridPro* grid = form->DBGridPro1;
        auto* header = static_cast<TitleHeader*>(grid->horizontalHeader());
        const int lineHeight = header->fontMetrics().lineSpacing();
        QCOMPARE(grid->viewport()->geometry().top(), header->geometry().bottom() + 1);
        for (const int width : {1600, 1067}) {
            form->resize(width, 700);
            QTRY_VERIFY(grid->viewport()->width() > width - 60);
            // The described widths, widened in proportion to fill the window.
            int described = 0;
            // Only visible columns count toward the described total, but every column gets a
            // scaled width. Integer division truncates each width, so the sum can fall a few
            // pixels short of the viewport.
            for (const TgpColumn& column : grid->Columns())
                described += column.Visible ? specWidth(column.FieldName) : 0;
            // The automatic fit is turned off so the scaled widths stay as set while the titles
            // are checked.
            grid->setAutoColumnFit(false);
            for (TgpColumn& column : grid->Columns())
                column.Width = specWidth(column.FieldName) * grid->viewport()->width() / described;
            grid->applyColumns();
            // The header may take an event pass to grow to the lines its captions now need.
            QTRY_COMPARE(header->height(), header->sizeHint().height());
            // The rows start under the titles, not behind them.
            QCOMPARE(grid->viewport()->geometry().top(), header->geometry().bottom() + 1);
            for (int column = 0; column < int(grid->Columns().size()); ++column) {
                if (header->isSectionHidden(column))
                    continue;
                const QStringList lines = header->captionLines(column);
                // Every letter of the caption is there, each line within the title.
                QCOMPARE(lines.join(QString()).remove(QLatin1Char('-')).remove(QLatin1Char(' ')),
                         QString(grid->Columns()[size_t(column)].Caption)
                             .remove(QLatin1Char('-'))
                             .remove(QLatin1Char(' ')));
                for (const QString& line : lines)
                    QVERIFY2(header->fontMetrics().horizontalAdvance(line) <=
                                 header->textRect(column).width(),
                             qPrintable(QStringLiteral("%1: %2").arg(width).arg(line)));
                // The six pixels left over are room beyond the caption's lines, which must fit in
                // the header's height.
                QVERIFY(int(lines.size()) * lineHeight <= header->height() - 6);
            }
        }
        // This check uses the last width, 1067, where some caption is expected to need three
        // lines.
        QVERIFY(header->height() >= 3 * lineHeight); // three lines where two do not do
    }

    // A data file dropped on the window opens as "Открыть" opens it.
    void dropAFile()
    {
        const QString file = path(QStringLiteral("dropped.db"));
        makeFile(file, {{1, "1", "1"}, {2, "2", "2"}});
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(file)});
        // Enter and drop are sent directly; entering must be accepted for a single data file, and
        // the drop must open it. The file's folder then becomes the working folder.
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        QCoreApplication::sendEvent(form.get(), &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(form.get(), &drop);
        QVERIFY(form->commands().TableOpen());
        QCOMPARE(form->Dbf1.visibleCount(), qint64(2));
        QCOMPARE(form->commands().WorkingFolder, QDir::toNativeSeparators(dir.path()));
        // Anything but one data file is refused.
        QMimeData other;
        // A text file is refused already at drag enter.
        other.setUrls({QUrl::fromLocalFile(path(QStringLiteral("notes.txt")))});
        QDragEnterEvent refused(QPoint(10, 10), Qt::CopyAction, &other, Qt::LeftButton,
                                Qt::NoModifier);
        refused.ignore();
        QCoreApplication::sendEvent(form.get(), &refused);
        QVERIFY(!refused.isAccepted());
    }

    // Ctrl+End and Ctrl+Home select the row they move to, as the other moves do.
    void ctrlEndSelects()
    {
        const QString file = path(QStringLiteral("keys.db"));
        makeFile(file, {{1, "1", "1"}, {2, "2", "2"}, {3, "3", "3"}});
        openFile(file);
        TDBGridPro* grid = form->DBGridPro1;
        grid->setFocus();
        // Ctrl+End moves to the last row, selects it alone and moves the table's position there;
        // Ctrl+Home likewise selects only row 0.
        QTest::keyClick(grid, Qt::Key_End, Qt::ControlModifier);
        QCOMPARE(grid->currentIndex().row(), 2);
        QCOMPARE(grid->selectionModel()->selectedRows().size(), 1);
        QCOMPARE(grid->selectionModel()->selectedRows().first().row(), 2);
        QCOMPARE(form->Dbf1.position(), qint64(2));
        QTest::keyClick(grid, Qt::Key_Home, Qt::ControlModifier);
        QCOMPARE(grid->selectionModel()->selectedRows().size(), 1);
        QCOMPARE(grid->selectionModel()->selectedRows().first().row(), 0);
    }

    void colours()
    {
        const QString file = path(QStringLiteral("colour.db"));
        makeFile(file, {{1, "1", "1"}});
        openFile(file);
        TDBGridPro* grid = form->DBGridPro1;
        const int st = grid->columnIndex(QStringLiteral("ST"));
        // The current cell decides the column that N17 colours.
        grid->setCurrentIndex(grid->model()->index(0, st));
        // The first pushed value is the chosen colour; the dialog is offered 0 the first time and
        // the column's colour afterwards. An empty QVariant is a cancel and changes nothing.
        prompts.push(QVariant::fromValue(quint32(0x00FFFF)));
        QVERIFY(test::trigger(form.get(), "N17"));
        QCOMPARE(prompts.lastInitialColor, 0u); // black the first time
        QCOMPARE(grid->Columns()[size_t(st)].Color, 0x00FFFFu);
        prompts.push(QVariant());
        QVERIFY(test::trigger(form.get(), "N17")); // cancelled: nothing changes
        QCOMPARE(prompts.lastInitialColor, 0x00FFFFu);
        QCOMPARE(grid->Columns()[size_t(st)].Color, 0x00FFFFu);
        // The values stay readable on the column's colour: black on yellow, white on black.
        const QModelIndex cell = grid->model()->index(0, st);
        // Text colour follows the background: black on 0x00FFFF, white on 0. A column with no
        // colour gives no foreground value at all.
        QCOMPARE(grid->model()->data(cell, Qt::ForegroundRole).value<QColor>(), QColor(Qt::black));
        prompts.push(QVariant::fromValue(quint32(0)));
        QVERIFY(test::trigger(form.get(), "N17"));
        QCOMPARE(grid->model()->data(cell, Qt::BackgroundRole).value<QColor>(), QColor(Qt::black));
        QCOMPARE(grid->model()->data(cell, Qt::ForegroundRole).value<QColor>(), QColor(Qt::white));
        QCOMPARE(grid->model()->data(grid->model()->index(0, 0), Qt::ForegroundRole), QVariant());
        // A colour is set directly on MODE. Triggering N19 then clears every column's colour
        // without marking the table modified.
        grid->Columns()[size_t(grid->columnIndex(QStringLiteral("MODE")))].Color = 0xFF;
        QVERIFY(test::trigger(form.get(), "N19"));
        for (const TgpColumn& column : grid->Columns())
            QCOMPARE(column.Color, clNone);
        QVERIFY(!form->commands().TableModified());
    }

    void equalColumns()
    {
        const QString file = path(QStringLiteral("equal.db"));
        makeFile(file, {{1, "1", "1"}});
        openFile(file);
        TDBGridPro* grid = form->DBGridPro1;
        // With the grid fixed at 700 pixels, N23 makes MODE 50 wide, and the visible widths add up
        // exactly to the viewport width.
        grid->setFixedWidth(700);
        QVERIFY(test::trigger(form.get(), "N23"));
        QCOMPARE(grid->Columns()[size_t(grid->columnIndex(QStringLiteral("MODE")))].Width, 50);
        int sum = 0;
        for (const TgpColumn& column : grid->Columns())
            sum += column.Visible ? column.Width : 0;
        QCOMPARE(sum, grid->viewport()->width());
    }

    void exitRunsTheClosingSteps()
    {
        const QString file = path(QStringLiteral("exit.db"));
        makeFile(file, {{1, "1", "1"}});
        openFile(file);
        // A sort is active and an edit begun, so leaving through N11 asks the save question. After
        // the No answer, the index file is gone and the working folder is stored under
        // Default_dir.
        form->DBGridPro1->clickTitle(form->DBGridPro1->columnIndex(QStringLiteral("N")), false);
        form->DBGridPro1InitEdit();
        prompts.pushAnswer(Answer::No);
        QVERIFY(test::trigger(form.get(), "N11"));
        QCOMPARE(prompts.shown.last().text, QStringLiteral("Сохранить изменения в таблицах ?"));
        QVERIFY(!QFile::exists(path(QStringLiteral("exit.mdx"))));
        QCOMPARE(form->settings()->value(QStringLiteral("Default_dir")).toString(),
                 QDir::toNativeSeparators(dir.path()));
    }
};

T7_TEST_MAIN(TestMainWindow)
#include "tst_main_window.moc"
