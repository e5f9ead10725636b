/*
 * Exercises the dBase .mdx index that dbf::Table builds for a sort tag. It fills measurement
 * tables in one shared temporary directory, adds and selects a tag, and then compares three
 * orders: the order the table navigates, the bytes of the written index file, and the order a
 * B-tree walk over those bytes yields. The helpers read little-endian words straight from the file
 * and walk the tree from the tag header's root page, so layout and order are checked without the
 * program's own reader. Other tests check that the index survives edits, deletes, reopening and
 * dropping, that a damaged file is ignored, and that external readers agree when they are
 * installed.
 */
#include "common/error.h"
#include "data/dbf/mdx.h"
#include "data/dbf/table.h"
#include "data/measurement.h"
#include "tests/support/test_main.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace t7;
using dbf::Table;

namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened yields an empty array, not an error.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

quint32 get32(const QByteArray& bytes, qsizetype at)
{
    // Builds a little-endian word from four bytes. Each byte is cast through quint8 first, so a
    // byte of 0x80 or more is not sign-extended into the upper bits. For example, bytes 06 00 00
    // 00 give 6.
    return quint32(quint8(bytes[at])) | quint32(quint8(bytes[at + 1])) << 8 |
           quint32(quint8(bytes[at + 2])) << 16 | quint32(quint8(bytes[at + 3])) << 24;
}

// Walks the B-tree as a dBase reader does; returns the record numbers in index order and
// the depth of the tree.
void walk(const QByteArray& mdx, quint32 page, int item, QList<quint32>& records, int& depth,
          int level = 1)
{
    // Page numbers count 512-byte blocks, so page 6 starts at byte 3072. A node holds its key
    // count in its first word and its items from byte 8 on, each item starting with a four-byte
    // pointer. The word just past the last item is the right pointer.
    const qsizetype block = qsizetype(page) * 512;
    const quint32 keys = get32(mdx, block);
    const quint32 right = get32(mdx, block + 8 + keys * item);
    depth = std::max(depth, level);
    for (quint32 i = 0; i < keys; ++i) {
        const quint32 pointer = get32(mdx, block + 8 + i * item);
        // A nonzero right pointer marks an inner node, whose item pointers are child pages, walked
        // in order before the right child. In a leaf the pointers are record numbers, appended in
        // key order.
        if (right)
            walk(mdx, pointer, item, records, depth, level + 1);
        else
            records.append(pointer);
    }
    if (right)
        walk(mdx, right, item, records, depth, level + 1);
}

QList<quint32> treeOrder(const QString& mdxPath, int* depthOut = nullptr)
{
    const QByteArray mdx = readAll(mdxPath);
    const qsizetype header = 4 * 512;
    // The tag header sits at block 4 (byte 2048). Its first word is the root page, and bytes 18–19
    // hold the item length as a little-endian 16-bit number, which is 12 for a six-byte key.
    const int item = int(quint8(mdx[header + 18]) | quint8(mdx[header + 19]) << 8);
    QList<quint32> records;
    int depth = 0;
    walk(mdx, get32(mdx, header), item, records, depth);
    if (depthOut)
        *depthOut = depth;
    return records;
}

// The record numbers XBase's index_dump lists, in index order (the last word of each line).
QList<quint32> dumpedOrder(const QString& indexDump, const QStringList& arguments)
{
    QProcess dump;
    dump.start(indexDump, arguments);
    // The process gets up to a minute. If it fails to start or run, its output is empty and so is
    // the list, which then differs from any non-empty expected order.
    dump.waitForFinished(60000);
    QList<quint32> records;
    const QStringList lines = QString::fromLatin1(dump.readAllStandardOutput())
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines)
        records.append(line.section(QLatin1Char(' '), -1).toUInt());
    return records;
}

QList<quint32> visited(Table& table)
{
    QList<quint32> records;
    // Navigation follows the selected tag if there is one, else the record order. Records removed
    // with deleteRecord are not visited, as changesKeepTheOrder shows.
    for (table.first(); !table.eof(); table.next())
        records.append(table.recNo());
    return records;
}

} // namespace

// All tests share one temporary directory, so each uses its own file name. Data-driven tests that
// reuse a name remove their file at the end of each row.
class TestMdx : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

    // A measurement table with one row per T_1 text, N counting from 1.
    std::unique_ptr<Table> tableWith(const QString& name, const QStringList& t1,
                                     const QStringList& comments = {})
    {
        const QString file = dir.filePath(name);
        createMeasurementFile(file, QDate(2012, 3, 9));
        auto table = std::make_unique<Table>();
        table->open(file, measurementRequirements());
        for (qsizetype i = 0; i < t1.size(); ++i) {
            table->append();
            // N runs from 1 in append order, so each row's N equals its record number in a new
            // file.
            table->setInteger(u"N", int(i + 1));
            table->setText(u"T_1", t1[i]);
            if (i < comments.size())
                table->setText(u"COMMENT", comments[i]);
            table->post();
        }
        return table;
    }

    void sortBy(Table& table, const QString& field, bool descending)
    {
        // Selecting the tag is what makes first and next follow the index. Calling this again with
        // the other direction, as textOrder does, makes the new direction the one navigation
        // follows.
        table.addTag(sortTagName(), field, descending);
        table.selectTag(sortTagName());
    }

private slots:
    void numericKeys_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<QByteArray>("key");
        QTest::newRow("1000") << 1000 << QByteArray("\x38\x29\x10", 3);
        QTest::newRow("125") << 125 << QByteArray("\x37\x29\x12\x50", 4);
        QTest::newRow("-200") << -200 << QByteArray("\x37\xA9\x20", 3);
        QTest::newRow("0") << 0 << QByteArray("\x34\x01", 2);
    }
    void numericKeys()
    {
        QFETCH(int, value);
        QFETCH(QByteArray, key);
        char out[12];
        dbf::encodeNumericKey(value, out);
        // encodeNumericKey fills all twelve bytes, but the expected keys are given without their
        // tail. The comparison pads them with zero bytes, so any nonzero byte past the key fails
        // the row.
        QCOMPARE(QByteArray(out, 12), key + QByteArray(12 - key.size(), '\0'));
    }

    void nodeSizes()
    {
        // An item is a four-byte pointer followed by the key, 12 bytes for a six-byte key, as the
        // leaf in fileLayoutForOneLeaf shows. The keys per node fall as keys grow, and 10- and
        // 12-byte keys both get 63.
        QCOMPARE(dbf::mdxItemLength(6), 12);
        QCOMPARE(dbf::mdxKeysPerNode(6), 84);
        QCOMPARE(dbf::mdxKeysPerNode(10), 63);
        QCOMPARE(dbf::mdxKeysPerNode(50), 18);
        QCOMPARE(dbf::mdxKeysPerNode(12), 63);
    }

    void fileLayoutForOneLeaf()
    {
        // Two rows, with T_1 "120" and "95", are indexed descending on T_1 without selecting the
        // tag. The checks below read fixed offsets of the written file.
        auto table = tableWith(QStringLiteral("layout.db"), {"120", "95"});
        table->addTag(sortTagName(), QStringLiteral("T_1"), true);
        const QByteArray mdx = readAll(dir.filePath(QStringLiteral("layout.mdx")));
        // The file is eight 512-byte blocks, the same count the header word at offset 32 holds.
        // The table name LAYOUT comes from the file name, and the tag entry at byte 544 carries
        // the name TAB1, a flag byte and key type C.
        QCOMPARE(mdx.size(), 4096);
        QCOMPARE(quint8(mdx[0]), 0x02);
        QCOMPARE(mdx.mid(4, 7), QByteArray("LAYOUT\0", 7));
        QCOMPARE(get32(mdx, 32), 8u);
        QCOMPARE(mdx.mid(544 + 4, 5), QByteArray("TAB1\0", 5));
        QCOMPARE(quint8(mdx[544 + 15]), 0x18); // descending
        QCOMPARE(mdx[544 + 20], 'C');
        const qsizetype header = 2048;
        // The tag header in block 4 names root page 6 and the key field T_1.
        QCOMPARE(get32(mdx, header), 6u);
        QCOMPARE(mdx.mid(header + 24, 4), QByteArray("T_1\0", 4));
        QCOMPARE(get32(mdx, header + 248), 6u);
        // The leaf: two keys, greatest first, and no right pointer.
        const qsizetype leaf = 6 * 512;
        // As text, "95" sorts after "120" because '9' sorts after '1'. So the first item points to
        // record 2, with its key space-padded to six bytes, and the second item points to record
        // 1. The word after the two 12-byte items is the right pointer.
        QCOMPARE(get32(mdx, leaf), 2u);
        QCOMPARE(get32(mdx, leaf + 8), 2u);
        QCOMPARE(mdx.mid(leaf + 12, 6), QByteArray("95    "));
        QCOMPARE(get32(mdx, leaf + 20), 1u);
        QCOMPARE(get32(mdx, leaf + 8 + 2 * 12), 0u);
        // Byte 28 of the data file's header is 1 once the tag exists; droppingTheTagRemovesTheFile
        // sees it go back to 0.
        QCOMPARE(quint8(readAll(table->path())[28]), 1);
    }

    void textOrder()
    {
        auto table = tableWith(QStringLiteral("text.db"), {"120", "95", "300", "95", "0,0"});
        sortBy(*table, QStringLiteral("T_1"), false);
        // Keys compare as text bytes: "0,0" < "120" < "300" < "95". That gives records 5, 1, 3,
        // then the two "95" rows, 2 and 4.
        QCOMPARE(visited(*table), QList<quint32>({5, 1, 3, 2, 4}));
        sortBy(*table, QStringLiteral("T_1"), true);
        QCOMPARE(visited(*table), QList<quint32>({2, 4, 3, 1, 5})); // equal keys by record
    }

    void numberOrder()
    {
        auto table = tableWith(QStringLiteral("number.db"), {"a", "b", "c"});
        for (quint32 record : {1u, 2u, 3u}) {
            QVERIFY(table->goToRecord(record));
            table->edit();
            // Records 1, 2 and 3 get N = 100, 25 and -3. Ascending order is then 3, 2, 1, so the
            // negative key must sort below the positive ones.
            table->setInteger(u"N", record == 1 ? 100 : record == 2 ? 25 : -3);
            table->post();
        }
        sortBy(*table, QStringLiteral("N"), false);
        QCOMPARE(visited(*table), QList<quint32>({3, 2, 1}));
    }

    // Keys that agree in their first eight bytes and beyond, equal keys, and negative
    // numbers, both ways.
    void longKeysAndTies_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<bool>("descending");
        QTest::addColumn<QList<quint32>>("order");
        // The texts order as "Образец 1" < "Образец 12" < "Образец 12 A" < "Образец 12 B" (records
        // 1 and 4) < "Образец 2". The numbers -300, -3, 25, 25, 99, 100 go up as records 3, 5, 2,
        // 4, 6, 1. In both directions, tied keys keep record order.
        QTest::newRow("text up") << QStringLiteral("COMMENT") << false
                                 << QList<quint32>({3, 2, 6, 1, 4, 5});
        QTest::newRow("text down")
            << QStringLiteral("COMMENT") << true << QList<quint32>({5, 1, 4, 6, 2, 3});
        QTest::newRow("number up")
            << QStringLiteral("N") << false << QList<quint32>({3, 5, 2, 4, 6, 1});
        QTest::newRow("number down")
            << QStringLiteral("N") << true << QList<quint32>({1, 6, 2, 4, 5, 3});
    }
    void longKeysAndTies()
    {
        QFETCH(QString, field);
        QFETCH(bool, descending);
        QFETCH(QList<quint32>, order);
        // "Образец " is eight bytes in Windows-1251.
        auto table = tableWith(QStringLiteral("ties.db"), {"1", "2", "3", "4", "5", "6"},
                               {"Образец 12 B", "Образец 12", "Образец 1", "Образец 12 B",
                                "Образец 2", "Образец 12 A"});
        const int numbers[] = {100, 25, -300, 25, -3, 99};
        for (quint32 record = 1; record <= 6; ++record) {
            QVERIFY(table->goToRecord(record));
            table->edit();
            table->setInteger(u"N", numbers[record - 1]);
            table->post();
        }
        sortBy(*table, field, descending);
        QCOMPARE(visited(*table), order);
        table->close();
        // Closing writes the index, and the tree read straight from the file must list the same
        // order that navigation gave.
        QCOMPARE(treeOrder(dir.filePath(QStringLiteral("ties.mdx"))), order);
        // Each data row reuses the name ties.db, so the data file is removed to let the next row
        // start from a newly created table.
        QFile::remove(dir.filePath(QStringLiteral("ties.db")));
    }

    void cyrillicOrder()
    {
        auto table = tableWith(QStringLiteral("cyr.db"), {"1", "2", "3", "4"},
                               {"Яма", "арка", "Бор", "Ель"});
        sortBy(*table, QStringLiteral("COMMENT"), false);
        // Windows-1251 bytes: upper case А–Я (C0–DF) before lower case а–я (E0–FF).
        QCOMPARE(visited(*table), QList<quint32>({3, 4, 1, 2}));
    }

    void changesKeepTheOrder()
    {
        auto table = tableWith(QStringLiteral("keep.db"), {"5", "3", "8"});
        sortBy(*table, QStringLiteral("T_1"), false);
        table->append();
        table->setText(u"T_1", QStringLiteral("4"));
        table->post();
        QCOMPARE(table->text(u"T_1"), QStringLiteral("4")); // stands on the new row
        QCOMPARE(visited(*table), QList<quint32>({2, 4, 1, 3}));
        QVERIFY(table->goToRecord(3));
        table->edit();
        table->setText(u"T_1", QStringLiteral("1"));
        table->post();
        QCOMPARE(visited(*table), QList<quint32>({3, 2, 4, 1}));
        QVERIFY(table->goToRecord(2));
        table->deleteRecord();
        QCOMPARE(visited(*table), QList<quint32>({3, 4, 1}));
        table->close();
        // The index written at the close holds the changes, deleted records too.
        QCOMPARE(treeOrder(dir.filePath(QStringLiteral("keep.mdx"))), QList<quint32>({3, 2, 4, 1}));
    }

    void selectedTagSurvivesReopen()
    {
        auto table = tableWith(QStringLiteral("reopen.db"), {"2", "1", "3"});
        sortBy(*table, QStringLiteral("T_1"), true);
        table->close();
        table->reopen(measurementRequirements());
        // The selected tag comes back on reopening, and navigation again runs descending: "3", "2"
        // and "1" are records 3, 1 and 2.
        QCOMPARE(table->selectedTag(), QStringLiteral("TAB1"));
        QCOMPARE(visited(*table), QList<quint32>({3, 1, 2}));
    }

    void droppingTheTagRemovesTheFile()
    {
        auto table = tableWith(QStringLiteral("drop.db"), {"2", "1"});
        sortBy(*table, QStringLiteral("T_1"), false);
        const QString mdx = dir.filePath(QStringLiteral("drop.mdx"));
        QVERIFY(QFile::exists(mdx));
        // Deselecting first puts navigation back in record order before the tag is dropped.
        table->selectTag(QString());
        table->dropTag(sortTagName());
        QVERIFY(!QFile::exists(mdx));
        QCOMPARE(quint8(readAll(table->path())[28]), 0);
        QCOMPARE(visited(*table), QList<quint32>({1, 2}));
        // With the tag gone, dropping the same name again throws Error.
        QVERIFY_THROWS_EXCEPTION(Error, table->dropTag(sortTagName()));
    }

    void damagedIndexIsIgnored_data()
    {
        QTest::addColumn<int>("offset");
        QTest::addColumn<char>("value");
        // Each row overwrites one byte of the closed index: the version, the page count, the table
        // name, the tag's key field name or its key type.
        QTest::newRow("version") << 0 << char(0x55);
        QTest::newRow("page count") << 32 << char(0x7F);
        QTest::newRow("table name") << 4 << 'X';
        QTest::newRow("key field") << 2048 + 24 << 'Q';
        QTest::newRow("key type") << 2048 + 9 << 'L';
    }
    void damagedIndexIsIgnored()
    {
        QFETCH(int, offset);
        QFETCH(char, value);
        auto table = tableWith(QStringLiteral("damaged.db"), {"2", "1"});
        sortBy(*table, QStringLiteral("T_1"), false);
        table->close();
        const QString mdx = dir.filePath(QStringLiteral("damaged.mdx"));
        QByteArray bytes = readAll(mdx);
        bytes[offset] = value;
        QFile file(mdx);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        table->reopen(measurementRequirements());
        // Instead of failing, the table opens without the tag and falls back to record order.
        QVERIFY(!table->hasTag());
        QCOMPARE(visited(*table), QList<quint32>({1, 2}));
        table->close();
        // The damaged index is removed so the next row builds its own.
        QFile::remove(mdx);
    }

    void threeLevels()
    {
        // A root holds at most 84 keys plus a right pointer, so two levels reach at most 85 leaves
        // of 84 keys, 7140 keys in all. 8000 rows therefore need a third level.
        const int rows = 8000; // more than 84 · 85 keys of six bytes
        QStringList values;
        for (int i = 0; i < rows; ++i)
            values.append(QString::number((i * 7919) % 100000));
        auto table = tableWith(QStringLiteral("deep.db"), values);
        sortBy(*table, QStringLiteral("T_1"), true);
        int depth = 0;
        const QList<quint32> tree = treeOrder(dir.filePath(QStringLiteral("deep.mdx")), &depth);
        QCOMPARE(depth, 3);
        QCOMPARE(tree, visited(*table));

        // The program's own reader, which checks an index against the records on opening,
        // walks the same tree; a node that leads back to the root is a loop it refuses.
        const QString path = dir.filePath(QStringLiteral("deep.mdx"));
        t7::dbf::DiskStorage disk;
        QString error;
        std::unique_ptr<t7::dbf::File> index = disk.open(path, t7::dbf::OpenMode::ReadOnly, error);
        QVERIFY(index);
        const std::optional<std::vector<quint32>> order = t7::dbf::readMdxOrder(*index);
        QVERIFY(order && order->size() == size_t(rows));
        for (int i = 0; i < rows; ++i)
            QCOMPARE((*order)[size_t(i)] + 1, tree[i]);
        // The open index is released before the file is rewritten.
        index.reset();
        QByteArray bytes = readAll(path);
        const quint32 root = get32(bytes, 4 * 512);
        const QByteArray loop(reinterpret_cast<const char*>(&root), 4); // little endian here
        // The root's first item pointer, at byte 8 of its block, is set to the root's own page, so
        // walking from the root leads back into it.
        bytes.replace(qsizetype(root) * 512 + 8, 4, loop);
        QFile damaged(path);
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        damaged.write(bytes);
        damaged.close();
        index = disk.open(path, t7::dbf::OpenMode::ReadOnly, error);
        QVERIFY(index);
        // On the looped tree, readMdxOrder gives no order.
        QVERIFY(!t7::dbf::readMdxOrder(*index));
    }

    // Independent readers: python3-dbfread for the data file, XBase's index_dump for the index.
    void independentReaders()
    {
        const QString python = QStringLiteral("/usr/bin/python3");
        const QString indexDump = QStandardPaths::findExecutable(QStringLiteral("index_dump"));
        // If either reader is missing, the test is skipped rather than failed.
        if (!QFile::exists(python) || indexDump.isEmpty())
            QSKIP("python3-dbfread or libdbd-xbase-perl is not installed");
        auto table = tableWith(QStringLiteral("peer.db"), {"120", "95", "300", "0,0"},
                               {"Проба", "", "Ёж", "x"});
        sortBy(*table, QStringLiteral("T_1"), false);
        const QList<quint32> order = visited(*table);
        table->close();

        QProcess reader;
        reader.start(
            python, {QStringLiteral("-c"),
                     QStringLiteral("import sys, dbfread\n"
                                    "t = dbfread.DBF(sys.argv[1])\n"
                                    "print(t.encoding)\n"
                                    "for r in t: print(r['N'], r['T_1'], r['COMMENT'], r['MODE'])"),
                     table->path()});
        QVERIFY(reader.waitForFinished(30000));
        const QStringList lines =
            QString::fromUtf8(reader.readAllStandardOutput()).split(QLatin1Char('\n'));
        QVERIFY2(reader.exitCode() == 0, reader.readAllStandardError().constData());
        // dbfread first prints the encoding it chose for the file, then one line per record: N,
        // T_1, COMMENT and MODE, separated by single spaces.
        QCOMPARE(lines.at(0), QStringLiteral("cp1251"));
        QCOMPARE(lines.at(1), QStringLiteral("1 120 Проба "));
        // Record 2 has an empty COMMENT, which leaves two spaces after "95" before the empty MODE.
        // Record 1's "Проба" shows the Cyrillic text read back through cp1251.
        QCOMPARE(lines.at(2), QStringLiteral("2 95  "));
        QCOMPARE(lines.at(3), QStringLiteral("3 300 Ёж "));

        // index_dump walks tag TAB1 of the same index and must list the records in the order
        // navigation gave.
        QCOMPARE(dumpedOrder(indexDump,
                             {dir.filePath(QStringLiteral("peer.mdx")), QStringLiteral("TAB1")}),
                 order);
    }

    void independentReaderOnADeepIndex()
    {
        const QString indexDump = QStandardPaths::findExecutable(QStringLiteral("index_dump"));
        if (indexDump.isEmpty())
            QSKIP("libdbd-xbase-perl is not installed");
        QStringList values;
        for (int i = 0; i < 8000; ++i)
            values.append(QString::number((i * 104729) % 99991));
        auto table = tableWith(QStringLiteral("deeppeer.db"), values);
        // N is numeric, so index_dump is given --type=num. Since N equals the record number, the
        // descending order runs from 8000 down to 1.
        sortBy(*table, QStringLiteral("N"), true);
        const QList<quint32> order = visited(*table);
        table->close();
        const QList<quint32> dumped =
            dumpedOrder(indexDump, {dir.filePath(QStringLiteral("deeppeer.mdx")),
                                    QStringLiteral("TAB1"), QStringLiteral("--type=num")});
        // The sizes are compared first, so a short or empty dump fails on the count.
        QCOMPARE(dumped.size(), order.size());
        QCOMPARE(dumped, order);
    }
};

T7_TEST_GUILESS_MAIN(TestMdx)
#include "tst_mdx.moc"
