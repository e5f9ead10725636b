#include "common/error.h"
#include "data/data_file.h"
#include "data/measurement.h"
#include "tests/support/archive_image.h"
#include "tests/support/test_main.h"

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

    // A file taken away behind the program's back: save says so and no file stays open.
    void saveOfAVanishedFile()
    {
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
