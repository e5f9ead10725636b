/*
 * Exercises DataFileCommands through its handlers (N2Click, N3Click, N4Click, N5Click, N7Click,
 * Open_DB, Close_DB, reset_sort) against FakeView, which logs each window call as a string and
 * answers dialogs from scripted prompts. Each test gets a fresh view, table and commands from
 * init, fills the shared byte image with load, fires handlers, then checks the logged calls, the
 * prompts shown, the table and the files on disk. The commands hold a view of image's buffer, so
 * later archives must be copied into that same buffer rather than assigned.
 */
#include "common/error.h"
#include "common/product.h"
#include "data/file_commands.h"
#include "data/measurement.h"
#include "tests/support/scripted_prompts.h"
#include "tests/support/test_main.h"

#include <QFile>

#include <QTemporaryDir>
#include <QTest>
#include <cstring>

using namespace t7;

namespace {

// The window side of the commands: records what was asked of it.
class FakeView : public DataFileView
{
public:
    // Serves queued file names and answers to the commands' dialogs in order; its shown list keeps
    // every prompt, so tests can index them.
    test::ScriptedPrompts scripted;
    // Tests compare whole sequences, so adding or reordering entries in the overrides below
    // changes their expectations.
    QStringList calls;
    QString caption = ProductTitle();
    // Tests treat 1 as a good receive and set 2 to make it fail.
    int receiveResult = 1;
    std::function<void()> onReceive;

    Prompts& prompts() override { return scripted; }
    int showReceiveWindow() override
    {
        calls << QStringLiteral("receive");
        if (onReceive)
            onReceive();
        return receiveResult;
    }
    void showFileOpen(const QString& name) override
    {
        // Four entries for one open; newFromTheInstrument expects the name logged here to be
        // Table_1, not the file path.
        calls << QStringLiteral("face") << QStringLiteral("enable") << QStringLiteral("grid shown")
              << QStringLiteral("load ") + name;
    }
    void showNoFile() override
    {
        // Resetting caption here is what openShowsTheFileName sees after Close_DB.
        calls << QStringLiteral("disable") << QStringLiteral("grid hidden");
        caption = ProductTitle();
        calls << QStringLiteral("shadow");
    }
    void tab_vis_en() override { calls << QStringLiteral("grid shown"); }
    void setCaption(const QString& title) override { caption = title; }
    void find_mma() override { calls << QStringLiteral("find_mma"); }
    void Save_Layout(const QString& name) override { calls << QStringLiteral("save ") + name; }
    void commitGridEdit() override { calls << QStringLiteral("commit"); }
    void clearSortMarks() override { calls << QStringLiteral("marks cleared"); }
    void showStatus(const QString& text) override { status = text; }
    QString status;
};

// An archive of n records a minute apart, from 1 Jan 2020 12:00.
QByteArray archive(int n)
{
    // Record i starts at 4 + 22 * i; for i = 2 that is offset 48, with T_1 byte 102 and minutes 2,
    // and bytes 16 to 19 give the noon of 1 Jan 2020. Byte 0 takes only n's low eight bits.
    QByteArray bytes(65536, '\0');
    bytes[0] = char(n);
    for (int i = 0; i < n; ++i) {
        char* at = bytes.data() + 4 + 22 * i;
        at[2] = char(100 + i); // T_1
        at[15] = char(i);      // minutes
        at[16] = 12;
        at[17] = 1;
        at[18] = 1;
        at[19] = 20;
    }
    return bytes;
}

qint64 fileSize(const QString& path)
{
    return QFileInfo(path).size();
}

} // namespace

class TestFileCommands : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    // The commands read this buffer in place, so its allocation must outlive them.
    QByteArray image;
    std::unique_ptr<FakeView> view;
    std::unique_ptr<dbf::Table> table;
    std::unique_ptr<DataFileCommands> commands;

    QString path(const QString& name) { return dir.filePath(name); }

    // The commands read the image in place, as they read the device image.
    void load(const QByteArray& bytes) { std::memcpy(image.data(), bytes.constData(), 65536); }

    // Creates a data file of n rows through New and leaves it open.
    void createWith(const QString& file, int n)
    {
        // With receiveResult left at 1 the receive succeeds and the queued name answers New's save
        // dialog.
        load(archive(n));
        view->scripted.push(file);
        commands->N2Click();
    }

private slots:
    void init()
    {
        // The image is allocated before the commands so the view they get points at this test's
        // buffer.
        image = QByteArray(65536, '\0');
        view = std::make_unique<FakeView>();
        table = std::make_unique<dbf::Table>();
        commands = std::make_unique<DataFileCommands>(*view, *table,
                                                      QByteArrayView(image.constData(), 65536));
    }
    void cleanup()
    {
        // Commands go first since they were built on references to the table and view.
        commands.reset();
        table.reset();
    }

    void newFromTheInstrument()
    {
        createWith(path(QStringLiteral("new.db")), 3);
        QVERIFY(commands->TableOpen);
        QVERIFY(!commands->TableModified);
        QCOMPARE(view->scripted.shown.first().spec.filter, QStringLiteral("Файлы данных|*.db"));
        // Receive comes before find_mma, and both come before showFileOpen's four entries.
        QCOMPARE(view->calls, QStringList({"receive", "find_mma", "face", "enable", "grid shown",
                                           "load Table_1"}));
        QCOMPARE(view->caption, ProductTitle());
        QCOMPARE(table->visibleCount(), 3);
    }

    void newCancelledOrFailed()
    {
        // An empty name cancels the save dialog, so nothing is received.
        view->scripted.push(QString());
        commands->N2Click();
        QVERIFY(!view->calls.contains(QStringLiteral("receive")));
        // A failed receive leaves no file behind and nothing open.
        view->receiveResult = 2;
        view->scripted.push(path(QStringLiteral("failed.db")));
        commands->N2Click();
        QVERIFY(!QFile::exists(path(QStringLiteral("failed.db"))));
        QVERIFY(!commands->TableOpen);
    }

    void newWithAnEmptyArchive()
    {
        createWith(path(QStringLiteral("empty.db")), 0);
        QVERIFY(!commands->TableOpen);
        QVERIFY(!table->isOpen());
        // 578 is the 577-byte header plus the one end byte; with rows each adds 196, as
        // newOverTheOpenFileAsksToSave counts.
        QCOMPARE(fileSize(path(QStringLiteral("empty.db"))), 578);
        const auto& shown = view->scripted.shown.last();
        QCOMPARE(shown.text, QStringLiteral("Архив прибора пуст!"));
        QCOMPARE(shown.caption, QStringLiteral("Ошибка"));
        QCOMPARE(shown.icon, Icon::Information);
        QVERIFY(!view->calls.contains(QStringLiteral("enable")));
        // A following open works.
        createWith(path(QStringLiteral("after.db")), 2);
        QVERIFY(commands->TableOpen);
    }

    void newOverTheOpenFileAsksToSave()
    {
        const QString file = path(QStringLiteral("same.db"));
        createWith(file, 2);
        commands->TableModified = true;
        view->scripted.pushAnswer(Answer::No);
        view->receiveResult = 2;
        view->scripted.push(file);
        commands->N2Click();
        // Index 1 shows the save question comes before the second file dialog; index 0 is the
        // first New's dialog.
        QCOMPARE(view->scripted.shown.at(1).text,
                 QStringLiteral("Сохранить изменения в таблицах ?"));
        QCOMPARE(view->scripted.shown.at(1).caption, ProductTitle());
        QVERIFY(!commands->TableOpen);
        // 577 + 392 + 1 = 970 bytes: answering No and a failed receive leave the earlier file as
        // it was.
        QCOMPARE(fileSize(file), 577 + 2 * 196 + 1); // left on disk unchanged
        // Both the answer and the name were used up.
        QVERIFY(view->scripted.exhausted());
    }

    void conversionErrorLeavesNoTableOpen()
    {
        load(archive(0));
        // These two bytes make the record count run past the 65536-byte image, so conversion
        // throws.
        image[0] = char(0xFF); // n = 2,047...
        image[1] = char(0x0B); // ... beyond the image
        view->scripted.push(path(QStringLiteral("range.db")));
        QVERIFY_THROWS_EXCEPTION(Error, commands->N2Click());
        QVERIFY(!table->isOpen());
        QVERIFY(!commands->TableOpen);
        // The rows converted before the throw stay in the file: opening it finds 2978.
        QVERIFY(commands->Open_DB(path(QStringLiteral("range.db"))));
        QCOMPARE(table->visibleCount(), 2978);
    }

    void openShowsTheFileName()
    {
        const QString file = path(QStringLiteral("a.b.db"));
        createWith(file, 1);
        commands->Close_DB();
        view->scripted.push(file);
        commands->N3Click();
        QVERIFY(commands->TableOpen);
        // Only the final .db is dropped from the caption, so a.b keeps its dot.
        QCOMPARE(view->caption, QStringLiteral("a.b - ТЕСКАР-7"));
        QCOMPARE(commands->WorkingFolder, QDir::toNativeSeparators(dir.path()));
        // Open uses a different filter text from New.
        QCOMPARE(view->scripted.shown.last().spec.filter, QStringLiteral("Базы данных|*.db"));
        commands->Close_DB();
        QCOMPARE(view->caption, ProductTitle());
    }

    void openADamagedFileAfterAnother()
    {
        createWith(path(QStringLiteral("good.db")), 1);
        const QString bad = path(QStringLiteral("sub/bad.db"));
        QDir().mkpath(path(QStringLiteral("sub")));
        QFile file(bad);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a table");
        file.close();
        view->scripted.push(bad);
        commands->N3Click();
        QCOMPARE(view->scripted.shown.last().text, QStringLiteral("База данных повреждена !"));
        QCOMPARE(view->scripted.shown.last().icon, Icon::Error);
        QVERIFY(!commands->TableOpen);
        QVERIFY(!table->isOpen());
        // The folder follows the chosen file even though opening it failed.
        QCOMPARE(commands->WorkingFolder, QDir::toNativeSeparators(path(QStringLiteral("sub"))));
    }

    void appendTwiceWithTheSameArchive()
    {
        createWith(path(QStringLiteral("append.db")), 2);
        load(archive(4));
        view->calls.clear();
        view->scripted.shown.clear();
        commands->N4Click();
        // archive(4) repeats the two records already in the table, so only the other two are
        // added.
        QCOMPARE(commands->LastAppended, 2);
        QCOMPARE(table->visibleCount(), 4);
        // The footers' figures are those of the table with the new rows; the status bar tells
        // how many came, no message box.
        QVERIFY(view->calls.contains(QStringLiteral("find_mma")));
        QCOMPARE(view->status, QStringLiteral("Добавлено записей: 2"));
        QVERIFY(view->scripted.shown.isEmpty());
        commands->N4Click();
        // The same archive again adds nothing and says so in the status bar.
        QCOMPARE(commands->LastAppended, 0);
        QCOMPARE(view->status, QStringLiteral("Новых записей в архиве нет"));
        view->receiveResult = 2;
        load(archive(6));
        commands->N4Click();
        // A failed receive leaves the four rows untouched.
        QCOMPARE(table->visibleCount(), 4);
    }

    void sortedFileOnSaveAndClose()
    {
        const QString file = path(QStringLiteral("sorted.db"));
        createWith(file, 3);
        table->addTag(sortTagName(), QStringLiteral("T_1"), true);
        table->selectTag(sortTagName());
        table->last();
        commands->N5Click();
        QVERIFY(view->calls.contains(QStringLiteral("commit")));
        // After saving, the table is back on its first row under the tag, which holds 102, the
        // largest T_1.
        QCOMPARE(table->position(), 0);
        QCOMPARE(table->text(u"T_1"), QStringLiteral("102"));
        QVERIFY(QFile::exists(path(QStringLiteral("sorted.mdx"))));
        commands->N7Click();
        // Closing a saved, sorted file removes the index file and asks no question.
        QVERIFY(!QFile::exists(path(QStringLiteral("sorted.mdx"))));
        QVERIFY(view->scripted.shown.isEmpty() ||
                view->scripted.shown.last().kind != QStringLiteral("question"));
    }

    void closeAfterAnEditAnsweredNo()
    {
        const QString file = path(QStringLiteral("edited.db"));
        createWith(file, 2);
        commands->TableModified = true;
        table->first();
        table->edit();
        table->setText(u"COMMENT", QStringLiteral("правка"));
        table->post();
        view->scripted.pushAnswer(Answer::No);
        commands->N7Click();
        // The edit was already written by post, so answering No does not undo it on reopening.
        QVERIFY(commands->Open_DB(file));
        QCOMPARE(table->text(u"COMMENT"), QStringLiteral("правка"));
    }

    void closingWithNoFileAsksNothing()
    {
        commands->Close_DB();
        QVERIFY(view->scripted.shown.isEmpty());
        // Save_Layout runs even with no file open, before showNoFile's three entries.
        QCOMPARE(view->calls, QStringList({"save Table_1", "disable", "grid hidden", "shadow"}));
    }

    void resetSortDropsTheTag()
    {
        createWith(path(QStringLiteral("reset.db")), 3);
        table->addTag(sortTagName(), QStringLiteral("T_1"), true);
        table->selectTag(sortTagName());
        commands->reset_sort(sortTagName());
        QVERIFY(!table->hasTag());
        QVERIFY(!QFile::exists(path(QStringLiteral("reset.mdx"))));
        // A second reset with no tag left shows no message.
        commands->reset_sort(sortTagName());      // nothing to remove: no complaint
        QCOMPARE(view->scripted.shown.size(), 1); // the save dialog of New only
    }
};

T7_TEST_GUILESS_MAIN(TestFileCommands)
#include "tst_file_commands.moc"
