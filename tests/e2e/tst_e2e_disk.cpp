#include "archive/change_journal.h"
#include "common/error.h"
#include "data/data_file.h"
#include "data/dbf/table.h"
#include "data/measurement.h"
#include "tests/support/test_env.h"
#include "tests/support/test_main.h"
#include "tools/sim/archive_gen.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

// The command line on disks that fail for real: a small full tmpfs, a file size limit, and
// a process killed at every write it makes.
namespace {

constexpr int kHeader = 577;
constexpr int kRecord = 196;

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

// The whole records of a data file, as its length holds them.
QList<QByteArray> records(const QByteArray& file)
{
    QList<QByteArray> list;
    for (qsizetype at = kHeader; at + kRecord <= file.size(); at += kRecord)
        list.append(file.mid(at, kRecord));
    return list;
}

struct Run
{
    int code = -1;
    bool killed = false;
    QString errors;
    QString output;
};

Run runProgram(const QString& program, const QStringList& arguments,
               const QProcessEnvironment& environment = {})
{
    QProcess process;
    if (!environment.isEmpty())
        process.setProcessEnvironment(environment);
    process.start(program, arguments);
    Run run;
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.killed = process.exitStatus() == QProcess::CrashExit;
    run.code = process.exitCode();
    run.errors = QString::fromUtf8(process.readAllStandardError());
    run.output = QString::fromUtf8(process.readAllStandardOutput());
    return run;
}

QString cli()
{
    return t7::test::builtProgram(QStringLiteral("teskar7-cli"));
}

Run runCli(const QStringList& arguments, const QProcessEnvironment& environment = {})
{
    return runProgram(cli(), arguments, environment);
}

// A small tmpfs, mounted for as long as this lives; mounting needs root.
class SmallDisk
{
public:
    explicit SmallDisk(const QString& size)
    {
        m_mounted = QProcess::execute(QStringLiteral("mount"),
                                      {QStringLiteral("-t"), QStringLiteral("tmpfs"),
                                       QStringLiteral("-o"), QStringLiteral("size=") + size,
                                       QStringLiteral("tmpfs"), m_dir.path()}) == 0;
    }
    ~SmallDisk()
    {
        if (m_mounted)
            QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), m_dir.path()});
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return m_mounted; }
    QString filePath(const QString& name) const { return m_dir.filePath(name); }

    // Fills the disk, then frees `pages` pages of 4 KiB again.
    bool leaveFree(int pages) const
    {
        QFile filler(m_dir.filePath(QStringLiteral("filler")));
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return false;
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size()) {
        }
        return filler.resize(std::max<qint64>(0, filler.size() - qint64(pages) * 4096));
    }

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
};

} // namespace

class TestE2eDisk : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    QString image20, image60, image300;

    QString path(const QString& name) { return dir.filePath(name); }

    QString makeImage(const QString& name, int count)
    {
        const QString file = path(name);
        writeAll(file, t7::sim::buildArchive(t7::sim::generateObservations(count, 11)));
        return file;
    }

    // A data file of the first `count` observations, made by the command line.
    QByteArray dataFile(const QString& image, const QString& file)
    {
        QFile::remove(file);
        const Run run = runCli({QStringLiteral("convert"), image, file});
        return run.code == 0 ? readAll(file) : QByteArray();
    }

    // Every row stored before is there, byte for byte, and every further whole row is the
    // one a complete run gives in that place.
    void checkRows(const QString& file, const QList<QByteArray>& before,
                   const QList<QByteArray>& complete, const QString& where)
    {
        const QList<QByteArray> now = records(readAll(file));
        QVERIFY2(now.size() >= before.size(), qPrintable(where + QStringLiteral(": rows lost")));
        QVERIFY2(now.size() <= complete.size(), qPrintable(where));
        for (qsizetype i = 0; i < now.size(); ++i)
            QVERIFY2(now[i] == (i < before.size() ? before[i] : complete[i]),
                     qPrintable(where + QStringLiteral(": row %1 differs").arg(i + 1)));
        t7::dbf::Table table;
        try {
            table.open(file, t7::measurementRequirements(), true);
        } catch (const t7::Error& e) {
            QFAIL(qPrintable(where + QStringLiteral(": ") + e.text()));
        }
        QVERIFY(table.visibleCount() >= before.size());
    }

    // Deletes every 10th row of `file`, which holds `start`, and packs it: either the disk
    // refuses the pack with its reason and every row is kept, or the file holds the rest.
    void packEveryTenth(const QString& file, const QByteArray& start, bool& packed)
    {
        const QList<QByteArray> rows = records(start);
        t7::dbf::Table table;
        table.open(file, t7::measurementRequirements());
        std::vector<quint32> every10th;
        for (quint32 r = 0; r < quint32(rows.size()); r += 10)
            every10th.push_back(r);
        packed = false;
        try {
            table.deleteRecords(every10th);
            table.pack();
            packed = true;
            table.close();
        } catch (const t7::Error& e) {
            QVERIFY2(e.text().contains(QStringLiteral("на диске нет места")), qPrintable(e.text()));
        }
        table.close();
        QList<QByteArray> expected = rows;
        QList<QByteArray> now = records(readAll(file));
        if (packed) {
            for (qsizetype r = (rows.size() - 1) / 10 * 10; r >= 0; r -= 10)
                expected.removeAt(r);
        } else {
            for (qsizetype r = 0; r < rows.size(); r += 10)
                now[r][0] = ' '; // the marks may be on disk; the rows are all there
        }
        QCOMPARE(now, expected);
    }

private slots:
    void initTestCase()
    {
        t7::test::isolateSettings(dir);
        image20 = makeImage(QStringLiteral("20.bin"), 20);
        image60 = makeImage(QStringLiteral("60.bin"), 60);
        image300 = makeImage(QStringLiteral("300.bin"), 300);
    }

    // Killed at every write of an append, whole or torn in the middle: the rows stored
    // before are all there, and the same append run again gives exactly the full set.
    void killedAtEveryWrite_data()
    {
        QTest::addColumn<bool>("torn");
        QTest::newRow("before the write") << false;
        QTest::newRow("in the middle of the write") << true;
    }
    void killedAtEveryWrite()
    {
        QFETCH(bool, torn);
        const QString shim = QStringLiteral(KILL_AT_WRITE_LIBRARY);
        QVERIFY(QFile::exists(shim));
        const QList<QByteArray> before = records(dataFile(image20, path(QStringLiteral("b.db"))));
        const QList<QByteArray> complete =
            records(dataFile(image60, path(QStringLiteral("full.db"))));
        QCOMPARE(before.size(), 20);
        QCOMPARE(complete.size(), 60);
        QCOMPARE(complete.mid(0, 20), before);
        const QByteArray start = readAll(path(QStringLiteral("b.db")));
        const QString file = path(QStringLiteral("k.db"));
        int killed = 0;
        int point = 1;
        for (; point < 1000; ++point) {
            QVERIFY(writeAll(file, start));
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("LD_PRELOAD"), shim);
            environment.insert(QStringLiteral("KILL_AT_WRITE"), QString::number(point));
            // The sanitizer build's runtime would refuse a library loaded before it.
            environment.insert(QStringLiteral("ASAN_OPTIONS"),
                               QStringLiteral("verify_asan_link_order=0:detect_leaks=0"));
            if (torn)
                environment.insert(QStringLiteral("KILL_TORN"), QStringLiteral("1"));
            const Run run =
                runCli({QStringLiteral("convert"), QStringLiteral("--append"), image60, file},
                       environment);
            if (!run.killed) {
                QCOMPARE(run.code, 0); // past the last write: the append ran to its end
                break;
            }
            ++killed;
            const QString where = QStringLiteral("kill at write %1").arg(point);
            checkRows(file, before, complete, where);
            const Run again =
                runCli({QStringLiteral("convert"), QStringLiteral("--append"), image60, file});
            QVERIFY2(again.code == 0, qPrintable(where + again.errors));
            QVERIFY2(records(readAll(file)) == complete, qPrintable(where));
        }
        QVERIFY(killed > 40);
        qInfo("%d kill points tried, %d survived", killed, killed);
    }

    // Killed at every write of an undo or a redo, whole or torn in the middle: once the file
    // is opened again, it and its index are both as before the step or both as after it, what
    // was finished is said, and nothing is left beside them.
    void stepKilledAtEveryWrite_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("back");
        QTest::addColumn<bool>("torn");
        for (const char* command : {"edit", "delete", "renumber", "append"})
            for (const bool back : {true, false})
                for (const bool torn : {false, true})
                    QTest::addRow("%s %s%s", back ? "undo" : "redo", command, torn ? ", torn" : "")
                        << QString::fromLatin1(command) << back << torn;
    }
    void stepKilledAtEveryWrite()
    {
        QFETCH(QString, command);
        QFETCH(bool, back);
        QFETCH(bool, torn);
        int killed = 0;
        for (int point = 1; point < 200; ++point) {
            QTemporaryDir here;
            const auto pair = [&here](const char* side) {
                return QList<QByteArray>{
                    readAll(here.filePath(QLatin1String(side) + QLatin1String(".db"))),
                    readAll(here.filePath(QLatin1String(side) + QLatin1String(".mdx")))};
            };
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(KILL_AT_WRITE_LIBRARY));
            environment.insert(QStringLiteral("KILL_AT_WRITE"), QString::number(point));
            environment.insert(QStringLiteral("KILL_FROM_MARK"), QStringLiteral("1"));
            environment.insert(QStringLiteral("ASAN_OPTIONS"),
                               QStringLiteral("verify_asan_link_order=0:detect_leaks=0"));
            if (torn)
                environment.insert(QStringLiteral("KILL_TORN"), QStringLiteral("1"));
            const Run run = runProgram(
                QStringLiteral(STEP_RUNNER),
                {here.path(), command, back ? QStringLiteral("undo") : QStringLiteral("redo")},
                environment);
            const QList<QByteArray> from = pair(back ? "after" : "before");
            const QList<QByteArray> to = pair(back ? "before" : "after");
            QVERIFY2(!from[0].isEmpty() && from != to, qPrintable(run.errors));
            if (!run.killed) {
                QVERIFY2(run.code == 0, qPrintable(run.errors));
                QVERIFY(pair("s") == to);
                break;
            }
            ++killed;
            const QString where = QStringLiteral("kill at write %1").arg(point);
            const bool pending = QFile::exists(here.filePath(QStringLiteral("s.db.step~")));
            t7::dbf::Table table;
            t7::DataFile file(table);
            QStringList notices;
            connect(&file, &t7::DataFile::notice, this,
                    [&notices](const QString& text) { notices << text; });
            file.open(here.filePath(QStringLiteral("s.db")));
            const QList<QByteArray> now = pair("s");
            QVERIFY2(now == from || now == to, qPrintable(where));
            QVERIFY2(!pending || (notices.size() == 1 &&
                                  notices[0].contains(QStringLiteral("прерванные в прошлый раз"))),
                     qPrintable(where + notices.join(QLatin1Char('|'))));
            QStringList files{QStringLiteral("s.db")};
            if (!now[1].isEmpty())
                files << QStringLiteral("s.mdx");
            QCOMPARE(QDir(here.path()).entryList({QStringLiteral("s.*")}, QDir::Files), files);
        }
        QVERIFY(killed >= 2);
        qInfo("%d kill points", killed);
    }

    // An undo or a redo on a real full tmpfs, with a few pages left and then more: refused
    // with the disk's reason, the file and its index stay as they were and nothing is left
    // beside them; done once there is room.
    void stepOnAFullDisk_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("back");
        for (const char* command : {"edit", "delete", "renumber", "append"})
            for (const bool back : {true, false})
                QTest::addRow("%s %s", back ? "undo" : "redo", command)
                    << QString::fromLatin1(command) << back;
    }
    void stepOnAFullDisk()
    {
        QFETCH(QString, command);
        QFETCH(bool, back);
        if (::geteuid() != 0)
            QSKIP("mounting a small tmpfs needs root");
        int refused = 0;
        for (int pages = 0; pages < 16; ++pages) {
            const SmallDisk disk(QStringLiteral("256k"));
            if (!disk.mounted())
                QSKIP("this machine does not let us mount a tmpfs");
            QProcess runner;
            runner.start(QStringLiteral(STEP_RUNNER),
                         {disk.filePath(QString()), command,
                          back ? QStringLiteral("undo") : QStringLiteral("redo"),
                          QStringLiteral("wait")});
            QVERIFY(runner.waitForReadyRead(30000));
            QCOMPARE(runner.readLine().trimmed(), QByteArray("ready"));
            QVERIFY(disk.leaveFree(pages));
            runner.write("go\n");
            runner.closeWriteChannel();
            QVERIFY(runner.waitForFinished(30000));
            QCOMPARE(runner.exitStatus(), QProcess::NormalExit);
            const QString errors = QString::fromUtf8(runner.readAllStandardError());
            const auto pair = [&disk](const char* side) {
                return QList<QByteArray>{
                    readAll(disk.filePath(QLatin1String(side) + QLatin1String(".db"))),
                    readAll(disk.filePath(QLatin1String(side) + QLatin1String(".mdx")))};
            };
            const QList<QByteArray> now = pair("s");
            const QString where = QStringLiteral("%1 pages free: %2").arg(pages).arg(errors);
            QStringList files{QStringLiteral("s.db")};
            if (!now[1].isEmpty())
                files << QStringLiteral("s.mdx");
            QVERIFY2(
                QDir(disk.filePath(QString())).entryList({QStringLiteral("s.*")}, QDir::Files) ==
                    files,
                qPrintable(where));
            if (runner.exitCode() == 1) {
                QVERIFY2(errors.contains(t7::systemErrorText(ENOSPC)), qPrintable(where));
                QVERIFY2(now == pair(back ? "after" : "before"), qPrintable(where));
                ++refused;
                continue;
            }
            QVERIFY2(runner.exitCode() == 0, qPrintable(where));
            QVERIFY2(now == pair(back ? "before" : "after"), qPrintable(where));
            break;
        }
        qInfo("refused with up to %d pages free", refused);
        QVERIFY(refused >= 1);
    }

    // A tmpfs filled to several levels: every command fails with the disk's reason or
    // succeeds, and no stored row is ever lost.
    void fullDisk_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("pages");
        for (const char* command : {"append", "create", "dump", "pack", "renumber"})
            for (int pages : {0, 1, 2, 3, 5, 8, 13})
                QTest::addRow("%s, %d pages free", command, pages)
                    << QString::fromLatin1(command) << QString::number(pages);
    }
    void fullDisk()
    {
        QFETCH(QString, command);
        QFETCH(QString, pages);
        if (::geteuid() != 0)
            QSKIP("mounting a small tmpfs needs root");
        const SmallDisk disk(QStringLiteral("512k"));
        if (!disk.mounted())
            QSKIP("this machine does not let us mount a tmpfs");
        const QString file = disk.filePath(QStringLiteral("f.db"));
        const QByteArray start =
            dataFile(makeImage(QStringLiteral("200.bin"), 200), path(QStringLiteral("200.db")));
        const QList<QByteArray> complete =
            records(dataFile(image300, path(QStringLiteral("300.db"))));
        QVERIFY(writeAll(file, start));
        const QByteArray oldDump = QByteArray(3000, 'd');
        const QString dump = disk.filePath(QStringLiteral("a.bin"));
        QVERIFY(writeAll(dump, oldDump));
        QVERIFY(disk.leaveFree(pages.toInt()));
        const QString where = command + QStringLiteral(" with ") + pages + QStringLiteral(" pages");
        if (command == QLatin1String("append") || command == QLatin1String("create")) {
            QStringList arguments{QStringLiteral("convert"), image300, file};
            if (command == QLatin1String("append"))
                arguments.insert(1, QStringLiteral("--append"));
            const Run run = runCli(arguments);
            qInfo("%s: %s", qPrintable(where), run.code == 0 ? "done" : "refused, rows kept");
            if (run.code != 0)
                QVERIFY2(run.errors.contains(QStringLiteral("на диске нет места")),
                         qPrintable(where + QStringLiteral(": ") + run.errors));
            if (command == QLatin1String("create") && run.code != 0)
                QCOMPARE(readAll(file), start); // the old file as it was
            else
                checkRows(file, records(start), complete, where);
            if (run.code == 0)
                QCOMPARE(records(readAll(file)), complete);
        } else if (command == QLatin1String("dump")) {
            // The dump writer is the one the transfer uses; the simulator feeds it.
            QProcess sim;
            sim.start(t7::test::builtProgram(QStringLiteral("teskar7-sim")),
                      {QStringLiteral("--records"), QStringLiteral("1500")});
            QVERIFY(sim.waitForStarted());
            QTRY_VERIFY(sim.canReadLine());
            const QString port = QString::fromLocal8Bit(sim.readLine().trimmed());
            const Run run = runCli({QStringLiteral("dump"), QStringLiteral("--port"), port, dump});
            sim.terminate();
            sim.waitForFinished();
            qInfo("%s: %s", qPrintable(where), run.code == 0 ? "done" : "refused, file kept");
            if (run.code != 0) {
                QVERIFY2(run.errors.contains(QStringLiteral("на диске нет места")),
                         qPrintable(where + QStringLiteral(": ") + run.errors));
                QCOMPARE(readAll(dump), oldDump);
            } else {
                QCOMPARE(readAll(dump).size(), 4 + 22 * 1500);
            }
        } else if (command == QLatin1String("renumber")) {
            // Renumbering and saving rewrite rows and the header in place: they need no
            // room, so they work on a full disk.
            {
                t7::dbf::Table table;
                table.open(file, t7::measurementRequirements());
                int n = 200;
                for (table.first(); !table.eof(); table.next()) {
                    table.edit();
                    table.setInteger(u"N", n--);
                    table.post();
                }
                table.close();
                table.reopen(t7::measurementRequirements());
            }
            const QList<QByteArray> now = records(readAll(file));
            QCOMPARE(now.size(), 200);
            for (int r = 0; r < 200; ++r) {
                QCOMPARE(now[r].mid(1, 4), QByteArray::number(200 - r).rightJustified(4));
                QCOMPARE(now[r].mid(5), records(start)[r].mid(5));
            }
        } else {
            bool packed = false;
            packEveryTenth(file, start, packed);
            qInfo("%s: %s", qPrintable(where), packed ? "done" : "refused, rows kept");
        }
        QCOMPARE(t7::test::leftBeside(file), QStringList());
    }

    // The lab archive on a disk that fills up: an import and a search either work or say at
    // once that the disk is full (not after half a minute of "disk I/O error"), and once
    // there is room again every observation stored before is there.
    void archiveOnAFullDisk_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("pages");
        for (const char* command : {"import", "search"})
            for (int pages : {0, 1, 2, 4, 8, 16})
                QTest::addRow("%s, %d pages free", command, pages)
                    << QString::fromLatin1(command) << pages;
    }
    void archiveOnAFullDisk()
    {
        QFETCH(QString, command);
        QFETCH(int, pages);
        if (::geteuid() != 0)
            QSKIP("mounting a small tmpfs needs root");
        const SmallDisk disk(QStringLiteral("2m"));
        if (!disk.mounted())
            QSKIP("this machine does not let us mount a tmpfs");
        const QString archive = disk.filePath(QStringLiteral("archive.sqlite"));
        const QString first = path(QStringLiteral("first.db"));
        const QString second = path(QStringLiteral("second.db"));
        QVERIFY(!dataFile(image20, first).isEmpty());
        QVERIFY(!dataFile(image300, second).isEmpty());
        const auto archived = [&] {
            const Run run = runCli({QStringLiteral("archive"), QStringLiteral("search"),
                                    QStringLiteral("--csv"), QStringLiteral("--archive"), archive});
            return run.code == 0 ? run.output.count(QLatin1Char('\n')) - 1 : -1;
        };
        QCOMPARE(runCli({QStringLiteral("archive"), QStringLiteral("import"),
                         QStringLiteral("--archive"), archive, first})
                     .code,
                 0);
        QCOMPARE(archived(), 20);
        QVERIFY(disk.leaveFree(pages));
        const QString where = command + QStringLiteral(", %1 pages").arg(pages);
        const Run run = command == QLatin1String("import")
                            ? runCli({QStringLiteral("archive"), QStringLiteral("import"),
                                      QStringLiteral("--archive"), archive, second})
                            : runCli({QStringLiteral("archive"), QStringLiteral("search"),
                                      QStringLiteral("--archive"), archive});
        QVERIFY2(run.code >= 0, qPrintable(where + QStringLiteral(": no answer in 30 s")));
        qInfo("%s: %s", qPrintable(where), run.code == 0 ? "done" : qPrintable(run.errors));
        if (run.code != 0)
            QVERIFY2(run.errors.contains(QStringLiteral("на диске нет места")),
                     qPrintable(where + QStringLiteral(": ") + run.errors));
        QVERIFY(QFile::remove(disk.filePath(QStringLiteral("filler"))));
        const int kept = archived();
        QVERIFY2(kept == 20 || (kept == 320 && command == QLatin1String("import") && run.code == 0),
                 qPrintable(where + QStringLiteral(": %1 observations").arg(kept)));
    }

    // The window program's journal of changes on a disk that fills up: the change that does
    // not fit is refused with the disk's reason and leaves no torn line; those before are
    // kept, and once there is room the next goes in after them.
    void journalOnAFullDisk()
    {
        if (::geteuid() != 0)
            QSKIP("mounting a small tmpfs needs root");
        const SmallDisk disk(QStringLiteral("256k"));
        if (!disk.mounted())
            QSKIP("this machine does not let us mount a tmpfs");
        t7::archive::ChangeJournal journal(disk.filePath(QStringLiteral("archive.sqlite.waiting")));
        const auto change = [](const QString& what) {
            t7::FileChange made;
            made.kind = t7::FileChange::Kind::Edit;
            made.path = QStringLiteral("/lab/full.db");
            made.what = what;
            made.rows = {{0,
                          QStringLiteral("1"),
                          {{QStringLiteral("COMMENT"), QString(), QString(2000, u'ж')}}}};
            return t7::archive::changeRecord(made);
        };
        journal.append(QStringLiteral("own"), change(QStringLiteral("first")));
        QVERIFY(disk.leaveFree(0));
        qint64 kept = 1;
        try {
            for (;; ++kept)
                journal.append(QStringLiteral("own"), change(QString::number(kept)));
        } catch (const t7::Error& e) {
            QVERIFY2(e.text().contains(QStringLiteral("на диске нет места")), qPrintable(e.text()));
        }
        QCOMPARE(journal.waiting(), kept);
        QVERIFY(QFile::remove(disk.filePath(QStringLiteral("filler"))));
        journal.append(QStringLiteral("own"), change(QStringLiteral("after")));
        const std::vector<t7::archive::ChangeJournal::Entry> all = journal.take();
        QCOMPARE(qint64(all.size()), kept + 1);
        QCOMPARE(all.front().change->change.what, QStringLiteral("first"));
        QCOMPARE(all.back().change->change.what, QStringLiteral("after"));
    }

    // A pack of more than a mebibyte goes out in several blocks: a disk that fills up in the
    // first or in a later one refuses it with its reason and keeps every row; one with room
    // packs. The packed file needs about 302 pages.
    void fullDiskLargePack_data()
    {
        QTest::addColumn<int>("pages");
        QTest::newRow("full in the first block") << 100;
        QTest::newRow("full in the second block") << 280;
        QTest::newRow("room") << 400;
    }
    void fullDiskLargePack()
    {
        QFETCH(int, pages);
        if (::geteuid() != 0)
            QSKIP("mounting a small tmpfs needs root");
        const SmallDisk disk(QStringLiteral("4m"));
        if (!disk.mounted())
            QSKIP("this machine does not let us mount a tmpfs");
        const QString local = path(QStringLiteral("large.db"));
        t7::createMeasurementFile(local, QDate(2012, 3, 9));
        {
            t7::dbf::Table table;
            table.open(local, t7::measurementRequirements());
            for (int i = 0; i < 7000; ++i) {
                table.append();
                table.setInteger(u"N", i % 9999 + 1);
                table.setText(u"T_1", QString::number(i));
                table.post();
            }
            table.close();
        }
        const QByteArray start = readAll(local);
        const QString file = disk.filePath(QStringLiteral("large.db"));
        QVERIFY(writeAll(file, start));
        QVERIFY(disk.leaveFree(pages));

        bool packed = false;
        packEveryTenth(file, start, packed);
        QCOMPARE(packed, pages >= 400);
        QCOMPARE(t7::test::leftBeside(file), QStringList());
    }

    // A file size limit with its signal ignored makes writes fail with EFBIG: the append
    // says so and keeps every row.
    void fileSizeLimit()
    {
        if (!QFile::exists(QStringLiteral("/usr/bin/prlimit")))
            QSKIP("prlimit (util-linux) is not installed");
        const QByteArray start = dataFile(image20, path(QStringLiteral("b.db")));
        const QList<QByteArray> complete =
            records(dataFile(image60, path(QStringLiteral("full.db"))));
        const QString file = path(QStringLiteral("limit.db"));
        int failed = 0;
        for (qint64 extra : {0, 1, 100, 196, 197, 1000, 4000}) {
            QVERIFY(writeAll(file, start));
            const Run run =
                runProgram(QStringLiteral("/usr/bin/prlimit"),
                           {QStringLiteral("--fsize=%1").arg(start.size() + extra), cli(),
                            QStringLiteral("convert"), QStringLiteral("--append"), image60, file});
            QVERIFY2(!run.killed, "the file size signal must not end the program");
            if (run.code != 0) {
                ++failed;
                QVERIFY2(run.errors.contains(QStringLiteral("допустимый размер")),
                         qPrintable(run.errors));
            }
            checkRows(file, records(start), complete, QStringLiteral("limit +%1").arg(extra));
        }
        QCOMPARE(failed, 7);
    }

    // An export that the disk cannot take says so and leaves the workbook that had the
    // name as it was, with nothing beside it.
    void exportBeyondTheFileSizeLimit()
    {
        if (!QFile::exists(QStringLiteral("/usr/bin/prlimit")))
            QSKIP("prlimit (util-linux) is not installed");
        const QString data = path(QStringLiteral("export.db"));
        QVERIFY(!dataFile(image300, data).isEmpty());
        const QString book = path(QStringLiteral("export.xlsx"));
        QCOMPARE(runCli({QStringLiteral("export"), data, book}).code, 0);
        const qint64 complete = readAll(book).size();
        QVERIFY(readAll(book).startsWith("PK"));
        // The last limit leaves out the package's closing directory. Not just the last byte:
        // the workbook carries the time it was made, and its compressed size can differ by a
        // byte or two from one second to the next.
        for (const qint64 limit : {qint64(0), qint64(2000), complete - 64}) {
            QVERIFY(writeAll(book, "the old workbook"));
            const Run run = runProgram(QStringLiteral("/usr/bin/prlimit"),
                                       {QStringLiteral("--fsize=%1").arg(limit), cli(),
                                        QStringLiteral("export"), data, book});
            QVERIFY2(!run.killed, "the file size signal must not end the program");
            QVERIFY2(run.code == 1, qPrintable(QStringLiteral("limit %1").arg(limit)));
            QVERIFY2(run.errors.contains(QStringLiteral("Cannot create file")),
                     qPrintable(run.errors));
            QCOMPARE(readAll(book), QByteArray("the old workbook"));
            QCOMPARE(QDir(dir.path()).entryList({QStringLiteral("export.xlsx*~")}, QDir::Files),
                     QStringList());
        }
        // The CSV text, written a block at a time, the same.
        const QString csv = path(QStringLiteral("export.csv"));
        for (const qint64 limit : {qint64(0), qint64(2000)}) {
            QVERIFY(writeAll(csv, "the old text"));
            const Run run = runProgram(QStringLiteral("/usr/bin/prlimit"),
                                       {QStringLiteral("--fsize=%1").arg(limit), cli(),
                                        QStringLiteral("export"), data, csv});
            QVERIFY2(!run.killed && run.code == 1, qPrintable(run.errors));
            QVERIFY2(run.errors.contains(QStringLiteral("допустимый размер")),
                     qPrintable(run.errors));
            QCOMPARE(readAll(csv), QByteArray("the old text"));
            QCOMPARE(QDir(dir.path()).entryList({QStringLiteral("export.csv*~")}, QDir::Files),
                     QStringList());
        }
    }

    // Anything but a regular file is refused at once instead of blocking the command.
    void fifoIsRefused()
    {
        const QString fifo = path(QStringLiteral("pipe.db"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        for (const QStringList& arguments :
             {QStringList{QStringLiteral("list"), fifo},
              QStringList{QStringLiteral("convert"), fifo, path(QStringLiteral("x.db"))},
              QStringList{QStringLiteral("convert"), QStringLiteral("--append"), image20, fifo}}) {
            const Run run = runCli(arguments);
            QVERIFY2(run.code == 1, qPrintable(arguments.join(QLatin1Char(' '))));
            QVERIFY2(run.errors.contains(QStringLiteral("не обычный файл")),
                     qPrintable(run.errors));
        }
    }
};

T7_TEST_GUILESS_MAIN(TestE2eDisk)
#include "tst_e2e_disk.moc"
