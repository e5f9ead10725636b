/*
 * Tests the main window's "Файл" commands (New, Open, Append, Close and row deletion) by driving
 * them directly and checking the prompts shown, the window's look and the files left on disk. Each
 * test gets a fresh TForm1 from init, whose receive function is replaced by a lambda that hands
 * back the `image` bytes and `receiveResult` set by the test, so no instrument is needed. Answers
 * are queued on `prompts` before the command that asks for them and are consumed in the order
 * asked. cleanup closes the form and fails the test if any queued answer was left unused.
 */
#include "archive/archive.h"
#include "common/disk_file.h"
#include "common/product.h"
#include "data/measurement.h"
#include "tests/support/archive_image.h"
#include "tests/support/scripted_prompts.h"
#include "tests/support/test_env.h"
#include "tests/support/test_main.h"
#include "tests/support/trigger.h"
#include "ui/main.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

using namespace t7;

namespace {

qint64 fileSize(const QString& path)
{
    return QFileInfo(path).size();
}

} // namespace

// The dialogs, questions and messages of the "Файл" commands, and how the window looks
// after each, with the receive window answered from the test.
class TestFileCommands : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    test::ScriptedPrompts prompts;
    std::unique_ptr<TForm1> form;
    QByteArray image;
    // Returned by the receive stub on every call; tests set it to mrCancel to make the next
    // receive fail.
    ModalResult receiveResult = mrOk;
    // Counts receive calls, so a test can show that a cancelled file dialog stops New before
    // anything is received.
    int received = 0;

    QString path(const QString& name) { return dir.filePath(name); }
    DataFileCommands& commands() { return form->commands(); }

    // Creates a data file of n rows through New and leaves it open.
    void createWith(const QString& file, int n)
    {
        // The stub reads `image` when it is called, not when it is installed, so what is set here
        // decides the rows the next receive delivers.
        image = test::archiveImage(n);
        // This file name answers the save dialog that N2Click opens before it receives.
        prompts.push(file);
        commands().N2Click();
    }

    // The look with a file open: commands on, grid shown, the grid's colour.
    bool showsAFile() const
    {
        // All three signs are checked together, so a half-updated look (grid shown but commands
        // off, say) fails both helpers.
        return !form->noFileLook() && form->N5->isEnabled() && form->DBGridPro1->isVisible();
    }
    bool showsNoFile() const
    {
        return form->noFileLook() && !form->N5->isEnabled() && !form->DBGridPro1->isVisible();
    }

private slots:
    void initTestCase() { test::isolateSettings(dir); }

    void init()
    {
        // Cleared so that indexes such as `shown.at(1)` and `shown.first()` count only this test's
        // prompts.
        prompts.shown.clear();
        setApplicationTitle(ProductTitle());
        form = std::make_unique<TForm1>(prompts);
        form->FormCreate();
        form->show();
        receiveResult = mrOk;
        received = 0;
        image = test::archiveImage(0);
        // The stub reports the fixed port "/dev/ttyS1", which theLabArchiveHearsTheWindow later
        // finds in the archive's transfer record.
        commands().receive = [this] {
            ++received;
            return Received{receiveResult, QByteArrayView(image), QStringLiteral("/dev/ttyS1"),
                            QStringLiteral("ТЕСКАР-7"), QStringLiteral("1.0")};
        };
    }

    void cleanup()
    {
        form->close();
        form.reset();
        // Every test must queue exactly the answers its commands ask for; a leftover one means a
        // question was never shown.
        QVERIFY2(prompts.exhausted(), "an answer was left unused");
    }

    // The window keeps in the user's own archive, on a thread of its own, what it received,
    // the rows of the files it created and every change of those rows; a deletion asks why
    // when the lab wants it, and nothing goes when that question is cancelled.
    void theLabArchiveHearsTheWindow()
    {
        const QString file = path(QStringLiteral("kept.db"));
        createWith(file, 4);
        const auto own = [] { return std::make_unique<archive::Archive>(archive::ownLocation()); };
        // The archive is written on its own thread, so this polls; `own()` opens a fresh Archive
        // on each try so that every read sees the latest writes.
        QTRY_VERIFY(!own()->transfers().empty());
        const archive::TransferInfo transfer = own()->transfers().back();
        QCOMPARE(transfer.port, QStringLiteral("/dev/ttyS1"));
        QCOMPARE(transfer.recordCount, 4);
        archive::SearchQuery inFile;
        inFile.file = QStringLiteral("kept.db");
        const auto observations = [&] {
            qint64 found = 0;
            own()->search(inFile, [&found](const archive::Observation&) { ++found; });
            return found;
        };
        QTRY_COMPARE(observations(), qint64(4));

        QVERIFY(test::trigger(form.get(), "AskReason1"));
        QVERIFY(form->asksDeleteReason());
        form->DBGridPro1->setCurrentIndex(form->DBGridPro1->model()->index(1, 0));
        // An empty QVariant answers the reason prompt as cancelled, and the row count must stay at
        // 4.
        prompts.push(QVariant()); // cancelled: nothing goes
        QVERIFY(test::trigger(form.get(), "N21"));
        QCOMPARE(form->Dbf1.visibleCount(), 4);
        prompts.push(QStringLiteral("брак"));
        QVERIFY(test::trigger(form.get(), "N21"));
        QCOMPARE(form->Dbf1.visibleCount(), 3);
        // Kind "text" shows the reason was asked as free text.
        QCOMPARE(prompts.shown.last().kind, QStringLiteral("text"));
        QVERIFY(test::trigger(form.get(), "Undo1"));
        // Two records are expected, in order: the deletion with its reason, then the undo.
        QTRY_COMPARE(own()->history(file).size(), size_t(2));
        const std::vector<archive::ChangeRecord> history = own()->history(file);
        QCOMPARE(history[0].change.kind, FileChange::Kind::Delete);
        QCOMPARE(history[0].change.reason, QStringLiteral("брак"));
        QCOMPARE(history[0].change.rows.size(), size_t(1));
        QCOMPARE(history[0].change.rows[0].number, QStringLiteral("2"));
        QCOMPARE(history[1].change.kind, FileChange::Kind::Undo);
        // Triggering the action a second time turns the reason question off again.
        QVERIFY(test::trigger(form.get(), "AskReason1"));
        QVERIFY(!form->asksDeleteReason());
    }

    void newFromTheInstrument()
    {
        createWith(path(QStringLiteral("new.db")), 3);
        QVERIFY(commands().TableOpen());
        QVERIFY(!commands().TableModified());
        // The first prompt of the test is the save dialog opened by New, with the data-file
        // filter.
        QCOMPARE(prompts.shown.first().spec.filter, QStringLiteral("Файлы данных|*.db"));
        QCOMPARE(received, 1);
        QVERIFY(showsAFile());
        QCOMPARE(form->windowTitle(), ProductTitle());
        QCOMPARE(form->Dbf1.visibleCount(), 3);
        QCOMPARE(form->TableFigures().t1.count, size_t(3));
    }

    void newCancelledOrFailed()
    {
        // An empty name cancels the save dialog, so receive is never called.
        prompts.push(QString());
        commands().N2Click();
        QCOMPARE(received, 0);
        // With receive failing, New must leave no file behind and no table open.
        receiveResult = mrCancel;
        prompts.push(path(QStringLiteral("failed.db")));
        commands().N2Click();
        QVERIFY(!QFile::exists(path(QStringLiteral("failed.db"))));
        QVERIFY(!commands().TableOpen());
        QVERIFY(showsNoFile());
    }

    void newWithAnEmptyArchive()
    {
        createWith(path(QStringLiteral("empty.db")), 0);
        QVERIFY(!commands().TableOpen());
        QCOMPARE(fileSize(path(QStringLiteral("empty.db"))), 578);
        const auto& shown = prompts.shown.last();
        QCOMPARE(shown.text, QStringLiteral("Архив прибора пуст!"));
        QCOMPARE(shown.caption, QStringLiteral("Ошибка"));
        QCOMPARE(shown.icon, Icon::Information);
        QVERIFY(showsNoFile());
    }

    void newOverTheOpenFileAsksToSave()
    {
        const QString file = path(QStringLiteral("same.db"));
        createWith(file, 2);
        // Starting an edit marks the table modified, so the next New first asks to save; the
        // queued No answers that question, then `file` answers the dialog.
        form->DBGridPro1InitEdit();
        prompts.pushAnswer(Answer::No);
        receiveResult = mrCancel;
        prompts.push(file);
        commands().N2Click();
        // Index 0 is the save dialog from createWith, so the question is the second prompt.
        QCOMPARE(prompts.shown.at(1).text, QStringLiteral("Сохранить изменения в таблицах ?"));
        QCOMPARE(prompts.shown.at(1).caption, ProductTitle());
        QVERIFY(!commands().TableOpen());
        QVERIFY(showsNoFile());
        QCOMPARE(fileSize(file), 577 + 2 * 196 + 1); // left on disk unchanged
    }

    void openShowsTheFileName()
    {
        const QString file = path(QStringLiteral("a.b.db"));
        createWith(file, 1);
        // Closed first, so Open starts from the no-file look.
        commands().Close_DB();
        prompts.push(file);
        commands().N3Click();
        QVERIFY(showsAFile());
        // Only the last ".db" is dropped from the title, so a dotted name keeps its inner dot.
        QCOMPARE(form->windowTitle(), QStringLiteral("a.b - ТЕСКАР-7"));
        // WorkingFolder follows the folder of the opened file, in native separators.
        QCOMPARE(commands().WorkingFolder, QDir::toNativeSeparators(dir.path()));
        QCOMPARE(prompts.shown.last().spec.filter, QStringLiteral("Базы данных|*.db"));
        commands().Close_DB();
        QCOMPARE(form->windowTitle(), ProductTitle());
        QVERIFY(showsNoFile());
    }

    void openADamagedFileAfterAnother()
    {
        createWith(path(QStringLiteral("good.db")), 1);
        const QString bad = path(QStringLiteral("sub/bad.db"));
        // The damaged file sits in its own subfolder, so the last check shows that WorkingFolder
        // moves even when the open fails.
        QDir().mkpath(path(QStringLiteral("sub")));
        QFile file(bad);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a table");
        file.close();
        prompts.push(bad);
        commands().N3Click();
        QVERIFY(
            prompts.shown.last().text.startsWith(QStringLiteral("База данных повреждена !\n\n")));
        QVERIFY(prompts.shown.last().text.contains(QStringLiteral("bad.db"))); // and why
        QCOMPARE(prompts.shown.last().icon, Icon::Error);
        // Why, in the engine's words, where the window keeps such notes.
        QVERIFY(!form->statusBar()->currentMessage().isEmpty());
        QVERIFY(!commands().TableOpen());
        QVERIFY(showsNoFile());
        QCOMPARE(commands().WorkingFolder, QDir::toNativeSeparators(path(QStringLiteral("sub"))));
    }

    // A file another copy of the program has open: the message operators know, and under it
    // that another program holds it.
    void openAFileAnotherProgramHolds()
    {
        const QString held = path(QStringLiteral("held.db"));
        createWith(held, 1);
        commands().Close_DB();
        // Locked as another copy locks it, on Windows as on Linux.
        QString error;
        // `other` keeps the lock until it is destroyed at the end of the test, so N3Click meets a
        // held file.
        const std::unique_ptr<DiskFile> other =
            DiskFile::open(held, DiskFile::Mode::ReadWrite, error);
        QVERIFY2(other && other->lock(), qPrintable(error));
        prompts.push(held);
        commands().N3Click();
        const QString said = prompts.shown.last().text;
        QVERIFY2(said.startsWith(QStringLiteral("База данных повреждена !\n\n")), qPrintable(said));
        QVERIFY2(said.contains(QStringLiteral("уже открыт другой программой")), qPrintable(said));
        QVERIFY(!commands().TableOpen());
    }

    void appendTwiceWithTheSameArchive()
    {
        createWith(path(QStringLiteral("append.db")), 2);
        // Two of these four rows are already in the file, so Append reports 2 added; a second
        // Append with the same image finds none new.
        image = test::archiveImage(4);
        prompts.shown.clear();
        commands().N4Click();
        QCOMPARE(form->Dbf1.visibleCount(), 4);
        // The footers' figures are those of the table with the new rows; the status bar tells
        // how many came, no message box.
        QCOMPARE(form->TableFigures().t1.count, size_t(4));
        QCOMPARE(form->statusBar()->currentMessage(), QStringLiteral("Добавлено записей: 2"));
        QVERIFY(prompts.shown.isEmpty());
        commands().N4Click();
        QCOMPARE(form->statusBar()->currentMessage(), QStringLiteral("Новых записей в архиве нет"));
        // A cancelled receive leaves the table at 4 rows even though a 6-row image is waiting.
        receiveResult = mrCancel;
        image = test::archiveImage(6);
        commands().N4Click();
        QCOMPARE(form->Dbf1.visibleCount(), 4);
    }

    void closeAfterAnEditAnsweredNo()
    {
        const QString file = path(QStringLiteral("edited.db"));
        createWith(file, 2);
        form->DBGridPro1InitEdit();
        form->Dbf1.first();
        form->Dbf1.edit();
        form->Dbf1.setText(u"COMMENT", QStringLiteral("правка"));
        // The test expects the posted edit to be back after reopening, even though the save
        // question is answered No.
        form->Dbf1.post();
        prompts.pushAnswer(Answer::No);
        commands().N7Click();
        QVERIFY(commands().Open_DB(file));
        QCOMPARE(form->Dbf1.text(u"COMMENT"), QStringLiteral("правка"));
    }

    void closingWithNoFileAsksNothing()
    {
        // With no file open, Close must ask nothing and leave the no-file look.
        commands().Close_DB();
        QVERIFY(prompts.shown.isEmpty());
        QVERIFY(showsNoFile());
    }
};

T7_TEST_MAIN(TestFileCommands)
#include "tst_file_commands.moc"
