#include "common/disk_file.h"
#include "common/error.h"
#include "data/data_file.h"
#include "data/measurement.h"
#include "tests/data/failing_storage.h"
#include "tests/support/archive_image.h"
#include "tests/support/test_main.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace t7;

namespace {

qint64 fileSize(const QString& path)
{
    return QFileInfo(path).size();
}

QList<QString> column(const dbf::Table& table, const char* field)
{
    QList<QString> values;
    for (quint32 record : table.order())
        values.append(table.textOf(record, table.fieldIndex(QString::fromLatin1(field))));
    return values;
}

QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestDataFile : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    std::unique_ptr<dbf::Table> table;
    std::unique_ptr<DataFile> file;

    QString path(const QString& name) { return dir.filePath(name); }

private slots:
    void init()
    {
        table = std::make_unique<dbf::Table>();
        file = std::make_unique<DataFile>(*table);
    }
    void cleanup()
    {
        file.reset();
        table.reset();
    }

    // Create opens the new file and says how it went; the window learns it from the signals.
    void createOpensTheNewFile()
    {
        QSignalSpy opened(file.get(), &DataFile::openChanged);
        const Conversion done = file->create(path(QStringLiteral("new.db")), test::archiveImage(3));
        QCOMPARE(done.added, 3);
        QCOMPARE(done.archiveCount, 3);
        QVERIFY(file->isOpen());
        QVERIFY(!file->isModified());
        QCOMPARE(table->visibleCount(), 3);
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened.first().first().toBool(), true);
    }

    void createFromAnEmptyArchiveLeavesTheFileClosed()
    {
        QSignalSpy opened(file.get(), &DataFile::openChanged);
        const Conversion done =
            file->create(path(QStringLiteral("empty.db")), test::archiveImage(0));
        QVERIFY(done.archiveEmpty());
        QVERIFY(!file->isOpen());
        QVERIFY(!table->isOpen());
        QCOMPARE(fileSize(path(QStringLiteral("empty.db"))), 578);
        QCOMPARE(opened.size(), 0);
        // A following create works.
        QCOMPARE(file->create(path(QStringLiteral("after.db")), test::archiveImage(2)).added, 2);
    }

    // A conversion that stops leaves no file open; a file it was to replace keeps its rows.
    void createThatFailsKeepsTheOldFile()
    {
        const QString same = path(QStringLiteral("same.db"));
        file->create(same, test::archiveImage(2));
        file->close();
        QByteArray broken = test::archiveImage(0);
        broken[0] = char(0xFF); // n = 2,047: beyond the image
        broken[1] = char(0x0B);
        QVERIFY_THROWS_EXCEPTION(Error, file->create(same, broken));
        QVERIFY(!file->isOpen());
        QVERIFY(!table->isOpen());
        QVERIFY(!QFile::exists(same + QStringLiteral(".new~")));
        file->open(same);
        QCOMPARE(table->visibleCount(), 2);
        // Without an old file, the rows converted before the failure are kept.
        QVERIFY_THROWS_EXCEPTION(Error, file->create(path(QStringLiteral("range.db")), broken));
        file->open(path(QStringLiteral("range.db")));
        QCOMPARE(table->visibleCount(), 2978);
    }

    void openRefusesADamagedFileSayingWhy()
    {
        file->create(path(QStringLiteral("good.db")), test::archiveImage(1));
        const QString bad = path(QStringLiteral("bad.db"));
        QFile damaged(bad);
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        damaged.write("not a table");
        damaged.close();
        QSignalSpy opened(file.get(), &DataFile::openChanged);
        try {
            file->open(bad);
            QFAIL("a damaged file opened");
        } catch (const Error& e) {
            QVERIFY(!e.text().isEmpty());
        }
        QVERIFY(!file->isOpen());
        QVERIFY(!table->isOpen());
        // The good file was closed first.
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened.first().first().toBool(), false);
        QCOMPARE(fileSize(bad), 11);
    }

    void appendTakesOnlyTheNewerRecords()
    {
        file->create(path(QStringLiteral("append.db")), test::archiveImage(2));
        sortAsTitleClick(*table, QStringLiteral("T_1"), true);
        QCOMPARE(file->append(test::archiveImage(4)).added, 2);
        QCOMPARE(table->visibleCount(), 4);
        // In file order afterwards, saved.
        QVERIFY(!table->hasTag());
        QCOMPARE(column(*table, "T_1"), QList<QString>({"100", "101", "102", "103"}));
        QCOMPARE(file->append(test::archiveImage(4)).added, 0);
        QCOMPARE(file->archiveCount(), 4);
        file->close();
        QVERIFY_THROWS_EXCEPTION(Error, file->append(test::archiveImage(6)));
    }

    void saveKeepsTheSortAndCloseRemovesTheIndex()
    {
        file->create(path(QStringLiteral("sorted.db")), test::archiveImage(3));
        file->sortBy(QStringLiteral("T_1"), true);
        file->markModified();
        file->save();
        QVERIFY(!file->isModified());
        QCOMPARE(column(*table, "T_1"), QList<QString>({"102", "101", "100"}));
        QVERIFY(QFile::exists(path(QStringLiteral("sorted.mdx"))));
        file->close();
        QVERIFY(!QFile::exists(path(QStringLiteral("sorted.mdx"))));
        file->close(); // closing again is nothing
    }

    void dropSortShowsFileOrder()
    {
        file->create(path(QStringLiteral("reset.db")), test::archiveImage(3));
        file->sortBy(QStringLiteral("T_1"), true);
        file->dropSort();
        QVERIFY(!table->hasTag());
        QVERIFY(!QFile::exists(path(QStringLiteral("reset.mdx"))));
        QCOMPARE(column(*table, "T_1"), QList<QString>({"100", "101", "102"}));
        file->dropSort(); // nothing to remove: no complaint
    }

    void deleteAndRenumber()
    {
        const QString rows = path(QStringLiteral("rows.db"));
        file->create(rows, test::archiveImage(5));
        file->sortBy(QStringLiteral("T_1"), true);
        file->markModified();
        QSignalSpy reloaded(file.get(), &DataFile::reloaded);
        file->deleteRecords({1, 3});
        QVERIFY(reloaded.size() > 0);
        QVERIFY(!file->isModified());
        QCOMPARE(fileSize(rows), 577 + 3 * 196 + 1); // packed
        QCOMPARE(column(*table, "T_1"), QList<QString>({"100", "102", "104"}));
        file->sortBy(QStringLiteral("T_1"), true);
        file->renumber();
        // Numbered in the order shown, which stays.
        QCOMPARE(column(*table, "T_1"), QList<QString>({"104", "102", "100"}));
        QCOMPARE(column(*table, "N"), QList<QString>({"1", "2", "3"}));
    }

    // Each row command taken back leaves the file and its index byte for byte as they were;
    // done again, as the command left them; taken back once more, as they were. On a plain
    // file, a sorted one (its index on disk), and one with a row marked deleted that packing
    // takes out with the deleted ones.
    void undoAndRedoPutTheBytesBack_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("shape");
        for (const char* command : {"edit", "delete", "renumber", "append"})
            for (const char* shape : {"plain", "sorted", "marked"})
                QTest::addRow("%s, %s", command, shape)
                    << QString::fromLatin1(command) << QString::fromLatin1(shape);
    }
    void undoAndRedoPutTheBytesBack()
    {
        QFETCH(QString, command);
        QFETCH(QString, shape);
        const QString name = command + QLatin1Char('-') + shape;
        const QString data = path(name + QStringLiteral(".db"));
        const QString index = path(name + QStringLiteral(".mdx"));
        const bool sorted = shape == QLatin1String("sorted");
        file->create(data, test::archiveImage(5));
        if (sorted) {
            file->sortBy(QStringLiteral("T_1"), true);
            file->save(); // the index on disk
        } else {
            // Numbers out of order, for renumbering to change.
            table->editRecord(0);
            table->setText(u"N", QStringLiteral("9"));
            table->post();
        }
        if (shape == QLatin1String("marked"))
            table->deleteRecords({4});
        const qint64 rows = table->visibleCount();
        const QByteArray before = bytesOf(data);
        const QByteArray indexBefore = bytesOf(index);
        QCOMPARE(QFile::exists(index), sorted);
        QSignalSpy steps(file.get(), &DataFile::undoChanged);
        if (command == QLatin1String("edit"))
            file->editRecord(2, {{QStringLiteral("COMMENT"), QStringLiteral("сколот край")},
                                 {QStringLiteral("T_3"), QStringLiteral("9,5")}});
        else if (command == QLatin1String("delete"))
            file->deleteRecords({0, 3});
        else if (command == QLatin1String("renumber"))
            file->renumber();
        else
            QVERIFY(file->append(test::archiveImage(8)).added >= 3);
        const QByteArray after = bytesOf(data);
        const QByteArray indexAfter = bytesOf(index);
        QVERIFY(after != before);
        QVERIFY(file->canUndo());
        QVERIFY(!file->canRedo());
        QCOMPARE(steps.size(), 1);

        const QString what = file->undo();
        QVERIFY(!what.isEmpty());
        QCOMPARE(bytesOf(data), before);
        QCOMPARE(bytesOf(index), indexBefore);
        QCOMPARE(QFile::exists(index), sorted);
        QVERIFY(!file->canUndo());
        QCOMPARE(file->redoText(), what);
        QCOMPARE(table->visibleCount(), rows); // read afresh

        QCOMPARE(file->redo(), what);
        QCOMPARE(bytesOf(data), after);
        QCOMPARE(bytesOf(index), indexAfter);
        QVERIFY(file->canUndo());
        QVERIFY(!file->canRedo());

        QCOMPARE(file->undo(), what);
        QCOMPARE(bytesOf(data), before);
        QCOMPARE(bytesOf(index), indexBefore);
        QCOMPARE(table->visibleCount(), rows);
        // Nothing is left beside the file.
        QCOMPARE(QDir(dir.path()).entryList({name + QStringLiteral("*~")}, QDir::Files),
                 QStringList());
    }

    // Several steps go back in turn; a new step ends what could be redone; the steps end
    // with the file; the oldest go when their copies outgrow the budget.
    void undoStepsFollowTheFile()
    {
        const QString data = path(QStringLiteral("steps.db"));
        file->create(data, test::archiveImage(4));
        const QByteArray first = bytesOf(data);
        file->editRecord(0, {{QStringLiteral("COMMENT"), QStringLiteral("a")}});
        const QByteArray second = bytesOf(data);
        file->deleteRecords({1});
        QCOMPARE(file->undoText(), QStringLiteral("Удаление (строк: 1)"));
        file->undo();
        QCOMPARE(bytesOf(data), second);
        file->undo();
        QCOMPARE(bytesOf(data), first);
        QVERIFY(!file->canUndo());
        QVERIFY(file->canRedo());
        file->editRecord(1, {{QStringLiteral("COMMENT"), QStringLiteral("b")}});
        QVERIFY(!file->canRedo());
        QCOMPARE(file->undo(), QStringLiteral("Изменение строки 2"));
        QCOMPARE(file->undo(), QString()); // nothing left

        file->editRecord(1, {{QStringLiteral("COMMENT"), QStringLiteral("c")}});
        file->close();
        QVERIFY(!file->canUndo() && !file->canRedo());
        file->open(data);
        QVERIFY(!file->canUndo());

        // The budget counts what the steps hold, not the file: a file larger than the
        // budget keeps its edits; the oldest go when the steps outgrow it.
        file->setUndoBudget(QFileInfo(data).size() / 2);
        file->editRecord(0, {{QStringLiteral("COMMENT"), QStringLiteral("0")}});
        QVERIFY(file->canUndo());
        const qint64 one = file->undoMemory();
        QVERIFY(one > 0 && one < QFileInfo(data).size() / 2);
        file->setUndoBudget(one * 2 + one / 2);
        for (const char* text : {"1", "2", "3"})
            file->editRecord(0, {{QStringLiteral("COMMENT"), QString::fromLatin1(text)}});
        QVERIFY(file->undoMemory() <= one * 2 + one / 2);
        QVERIFY(file->canUndo());
        const qint64 held = file->undoMemory();
        file->undo();
        QVERIFY(file->canRedo());
        QCOMPARE(file->undoMemory(), held); // what waits to be redone counts too
        file->undo();
        QVERIFY(!file->canUndo()); // the first two of the four went
        QCOMPARE(table->textOf(0, table->fieldIndex(u"COMMENT")).trimmed(), QStringLiteral("1"));

        file->setUndoBudget(one - 1); // a step larger than the budget is not kept
        QVERIFY(!file->canUndo() && !file->canRedo());
        QCOMPARE(file->undoMemory(), 0);
        file->deleteRecords({0});
        QVERIFY(!file->canUndo() && !file->canRedo());
        QCOMPARE(file->undoMemory(), 0);
    }

    // On a file of a million rows each step holds what it changed, not a copy of the file:
    // a hundred edits and a deletion hold a few hundred KiB together, as the file counts
    // them, and taking all of them back leaves the file as it was.
    void stepsHoldWhatTheyChanged()
    {
        const QString data = path(QStringLiteral("million.db"));
        file->create(data, test::archiveImage(5));
        file->close();
        QByteArray bytes = bytesOf(data);
        const int header = 577;
        const int length = 196;
        const QByteArray five = bytes.mid(header, 5 * length);
        constexpr int kRows = 1000000;
        QByteArray records;
        records.reserve(qsizetype(kRows) * length);
        for (int i = 0; i < kRows / 5; ++i)
            records += five;
        bytes = bytes.left(header) + records + '\x1A';
        bytes[4] = char(kRows & 0xFF); // the record count
        bytes[5] = char(kRows >> 8 & 0xFF);
        bytes[6] = char(kRows >> 16 & 0xFF);
        records.clear();
        {
            QFile out(data);
            QVERIFY(out.open(QIODevice::WriteOnly));
            QCOMPARE(out.write(bytes), bytes.size());
        }
        const QByteArray sum = QCryptographicHash::hash(bytes, QCryptographicHash::Sha1);
        bytes.clear();

        file->open(data);
        QCOMPARE(table->recordCount(), kRows);
        for (int i = 0; i < 100; ++i)
            file->editRecord(quint32(i) * 9973,
                             {{QStringLiteral("COMMENT"), QStringLiteral("замер %1").arg(i)}});
        const qint64 edits = file->undoMemory();
        QVERIFY2(edits > 0 && edits < 100 * 2048, qPrintable(QString::number(edits)));
        file->deleteRecords({500000});
        QVERIFY2(file->undoMemory() - edits < 8192,
                 qPrintable(QString::number(file->undoMemory())));
        int undone = 0;
        while (file->canUndo()) {
            file->undo();
            ++undone;
        }
        QCOMPARE(undone, 101);
        table->abandon(); // what is on disk, as the undo left it
        QFile in(data);
        QVERIFY(in.open(QIODevice::ReadOnly));
        QCryptographicHash again(QCryptographicHash::Sha1);
        QVERIFY(again.addData(&in));
        QCOMPARE(again.result(), sum);
    }

    // Every command that changes rows says what it did, for the change history.
    void changesAreTold()
    {
        const QString data = path(QStringLiteral("told.db"));
        file->create(data, test::archiveImage(4));
        std::vector<FileChange> told;
        connect(file.get(), &DataFile::changed, this,
                [&told](const FileChange& change) { told.push_back(change); });
        const auto field = [](const RowChange& row, const char* name) {
            for (const FieldChange& f : row.fields)
                if (f.field == QLatin1String(name))
                    return f;
            return FieldChange{};
        };

        file->editRecord(1, {{QStringLiteral("COMMENT"), QStringLiteral("скол")},
                             {QStringLiteral("T_1"), table->textOf(1, table->fieldIndex(u"T_1"))}});
        QCOMPARE(told.size(), size_t(1));
        QCOMPARE(told[0].kind, FileChange::Kind::Edit);
        QCOMPARE(told[0].path, data);
        QCOMPARE(told[0].rows.size(), size_t(1));
        QCOMPARE(told[0].rows[0].number, QStringLiteral("2"));
        QCOMPARE(told[0].rows[0].fields.size(), size_t(1)); // T_1 was set as it was
        QCOMPARE(told[0].rows[0].fields[0].field, QStringLiteral("COMMENT"));
        QCOMPARE(told[0].rows[0].fields[0].before, QString());
        QCOMPARE(told[0].rows[0].fields[0].after, QStringLiteral("скол"));

        file->deleteRecords({3, 1}, QStringLiteral("брак"));
        const FileChange& deleted = told.back();
        QCOMPARE(deleted.kind, FileChange::Kind::Delete);
        QCOMPARE(deleted.reason, QStringLiteral("брак"));
        QCOMPARE(deleted.rows.size(), size_t(2));
        QCOMPARE(deleted.rows[0].number, QStringLiteral("2"));
        QCOMPARE(field(deleted.rows[0], "COMMENT").before, QStringLiteral("скол"));
        QCOMPARE(field(deleted.rows[1], "T_1").before, QStringLiteral("103"));
        QCOMPARE(deleted.rows[1].fields.size(), table->fields().size()); // the whole row

        file->renumber(); // 1, 3 → 1, 2
        QCOMPARE(told.back().kind, FileChange::Kind::Renumber);
        QCOMPARE(told.back().rows.size(), size_t(1));
        QCOMPARE(field(told.back().rows[0], "N").before, QStringLiteral("3"));
        QCOMPARE(field(told.back().rows[0], "N").after, QStringLiteral("2"));

        QCOMPARE(file->append(test::archiveImage(6)).added, 3); // after the last row, 102
        QCOMPARE(told.back().kind, FileChange::Kind::Append);
        QCOMPARE(told.back().rows.size(), size_t(3));
        QCOMPARE(field(told.back().rows[2], "T_1").after, QStringLiteral("105"));

        // An undo tells the step's changes turned round; a redo tells them as they were.
        file->undo();
        QCOMPARE(told.back().kind, FileChange::Kind::Undo);
        QCOMPARE(told.back().what, QStringLiteral("Дополнение (строк: 3)"));
        QCOMPARE(told.back().rows.size(), size_t(3));
        QCOMPARE(field(told.back().rows[2], "T_1").before, QStringLiteral("105"));
        QCOMPARE(field(told.back().rows[2], "T_1").after, QString());
        file->redo();
        QCOMPARE(told.back().kind, FileChange::Kind::Redo);
        QCOMPARE(field(told.back().rows[2], "T_1").after, QStringLiteral("105"));
        QCOMPARE(told.size(), size_t(6));
    }

    // A disk that is full when the bytes go back: undo says so, the file stays as the step
    // left it, and the step can still be taken back once there is room.
    void undoOnAFullDisk()
    {
        test::FailingStorage disk(qint64(1) << 30);
        dbf::Table onDisk(disk);
        DataFile full(onDisk);
        const QString data = path(QStringLiteral("full.db"));
        full.create(data, test::archiveImage(5));
        const QByteArray before = bytesOf(data);
        full.deleteRecords({0, 1, 2});
        const QByteArray after = bytesOf(data);
        disk.setBudget(100);
        try {
            full.undo();
            QFAIL("undo on a full disk said nothing");
        } catch (const Error& e) {
            QVERIFY2(e.text().contains(QStringLiteral("full.db")), qPrintable(e.text()));
        }
        QCOMPARE(bytesOf(data), after);
        QVERIFY(full.isOpen());
        QCOMPARE(onDisk.visibleCount(), 2);
        QVERIFY(full.canUndo());
        disk.setBudget(qint64(1) << 30);
        full.undo();
        QCOMPARE(bytesOf(data), before);
        QCOMPARE(onDisk.visibleCount(), 5);
    }

    // A disk that runs out at any point of an undo or a redo, as a real one does: the step
    // is done whole or not at all. The file and its index are both as before it or both as
    // after it, the step stays to be tried again when it failed, and nothing is left beside.
    void fullDiskLeavesAPair_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("back");
        for (const char* command : {"edit", "delete", "renumber", "append"}) {
            QTest::addRow("undo %s", command) << QString::fromLatin1(command) << true;
            QTest::addRow("redo %s", command) << QString::fromLatin1(command) << false;
        }
    }
    void fullDiskLeavesAPair()
    {
        QFETCH(QString, command);
        QFETCH(bool, back);
        constexpr qint64 kPlenty = qint64(1) << 40;
        int refused = 0;
        for (qint64 room = 0;; room += room < 64 ? 1 : 23) {
            QTemporaryDir here;
            const QString data = here.filePath(QStringLiteral("full.db"));
            const QString index = here.filePath(QStringLiteral("full.mdx"));
            test::FullDisk disk(kPlenty);
            dbf::Table onDisk(disk);
            DataFile full(onDisk);
            full.create(data, test::archiveImage(5));
            onDisk.editRecord(0);
            onDisk.setText(u"N", QStringLiteral("9"));
            onDisk.post();
            full.sortBy(QStringLiteral("N"), true); // the index takes part in every step
            full.save();
            const auto pair = [&] { return QList<QByteArray>{bytesOf(data), bytesOf(index)}; };
            const QList<QByteArray> before = pair();
            if (command == QLatin1String("edit"))
                full.editRecord(2, {{QStringLiteral("COMMENT"), QStringLiteral("сколот край")}});
            else if (command == QLatin1String("delete"))
                full.deleteRecords({0, 3});
            else if (command == QLatin1String("renumber"))
                full.renumber();
            else
                full.append(test::archiveImage(8));
            const QList<QByteArray> after = pair();
            QVERIFY(after != before);
            if (!back)
                full.undo();
            const QList<QByteArray>& from = back ? after : before;
            const QList<QByteArray>& to = back ? before : after;

            disk.setRoom(room);
            bool stepped = true;
            try {
                back ? full.undo() : full.redo();
            } catch (const Error& e) {
                stepped = false;
                QVERIFY2(e.text().contains(systemErrorText(ENOSPC)), qPrintable(e.text()));
            }
            disk.setRoom(kPlenty);
            const QList<QByteArray>& now = stepped ? to : from;
            QVERIFY2(pair() == now, qPrintable(QStringLiteral("room %1").arg(room)));
            QStringList files{QStringLiteral("full.db")};
            if (!now[1].isEmpty())
                files << QStringLiteral("full.mdx");
            QCOMPARE(QDir(here.path()).entryList(QDir::Files), files);
            QVERIFY(full.isOpen());
            QCOMPARE(full.canUndo(), back != stepped);
            QCOMPARE(full.canRedo(), back == stepped);
            if (stepped)
                break;
            ++refused;
        }
        QVERIFY(refused > 3);
    }

    // Opening puts right what a program that died left: its temporaries beside the file and
    // its index go, a record of an undo that cannot be read is dropped, and an index whose
    // order is not the records' is built again and said so; a sound one is left alone.
    void openingPutsRightWhatADeadRunLeft()
    {
        const QString data = path(QStringLiteral("left.db"));
        const QString index = path(QStringLiteral("left.mdx"));
        file->create(data, test::archiveImage(5));
        file->sortBy(QStringLiteral("T_1"), false);
        file->save();
        const QByteArray sound = bytesOf(index);
        table->abandon(); // as a crash leaves it: the index stays
        QStringList notices;
        connect(file.get(), &DataFile::notice, this,
                [&notices](const QString& text) { notices << text; });
        const QStringList left{
            QStringLiteral("left.db.Ab12Cd.new~"), QStringLiteral("left.mdx.Zz99Yy.new~"),
            QStringLiteral("left.db.step~.Qq11Ww.new~"), QStringLiteral("left.db.step~")};
        for (const QString& name : left) {
            QFile leftover(path(name));
            QVERIFY(leftover.open(QIODevice::WriteOnly));
            leftover.write("half written");
        }
        file->open(data);
        QCOMPARE(QDir(dir.path()).entryList({QStringLiteral("left.*")}, QDir::Files),
                 QStringList({QStringLiteral("left.db"), QStringLiteral("left.mdx")}));
        QCOMPARE(notices, QStringList());
        QCOMPARE(bytesOf(index), sound);
        QVERIFY(table->hasTag());

        // A key changed behind the index's back: the index no longer follows the records.
        const dbf::Field t1 = table->fields()[size_t(table->fieldIndex(u"T_1"))];
        const qint64 at = table->recordOffset(0) + t1.offset;
        table->abandon();
        QByteArray bytes = bytesOf(data);
        QCOMPARE(bytes.mid(at, t1.width).trimmed(), QByteArray("100"));
        bytes.replace(at, t1.width, QByteArray("999").leftJustified(t1.width));
        QFile changed(data);
        QVERIFY(changed.open(QIODevice::WriteOnly));
        changed.write(bytes);
        changed.close();
        file->open(data);
        QCOMPARE(notices.size(), 1);
        QVERIFY2(notices[0].contains(QStringLiteral("left.mdx")), qPrintable(notices[0]));
        QVERIFY(bytesOf(index) != sound);
        dbf::DiskStorage disk;
        QString error;
        const std::unique_ptr<dbf::File> built = disk.open(index, dbf::OpenMode::ReadOnly, error);
        QVERIFY(built);
        QCOMPARE(dbf::readMdxOrder(*built), std::vector<quint32>({1, 2, 3, 4, 0}));
        // Built again, it is sound the next time.
        table->abandon();
        file->open(data);
        QCOMPARE(notices.size(), 1);
    }

    // A file taken away behind the program's back: save says so and no file stays open.
    void saveOfAVanishedFile()
    {
#ifdef Q_OS_WIN
        QSKIP("Windows removes no file a program holds open");
#endif
        const QString gone = path(QStringLiteral("gone.db"));
        file->create(gone, test::archiveImage(2));
        QSignalSpy opened(file.get(), &DataFile::openChanged);
        QVERIFY(QFile::remove(gone));
        QVERIFY_THROWS_EXCEPTION(Error, file->save());
        QVERIFY(!file->isOpen());
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened.first().first().toBool(), false);
    }
};

T7_TEST_GUILESS_MAIN(TestDataFile)
#include "tst_data_file.moc"
