/*
 * Checks the dbf Table and its measurement layout byte for byte, using files created in one
 * temporary folder that all test slots share. Each slot builds a fresh file with freshFile or
 * createMeasurementFile and opens it through openTable, which fixes the table's date to kToday so
 * written headers stay the same from run to run. Rows go in through appendRow and come back
 * through numbersInOrder, which follows the table's current order and filter. Write failures are
 * forced with test::FailingStorage byte budgets, and on Unix also with a file size rlimit and with
 * locks taken on a second descriptor.
 */
#include "common/disk_file.h"
#include "common/error.h"
#include "data/dbf/bytes.h"
#include "data/dbf/mdx.h"
#include "data/dbf/table.h"
#include "data/measurement.h"
#include "tests/data/failing_storage.h"
#include "tests/support/test_env.h"
#include "tests/support/test_main.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#endif

using namespace t7;
using dbf::get32;
using dbf::Table;

namespace {

// The fixed date goes both to createMeasurementFile and to each table's today hook, so header
// bytes written on create and on close compare equal across runs.
const QDate kToday(2012, 3, 9);

// A file that cannot be opened reads as an empty array, so a missing index file shows up as
// isEmpty() rather than as an error.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// QVERIFY returns only from this helper on failure, so the calling test goes on. Truncate makes a
// shorter byte array fully replace a longer file.
void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Opens a measurement table at path with today fixed.
std::unique_ptr<Table> openTable(const QString& path, dbf::Storage& storage = dbf::defaultStorage())
{
    // Tests that inject failures pass a test::FailingStorage here; all others use the default
    // storage.
    auto table = std::make_unique<Table>(storage);
    // The hook is set before open, so every date the table stamps, including the one written on
    // close, comes from kToday and not from the clock.
    table->today = [] { return kToday; };
    table->open(path, measurementRequirements());
    return table;
}

// A null QString leaves its field unset, while an empty but non-null string would still be
// written. MODE is always filled, and valuesReadBack relies on that.
void appendRow(Table& table, int n, const QString& t1 = QString(),
               const QString& comment = QString())
{
    table.append();
    table.setInteger(u"N", n);
    table.setText(u"MODE", QStringLiteral("Наблюдения"));
    if (!t1.isNull())
        table.setText(u"T_1", t1);
    if (!comment.isNull())
        table.setText(u"COMMENT", comment);
    table.post();
}

// Walks with first/next in the table's current order, so the result follows the selected tag and
// any active filter. A null N shows as -1.
QList<int> numbersInOrder(Table& table)
{
    QList<int> numbers;
    for (table.first(); !table.eof(); table.next())
        numbers.append(table.integer(u"N").value_or(-1));
    return numbers;
}

} // namespace

// QTest runs the private slots one by one, and each name ending in _data supplies the rows for the
// slot of the same name. All files of all slots live in the one QTemporaryDir, so each slot uses
// its own file names.
class TestDbf : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    QString path(const QString& name) { return dir.filePath(name); }

    // Creating over an existing path replaces it; lockedFile shows this works once no table holds
    // the file.
    QString freshFile(const QString& name)
    {
        const QString file = path(name);
        createMeasurementFile(file, kToday);
        return file;
    }

private slots:
    // An empty file is the header alone: the terminator at 576 and the end byte at 577 give 578
    // bytes. Offset 28 is the byte that indexFlagWithoutIndexFile sets, and here it starts clear.
    void newFileIsExactly578Bytes()
    {
        const QByteArray bytes = readAll(freshFile(QStringLiteral("empty.db")));
        QCOMPARE(bytes.size(), 578);
        QCOMPARE(bytes.left(12),
                 QByteArray("\x03\x70\x03\x09\x00\x00\x00\x00\x41\x02\xC4\x00", 12));
        QCOMPARE(bytes.mid(12, 16), QByteArray(16, '\0'));
        QCOMPARE(quint8(bytes[28]), 0);
        QCOMPARE(quint8(bytes[29]), 0xC9);
        QCOMPARE(bytes.mid(30, 2), QByteArray(2, '\0'));
        // The descriptor of N: name, zero padding to 11, 'N', width 4 at 16.
        QCOMPARE(bytes.mid(32, 32),
                 QByteArray("N\0\0\0\0\0\0\0\0\0\0N\0\0\0\0\x04", 17) + QByteArray(15, '\0'));
        // Descriptors are 32 bytes each from offset 32, so the ninth one, COMMENT, starts at 288
        // and holds its width of 50 at offset 16 within it.
        const int comment = 32 + 32 * 8;
        QCOMPARE(bytes.mid(comment, 12), QByteArray("COMMENT\0\0\0\0C", 12));
        QCOMPARE(quint8(bytes[comment + 16]), 50);
        QCOMPARE(quint8(bytes[576]), 0x0D);
        QCOMPARE(quint8(bytes[577]), 0x1A);
    }

    void oneRowIs774Bytes()
    {
        // The inner scope destroys the table after close, so the file is read with no table
        // holding it.
        const QString file = freshFile(QStringLiteral("one.db"));
        {
            auto table = openTable(file);
            appendRow(*table, 1);
            table->close();
        }
        const QByteArray bytes = readAll(file);
        // 774 = 577 header bytes + one 196-byte record + the end byte. The record's first byte, at
        // 577, is blank for a live row, and N follows right-aligned in four characters.
        QCOMPARE(bytes.size(), 774);
        QCOMPARE(bytes[577], ' ');
        QCOMPARE(bytes.mid(578, 4), QByteArray("   1"));
        // The record count sits at offsets 4 to 7 with the low byte first, and get32 reads the
        // same field in later tests.
        QCOMPARE(bytes.mid(4, 4), QByteArray("\x01\x00\x00\x00", 4));
        QCOMPARE(quint8(bytes[773]), 0x1A);
        // MODE in Windows-1251, then blanks; EN_CH (offset 16) never set: blanks.
        QCOMPARE(bytes.mid(577 + 5, 11),
                 QByteArray("\xCD\xE0\xE1\xEB\xFE\xE4\xE5\xED\xE8\xFF ", 11));
        QCOMPARE(bytes.mid(577 + 16, 4), QByteArray("    "));
        QCOMPARE(bytes.mid(577 + 182, 14), QByteArray(14, ' ')); // D, A, P
    }

    void valuesReadBack()
    {
        // Reopening after close makes the table read the row back from the file, so each value
        // checked below has gone through the file's encoding.
        auto table = openTable(freshFile(QStringLiteral("values.db")));
        appendRow(*table, -12, QStringLiteral("0,0"), QStringLiteral("Ёлка и ёж"));
        table->close();
        table->reopen(measurementRequirements());
        QCOMPARE(table->integer(u"N"), std::optional<int>(-12));
        QCOMPARE(table->text(u"T_1"), QStringLiteral("0,0"));
        QCOMPARE(table->text(u"COMMENT"), QStringLiteral("Ёлка и ёж"));
        // Fields that were never set read as null: isNull is true for them and integer gives
        // nullopt.
        QVERIFY(table->isNull(u"EN_CH"));
        QVERIFY(table->isNull(u"D"));
        QCOMPARE(table->integer(u"SER"), std::nullopt);
        QCOMPARE(table->text(u"mode"), QStringLiteral("Наблюдения")); // names ignore case
    }

    void refusedValues()
    {
        // N is four characters wide, so only -999 to 9999 fit. For example 10000 and -1000 each
        // need five characters and are refused. COMMENT refuses characters its code page cannot
        // hold, and an unknown field name also throws.
        auto table = openTable(freshFile(QStringLiteral("refused.db")));
        appendRow(*table, 7, QStringLiteral("120"));
        table->edit();
        QVERIFY_THROWS_EXCEPTION(Error, table->setInteger(u"N", 10000));
        QVERIFY_THROWS_EXCEPTION(Error, table->setInteger(u"N", 40000));
        QVERIFY_THROWS_EXCEPTION(Error, table->setInteger(u"N", -1000));
        QVERIFY_THROWS_EXCEPTION(Error, table->setText(u"COMMENT", QStringLiteral("日本")));
        QVERIFY_THROWS_EXCEPTION(Error, table->setText(u"NOSUCH", QStringLiteral("x")));
        table->setInteger(u"N", 9999);
        table->setInteger(u"N", -999);
        // cancel drops the valid edits as well as leaving the refused ones out, so the row still
        // holds the values it was posted with.
        table->cancel();
        QCOMPARE(table->integer(u"N"), std::optional<int>(7));
        QCOMPARE(table->text(u"T_1"), QStringLiteral("120"));
    }

    void longTextIsCut()
    {
        // Unlike N, a text that is too long for its field is cut to the field's width instead of
        // refused: T_1 keeps the first six of ten characters.
        auto table = openTable(freshFile(QStringLiteral("cut.db")));
        table->append();
        table->setText(u"T_1", QStringLiteral("1234567890"));
        table->post();
        QCOMPARE(table->text(u"T_1"), QStringLiteral("123456"));
    }

    // Opening trusts the file length over the header count. With the count set to 5 and the end
    // byte removed, the file is 577 + 3 * 196 = 1165 bytes, which holds exactly 3 records. Closing
    // then writes count 3 and restores the end byte, giving 1166.
    void countIsCorrectedFromLength()
    {
        const QString file = freshFile(QStringLiteral("count.db"));
        {
            auto table = openTable(file);
            for (int n = 1; n <= 3; ++n)
                appendRow(*table, n);
        }
        QByteArray bytes = readAll(file);
        bytes[4] = 5;
        bytes.chop(1); // no end-of-file byte either
        writeAll(file, bytes);
        auto table = openTable(file);
        QCOMPARE(table->visibleCount(), 3);
        table->close();
        QCOMPARE(readAll(file)[4], char(3));
        QCOMPARE(readAll(file).size(), 577 + 3 * 196 + 1);
    }

    // The flag at offset 28 is set while no index file exists. Open goes on in record order (2
    // then 1, unsorted) and clears the flag on disk. The check at the end runs while the table is
    // still open, so open itself clears it.
    void indexFlagWithoutIndexFile()
    {
        const QString file = freshFile(QStringLiteral("flag.db"));
        {
            auto table = openTable(file);
            appendRow(*table, 2);
            appendRow(*table, 1);
        }
        QByteArray bytes = readAll(file);
        bytes[28] = 1;
        writeAll(file, bytes);
        auto table = openTable(file);
        QCOMPARE(numbersInOrder(*table), QList<int>({2, 1}));
        QCOMPARE(readAll(file)[28], char(0));
    }

    void filesThatDoNotOpen_data()
    {
        // Each row is the fresh model file with one change, except the empty, truncated and
        // garbage rows. changed copies the model, so the rows never share bytes.
        QTest::addColumn<QByteArray>("bytes");
        QByteArray good = readAll(freshFile(QStringLiteral("model.db")));
        auto changed = [&good](int at, char value) {
            QByteArray copy = good;
            copy[at] = value;
            return copy;
        };
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("truncated header") << good.left(20);
        QTest::newRow("not a dBase version") << changed(0, 0x42);
        QTest::newRow("header longer than the file") << changed(9, 0x7F);
        // Offsets 8 and 9 hold the header length that the row above pushes past the end of the
        // file. Here they get a value far below the 577 the descriptors need.
        QTest::newRow("header too short") << changed(8, 0x10).replace(9, 1, "\0", 1);
        QTest::newRow("record length zero") << changed(10, 0).replace(11, 1, "\0", 1);
        QTest::newRow("record length absurd") << changed(10, char(0xFF));
        QTest::newRow("no terminator") << changed(576, 'X');
        // T_1 (the sixth descriptor) as a number field.
        QTest::newRow("T_1 is a number") << changed(32 + 32 * 5 + 11, 'N');
        // COMMENT renamed.
        QTest::newRow("COMMENT missing") << changed(32 + 32 * 8, 'X');
        // Offset 17 of the first descriptor, N, is set to 2, which the row name calls decimals.
        QTest::newRow("N with decimals") << changed(32 + 17, 2);
        QTest::newRow("garbage") << QByteArray(2000, char(0xA5));
    }
    // A Table made without a storage argument is used here. Unlike the count and flag tests, where
    // a successful open writes to the file, a refused open must leave every byte as it was and the
    // table closed.
    void filesThatDoNotOpen()
    {
        QFETCH(QByteArray, bytes);
        const QString file = path(QStringLiteral("broken.db"));
        writeAll(file, bytes);
        Table table;
        QVERIFY_THROWS_EXCEPTION(Error, table.open(file, measurementRequirements()));
        QVERIFY(!table.isOpen());
        QCOMPARE(readAll(file), bytes); // nothing written to a file that did not open
    }

    // A second Table in the same process is refused with the locked-file message. Replacing the
    // file also fails, and the first table's file stays the empty 578 bytes. Once the first
    // closes, both the second open and a new create work.
    void lockedFile()
    {
        const QString file = freshFile(QStringLiteral("locked.db"));
        auto first = openTable(file);
        Table second;
        try {
            second.open(file, measurementRequirements());
            QFAIL("a second open of the same file must fail");
        } catch (const Error& e) {
            QVERIFY(e.text().contains(QStringLiteral("другой программой")));
        }
        // Nor can it be replaced by a new file while it is held.
        QVERIFY_THROWS_EXCEPTION(Error, createMeasurementFile(file, kToday));
        QVERIFY(first->visibleCount() == 0 && QFileInfo(file).size() == 578);
        first->close();
        second.open(file, measurementRequirements());
        second.close();
        createMeasurementFile(file, kToday);
    }

    // Other programs lock a whole file (flock) or a record range (fcntl); either kind held
    // elsewhere keeps the table from opening, and neither stays after the table is closed.
    void lockedByAnotherProgram_data()
    {
        QTest::addColumn<bool>("recordLock");
        QTest::newRow("flock") << false;
        QTest::newRow("fcntl") << true;
    }
    // The lock is taken on a separate QFile descriptor, and the table must be refused whichever of
    // the two kinds is held.
    void lockedByAnotherProgram()
    {
#ifdef Q_OS_UNIX
        QFETCH(bool, recordLock);
        const QString file = freshFile(QStringLiteral("foreign-lock.db"));
        QFile other(file);
        QVERIFY(other.open(QIODevice::ReadWrite));
        struct flock range
        {};
        range.l_type = F_WRLCK;
        range.l_whence = SEEK_SET;
        range.l_start = 0;
        range.l_len = 32; // the header alone is enough to keep us out
        QCOMPARE(recordLock ? ::fcntl(other.handle(), F_SETLK, &range)
                            : ::flock(other.handle(), LOCK_EX | LOCK_NB),
                 0);
        Table table;
        try {
            table.open(file, measurementRequirements());
            QFAIL("a file another program has locked must not open");
        } catch (const Error& e) {
            QVERIFY(e.text().contains(QStringLiteral("другой программой")));
        }
        // Closing the other descriptor releases the flock or fcntl lock it held, after which the
        // same Table object opens the file.
        other.close();
        table.open(file, measurementRequirements());
        QVERIFY(table.isOpen());
        // Now ours is held both ways against the other program.
        QVERIFY(other.open(QIODevice::ReadWrite));
        // A non-blocking exclusive flock fails with -1 while the table holds its own flock.
        QCOMPARE(::flock(other.handle(), LOCK_EX | LOCK_NB), -1);
        range.l_type = F_RDLCK;
        // F_GETLK replaces range with a lock that would conflict, or sets l_type to F_UNLCK if
        // there is none. F_WRLCK therefore shows the table holds a write lock over the header
        // bytes.
        QCOMPARE(::fcntl(other.handle(), F_GETLK, &range), 0);
        QCOMPARE(range.l_type, short(F_WRLCK));
#else
        QSKIP("file locks of other programs are Unix locks");
#endif
    }

    // Owner-read-only permission must make open fail. The test is skipped when this process can
    // still open the file for writing, as a privileged user can.
    void readOnlyFile()
    {
        const QString readOnly = freshFile(QStringLiteral("readonly.db"));
        QFile::setPermissions(readOnly, QFileDevice::ReadOwner);
        Table third;
        if (QFile(readOnly).open(QIODevice::ReadWrite))
            QSKIP("running as a user who may write read-only files");
        QVERIFY_THROWS_EXCEPTION(Error, third.open(readOnly, measurementRequirements()));
        // The same Table is tried twice, so a refused open must leave it able to be opened again
        // and refused the same way.
        QVERIFY_THROWS_EXCEPTION(Error, third.open(readOnly, measurementRequirements()));
    }

    void navigationAndDeletion()
    {
        auto table = openTable(freshFile(QStringLiteral("nav.db")));
        // On an empty table, eof and bof are both true.
        QVERIFY(table->eof() && table->bof());
        for (int n = 1; n <= 5; ++n)
            appendRow(*table, n);
        table->first();
        table->next();
        // Deleting moves to the next live row. Deleting the last row moves back to the one before
        // it.
        table->deleteRecord(); // 2
        QCOMPARE(table->integer(u"N"), std::optional<int>(3));
        table->last();
        table->deleteRecord(); // 5
        QCOMPARE(table->integer(u"N"), std::optional<int>(4));
        QCOMPARE(numbersInOrder(*table), QList<int>({1, 3, 4}));
        // recordCount still counts the deleted rows, and recNo is the 1-based physical number, so
        // row 3 stays record 3.
        QCOMPARE(table->recordCount(), 5);
        table->last();
        table->prior();
        QCOMPARE(table->integer(u"N"), std::optional<int>(3));
        QCOMPARE(table->recNo(), 3u);
    }

    // A filter "FIELD=VALUE" lets only matching rows through while it is on, in the
    // current order, deleted rows never; off again, every row is back.
    void filter()
    {
        // Rows get N 3,1,3,2,3 and T_1 ten times N. goToRecord(5) is the physical fifth row, the
        // last 3, and it is deleted before any filter is set.
        auto table = openTable(freshFile(QStringLiteral("filter.db")));
        for (int n : {3, 1, 3, 2, 3})
            appendRow(*table, n, QString::number(n * 10));
        QVERIFY(table->goToRecord(5));
        table->deleteRecord();
        table->setFilter(QStringLiteral("N=3"));
        // Setting a filter does not turn it on: visibleCount still counts the four live rows.
        QVERIFY(!table->filtered());
        QCOMPARE(table->visibleCount(), qint64(4));
        table->setFiltered(true);
        QCOMPARE(numbersInOrder(*table), QList<int>({3, 3}));
        // With true as the last argument, this tag orders T_1 downward here: 30, 30, 20, 10. That
        // is the order seen once the filter is off again.
        table->addTag(QStringLiteral("BYT1"), QStringLiteral("T_1"), true);
        table->selectTag(QStringLiteral("BYT1"));
        QCOMPARE(numbersInOrder(*table), QList<int>({3, 3}));
        table->setFilter(QStringLiteral("T_1=20"));
        QCOMPARE(numbersInOrder(*table), QList<int>({2}));
        // None of these match: abc and 1,5 are not integers, no row has N 7, and T_1 is compared
        // whole, so 2 does not match 20.
        for (const QString& nothing : {QStringLiteral("N=abc"), QStringLiteral("N=1,5"),
                                       QStringLiteral("N=7"), QStringLiteral("T_1=2")}) {
            table->setFilter(nothing);
            QCOMPARE(table->visibleCount(), qint64(0));
        }
        table->setFiltered(false);
        QCOMPARE(numbersInOrder(*table), QList<int>({3, 3, 2, 1}));
        // An unknown field in the filter is accepted by setFilter and refused only when filtering
        // is turned on, which then stays off.
        table->setFilter(QStringLiteral("NOSUCH=1"));
        QVERIFY_THROWS_EXCEPTION(Error, table->setFiltered(true));
        QVERIFY(!table->filtered());
        QCOMPARE(table->visibleCount(), qint64(4));
    }

    // Renumbering in a batch re-sorts once at the end, to the same order and the same index
    // file as row by row.
    void batchOfKeyChanges()
    {
        // Indexed by the bool batch: 0 holds the row-by-row index file and 1 the batch one.
        QByteArray indexes[2];
        for (const bool batch : {false, true}) {
            // The same name in two folders: the index file holds it.
            const QString folder = batch ? QStringLiteral("batch") : QStringLiteral("rowbyrow");
            QVERIFY(QDir(dir.path()).mkpath(folder));
            const QString file = freshFile(folder + QStringLiteral("/renumber.db"));
            auto table = openTable(file);
            for (int n : {5, 3, 9, 1, 7, 3})
                appendRow(*table, n);
            table->addTag(sortTagName(), QStringLiteral("N"), false);
            table->selectTag(sortTagName());
            // The rows are renumbered in the shown order from 6 down to 1. The row shown first (N
            // 1) gets 6, so the final ascending order is the reverse of shown.
            const std::vector<quint32> shown = table->order();
            if (batch)
                table->beginBatch();
            for (size_t i = 0; i < shown.size(); ++i) {
                table->editRecord(shown[i]);
                table->setInteger(u"N", int(shown.size() - i)); // the reverse
                table->post();
            }
            if (batch) {
                QCOMPARE(table->order(), shown); // unchanged until the end
                table->endBatch();
            }
            QCOMPARE(numbersInOrder(*table), QList<int>({1, 2, 3, 4, 5, 6}));
            table->close();
            // chopped(2) drops the db of the name, so renumber.db gives renumber.mdx beside it.
            indexes[batch] = readAll(file.chopped(2) + QStringLiteral("mdx"));
        }
        QVERIFY(!indexes[0].isEmpty());
        QCOMPARE(indexes[1], indexes[0]);
    }

    void packRemovesDeletedRows()
    {
        const QString file = freshFile(QStringLiteral("pack.db"));
        auto table = openTable(file);
        for (int n = 1; n <= 6; ++n)
            appendRow(*table, n);
        // goToRecord takes physical record numbers, so rows 2 and 5 are deleted.
        for (int n : {2, 5}) {
            QVERIFY(table->goToRecord(quint32(n)));
            table->deleteRecord();
        }
        table->pack();
        QCOMPARE(numbersInOrder(*table), QList<int>({1, 3, 4, 6}));
        // The pack rewrites the file with only the four live rows: 577 + 4 * 196 + 1 = 1362 bytes.
        // leftBeside must find no stray files next to it.
        QCOMPARE(readAll(file).size(), 577 + 4 * 196 + 1);
        QCOMPARE(test::leftBeside(file), QStringList());
        table->close();
        table->reopen(measurementRequirements());
        QCOMPARE(numbersInOrder(*table), QList<int>({1, 3, 4, 6}));
    }

    // A table of more than a mebibyte goes out in several blocks: a disk that fills up in
    // the second one leaves the file and the rows shown as they were; one with room packs
    // the same rows in memory as in the file.
#ifdef Q_OS_UNIX
    // A file size limit below the end of the file refuses the marks of the later rows: every
    // chosen row is deleted or none, in the file and in memory alike.
    void deleteAllOrNone()
    {
        // Removed first, since createMeasurementFile would fail on a file held by another table.
        const QString file = path(QStringLiteral("limit.db"));
        QFile::remove(file);
        createMeasurementFile(file, kToday);
        {
            auto table = openTable(file);
            for (int n = 1; n <= 100; ++n)
                appendRow(*table, n, QString::number(n));
            table->close();
        }
        const QByteArray before = readAll(file);
        std::vector<quint32> chosen;
        // Zero-based records 10, 13, ... 97, which is 30 rows. The limit below lets the marks of
        // those under record 50 be written, and the rest falls past it.
        for (quint32 record = 10; record < 100; record += 3)
            chosen.push_back(record);
        auto table = openTable(file);
        // Writing past RLIMIT_FSIZE sends SIGXFSZ, which by default ends the process, so this runs
        // before the limit is lowered.
        ignoreFileSizeSignal();
        rlimit saved{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
        rlimit limit = saved;
        limit.rlim_cur = rlim_t(577 + 50 * 196); // the marks of the first half fit
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &limit), 0);
        QString message;
        try {
            table->deleteRecords(chosen);
        } catch (const Error& e) {
            message = e.text();
        }
        // The limit is restored before any check, so a failed check cannot leave later tests with
        // the small limit.
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &saved), 0);
        QVERIFY2(message.contains(QStringLiteral("допустимый размер")), qPrintable(message));
        QCOMPARE(table->visibleCount(), qint64(100));
        table->close();
        // The first 32 header bytes are left out of the comparison. Every record byte, including
        // each deletion mark, must be as it was before the failed delete.
        QCOMPARE(readAll(file).mid(0, before.size()).mid(32), before.mid(32));
        table = openTable(file);
        QCOMPARE(table->visibleCount(), qint64(100));
    }
#endif

    void packAcrossBlocks()
    {
        const QString file = freshFile(QStringLiteral("blocks.db"));
        // 7000 * 196 = 1,372,000 record bytes, so the file is 1,372,578 bytes.
        constexpr int rows = 7000; // 1.37 MB of records
        {
            auto table = openTable(file);
            for (int n = 1; n <= rows; ++n)
                appendRow(*table, n, QString::number(n));
            table->close();
        }
        const QByteArray before = readAll(file);
        std::vector<quint32> marked;
        QList<int> kept;
        for (int n = 1; n <= rows; ++n) {
            // Runs of kept rows of every length from 1 to 6, and rows at both ends deleted.
            if (n % 7 == 1 || n % 11 == 0)
                marked.push_back(quint32(n - 1));
            else
                kept.append(n);
        }
        const qint64 marks = qint64(marked.size());
        // The first budget covers one byte per mark plus a little over a mebibyte, which is less
        // than marks plus the 1,372,578-byte file, so pack must fail. The second covers
        // everything. Both rounds work on the same file, and the second repeats the deletes.
        for (const qint64 budget : {marks + (qint64(1) << 20) + 500, qint64(1) << 30}) {
            test::FailingStorage storage(budget);
            auto table = openTable(file, storage);
            table->deleteRecords(marked);
            bool packed = true;
            try {
                table->pack();
            } catch (const Error& e) {
                packed = false;
                QVERIFY2(e.text().contains(QStringLiteral("на диске нет места")),
                         qPrintable(e.text()));
            }
            QCOMPARE(packed, budget > marks + before.size());
            QCOMPARE(test::leftBeside(file), QStringList());
            QCOMPARE(numbersInOrder(*table), kept);
            QCOMPARE(table->recordCount(), packed ? kept.size() : rows);
            // Each row's T_1 must still be its own N, so no row has been shifted or mixed with
            // another.
            for (table->first(); !table->eof(); table->next())
                QCOMPARE(table->text(u"T_1"), QString::number(table->integer(u"N").value_or(0)));
            if (packed) {
                table->close();
                continue;
            }
            // The disk stays full, so even the header that closing writes may not go out.
            try {
                table->close();
            } catch (const Error&) {
            }
            // Only the marks reached the disk.
            QByteArray unmarked = readAll(file);
            for (quint32 record : marked)
                unmarked[577 + qint64(record) * 196] = ' ';
            QCOMPARE(unmarked, before);
        }
        // After the second round the file holds only the kept rows, and its header count says so.
        const QByteArray after = readAll(file);
        QCOMPARE(after.size(), 577 + kept.size() * 196 + 1);
        QCOMPARE(get32(after.constData() + 4), quint32(kept.size()));
        auto table = openTable(file);
        QCOMPARE(numbersInOrder(*table), kept);
    }

    void failedWritesKeepPostedRows_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("words");
        QTest::newRow("disk full") << ENOSPC << QStringLiteral("на диске нет места");
        QTest::newRow("file too large") << EFBIG << QStringLiteral("допустимый размер");
        QTest::newRow("disk error") << EIO << QStringLiteral("ошибка ввода-вывода");
    }

    // Every budget between "nothing fits" and "all fits" stops the work at another byte,
    // most of them inside a record: the disk takes part of a write, then fails the rest.
    void failedWritesKeepPostedRows()
    {
        QFETCH(int, error);
        QFETCH(QString, words);
        const QString file = path(QStringLiteral("full.db"));
        int failures = 0;
        // The budget goes up in steps of 13 from 0 to 2647, which is 204 steps. Since 13 does not
        // divide 196, the failures land at many different points within records.
        for (qint64 budget = 0; budget < 578 + 6 * 197 + 900; budget += 13) {
            QFile::remove(file);
            createMeasurementFile(file, kToday);
            int posted = 0;
            bool packed = false;
            {
                test::FailingStorage storage(budget, error);
                try {
                    auto table = openTable(file, storage);
                    for (int n = 1; n <= 6; ++n) {
                        appendRow(*table, n, QStringLiteral("%1").arg(n * 10));
                        // Counted only after post returns, so posted is the number of rows the
                        // table reported as stored.
                        ++posted;
                    }
                    QVERIFY(table->goToRecord(3));
                    table->deleteRecord();
                    table->pack();
                    packed = true;
                    table->close();
                } catch (const Error& e) {
                    ++failures;
                    QVERIFY2(e.text().contains(words), qPrintable(e.text()));
                }
            }
            // Whatever failed, the file opens and holds every posted row as it was posted,
            // and nothing that was not.
            const QByteArray bytes = readAll(file);
            QCOMPARE(bytes.left(1), QByteArray("\x03"));
            auto table = openTable(file);
            QList<int> expected;
            for (int n = 1; n <= posted; ++n)
                if (n != 3 || !packed)
                    expected.append(n);
            QList<int> numbers = numbersInOrder(*table);
            // Row 3 is taken out of both lists, since its delete may or may not have reached the
            // disk before the failure.
            numbers.removeOne(3); // the delete may have reached the disk before the pack failed
            expected.removeOne(3);
            // A row whose bytes all reached the disk before the header write failed is
            // there, whole: it counts as stored, as it does when the file is opened again.
            if (numbers.size() == expected.size() + 1 && posted < 6)
                expected.append(posted + 1);
            QVERIFY2(numbers == expected,
                     qPrintable(QStringLiteral("budget %1: rows lost or invented").arg(budget)));
            for (table->first(); !table->eof(); table->next())
                QCOMPARE(table->text(u"T_1"),
                         QString::number(table->integer(u"N").value_or(0) * 10));
            // The header count must never claim more records than the file's length holds.
            QCOMPARE(qint64(get32(bytes.constData() + 4)) * 196 + 577 <= bytes.size(), true);
        }
        // Ensures the budgets really cut the work short more than ten times, so the checks above
        // were not all run against successful passes.
        QVERIFY(failures > 10);
    }

    // Damaged headers, descriptors and index files: every open either works or says why,
    // and never reads outside what it has (the sanitizer run watches this).
    void mutatedFilesNeverCrash()
    {
        const QString model = freshFile(QStringLiteral("mutate-model.db"));
        {
            auto table = openTable(model);
            appendRow(*table, 1, QStringLiteral("120"), QStringLiteral("Проба"));
            appendRow(*table, 2, QStringLiteral("95"));
            table->addTag(sortTagName(), QStringLiteral("T_1"), false);
            table->selectTag(sortTagName());
        }
        const QByteArray data = readAll(model);
        const QByteArray index = readAll(path(QStringLiteral("mutate-model.mdx")));
        const QString file = path(QStringLiteral("mutate.db"));
        const QString mdx = path(QStringLiteral("mutate.mdx"));
        // A fixed seed makes the 400 rounds apply the same damage on every run, so a failure can
        // be reproduced.
        quint32 seed = 12345;
        auto random = [&seed](quint32 below) {
            seed = seed * 1103515245u + 12345u;
            return (seed >> 8) % below;
        };
        int opened = 0;
        for (int round = 0; round < 400; ++round) {
            QByteArray bytes = data;
            QByteArray indexBytes = index;
            const int flips = 1 + int(random(4));
            for (int k = 0; k < flips; ++k) {
                // Offsets below 620 reach past the 577-byte header into the first record of the
                // 970-byte model. Each flip hits either the table or its index, and one round in
                // eight also truncates the table.
                if (random(2) == 0)
                    bytes[random(620)] = char(random(256));
                else
                    indexBytes[random(quint32(indexBytes.size()))] = char(random(256));
            }
            if (random(8) == 0)
                bytes.truncate(random(quint32(bytes.size())));
            writeAll(file, bytes);
            writeAll(mdx, indexBytes);
            Table table;
            try {
                table.open(file, measurementRequirements());
                ++opened;
                table.selectTag(QString());
                for (table.first(); !table.eof(); table.next()) {
                    // textOf takes a zero-based record, so 1 is taken from recNo. Every field of
                    // every row is read.
                    for (int f = 0; f < int(table.fields().size()); ++f)
                        table.textOf(table.recNo() - 1, f);
                }
                table.close();
            } catch (const Error& e) {
                QVERIFY(!e.text().isEmpty());
            }
        }
        // Some damaged files must still open, so the reading loop above is exercised.
        QVERIFY(opened > 0);
    }

    void foreignCodePage()
    {
        const QString file = path(QStringLiteral("cp866.db"));
        // The file is created directly with a different code page, and COMMENT must be stored in
        // that page and read back unchanged.
        dbf::Table::create(file, measurementFields(), 0x26, kToday); // code page 866
        {
            auto table = openTable(file);
            table->append();
            table->setText(u"COMMENT", QStringLiteral("Проба"));
            table->post();
        }
        QVERIFY(readAll(file).mid(577 + 60, 5) == QByteArray("\x8F\xE0\xAE\xA1\xA0"));
        auto table = openTable(file);
        QCOMPARE(table->text(u"COMMENT"), QStringLiteral("Проба"));
    }
};

T7_TEST_GUILESS_MAIN(TestDbf)
#include "tst_dbf.moc"
