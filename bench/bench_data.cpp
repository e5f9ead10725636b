// The table engine on a generated table of 100,000 rows, and the conversion of a full
// archive.

#include "bench/bench_common.h"
#include "data/conversion.h"
#include "data/dbf/table.h"
#include "data/measurement.h"
#include "tools/sim/archive_gen.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>

using t7::dbf::Table;

using t7::bench::report;
using t7::bench::timeMs;

// One measurement after another, in the order they print: long, and read top to bottom.
int main(int argc, char** argv)
{
    // Every file below is made inside dir, which QTemporaryDir removes with its contents when main
    // returns.
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.db"));
    const int rows = 100000;
    std::printf("generating %d rows...\n", rows);
    t7::bench::fillTable(path, rows);
    // Copies the readers below read, since the table itself is packed on the way.
    const QString listed = dir.filePath(QStringLiteral("listed.db"));
    const QString million = dir.filePath(QStringLiteral("million.db"));
    QFile::copy(path, listed);
    t7::bench::tenfold(path, million);

    Table table;
    // Summing the text lengths makes the walk read each row's T_1; main's exit status at the end
    // is 1 when the sum stays zero, so a walk that read no text fails the run.
    qint64 walked = 0;
    const double openWalk = timeMs([&] {
        // The open sits inside the timed lambda, so openWalk covers opening the file as well as
        // the walk, and this figure is the one the python reader is later measured against.
        table.open(path, t7::measurementRequirements());
        for (table.first(); !table.eof(); table.next())
            walked += table.text(u"T_1").size();
    });
    report("open and walk 100,000 rows", openWalk, 30);

    const double tagText = timeMs([&] {
        table.addTag(t7::sortTagName(), QStringLiteral("T_1"), true);
        table.selectTag(t7::sortTagName());
    });
    report("add the tag on T_1 (text)", tagText, 150);
    // The tag is deselected before it is dropped, and dropped before the next addTag reuses the
    // same name, so each measurement starts from a table with no tag.
    table.selectTag(QString());
    table.dropTag(t7::sortTagName());
    const double tagNumber = timeMs([&] {
        table.addTag(t7::sortTagName(), QStringLiteral("N"), false);
        table.selectTag(t7::sortTagName());
    });
    report("add the tag on N (number)", tagNumber, 150);
    table.selectTag(QString());
    table.dropTag(t7::sortTagName());

    // "Удалить" with every 10th row selected, as the window program runs it on the table:
    // one batch marks the rows, the pack, then the table is closed and opened again.
    double marking = 0;
    double packing = 0;
    const double deletion = timeMs([&] {
        // With no tag selected, order() is walked by index: for 100,000 rows the indices 0, 10, …,
        // 99,990 give 10,000 record numbers to mark.
        std::vector<quint32> marked;
        for (size_t i = 0; i < table.order().size(); i += 10)
            marked.push_back(table.order()[i]);
        // marking and packing are timed inside the deletion lambda, so deletion also covers
        // building the list, the close and the reopen.
        marking = timeMs([&] { table.deleteRecords(marked); });
        packing = timeMs([&] { table.pack(); });
        table.close();
        table.open(path, t7::measurementRequirements());
    });
    report("delete every 10th row (mark, pack, reopen)", deletion, 60);
    std::printf("  of which marking the rows deleted %10.1f ms\n", marking);
    std::printf("  of which the pack                 %10.1f ms\n", packing);

    // "Перенумеровать строки" on the most rows it numbers, shown sorted by N.
    const QString numbered = dir.filePath(QStringLiteral("renumber.db"));
    t7::bench::fillTable(numbered, t7::kMaxRowNumber);
    Table small;
    small.open(numbered, t7::measurementRequirements());
    // The tag on N is selected before renumberShown runs, so the rows it numbers are the ones
    // shown in N's order.
    small.addTag(t7::sortTagName(), QStringLiteral("N"), true);
    small.selectTag(t7::sortTagName());
    const double renumber = timeMs([&] { t7::renumberShown(small); });
    report("renumber 9,999 rows sorted by N", renumber, 30);
    small.close();
    table.close();

    // The clock spans the whole child process, interpreter start included, and it reads listed,
    // the copy made before the pack removed a tenth of path's rows.
    QElapsedTimer clock;
    clock.start();
    const int code = QProcess::execute(
        QStringLiteral("/usr/bin/python3"),
        {QStringLiteral("-c"),
         QStringLiteral("import sys, dbfread\nn = 0\nfor r in dbfread.DBF(sys.argv[1]): "
                        "n += len(r['T_1'] or '')\n"),
         listed});
    const double reader = double(clock.nsecsElapsed()) / 1e6;
    // QProcess::execute returns a negative value when the program cannot start or crashes, so a
    // missing interpreter, or any non-zero exit such as a missing dbfread module, prints no line.
    if (code == 0) {
        std::printf("%-44s %10.1f ms\n", "python3-dbfread reads the same file", reader);
        // The ratio is the reader's time over ours: 900 ms against 250 ms gives 3.6, which prints
        // ok.
        std::printf("%-44s %10.1f x    target at least 3 x   %s\n",
                    "  our open and walk is faster by", reader / openWalk,
                    reader / openWalk >= 3 ? "ok" : "SLOW");
    }

#ifdef Q_OS_UNIX
    // `teskar7-cli list --csv` beside the dBase readers that print a whole file, the best of
    // three interleaved runs each; its memory must not grow with the file.
    const QString cli = QStringLiteral(TESKAR7_BIN "/tools/cli/teskar7-cli");
    // A negative peak counts as BIG, just like a peak of 32 MiB or more.
    const auto memoryVerdict = [](const t7::bench::RunFigures& figures) {
        return figures.peakMiB >= 0 && figures.peakMiB < 32 ? "ok" : "BIG";
    };
    for (const auto& [file, what] :
         {std::pair{listed, "100,000 rows"}, std::pair{million, "1,000,000 rows"}}) {
        struct Peer
        {
            const char* what;
            QString program;
            QStringList arguments;
            t7::bench::RunFigures best;
        };
        std::vector<Peer> peers{{"teskar7-cli list --csv",
                                 cli,
                                 {QStringLiteral("list"), file, QStringLiteral("--csv")},
                                 {}},
                                {"dbview -b -t",
                                 QStringLiteral("/usr/bin/dbview"),
                                 {QStringLiteral("-b"), QStringLiteral("-t"), file},
                                 {}},
                                {"pgdbf", QStringLiteral("/usr/bin/pgdbf"), {file}, {}}};
        // The three runs are interleaved, each pass going through every peer before the next pass
        // starts; a program that is absent is skipped, and its best keeps the default figures.
        for (int run = 0; run < 3; ++run)
            for (Peer& peer : peers) {
                if (!QFile::exists(peer.program))
                    continue;
                const t7::bench::RunFigures figures =
                    t7::bench::runMeasured(peer.program, peer.arguments);
                // The code reads a negative cpuMs in best as no run kept yet; only runs with a
                // non-negative cpuMs count, and the lowest is kept.
                if (figures.cpuMs >= 0 && (peer.best.cpuMs < 0 || figures.cpuMs < peer.best.cpuMs))
                    peer.best = figures;
            }
        std::printf("listing %s\n", what);
        const double ours = peers[0].best.cpuMs;
        std::printf("%-44s %10.1f ms CPU %6.1f MiB   target < 32 MiB %s\n", peers[0].what, ours,
                    peers[0].best.peakMiB, memoryVerdict(peers[0].best));
        for (size_t i = 1; i < peers.size(); ++i) {
            if (peers[i].best.cpuMs < 0) {
                std::printf("%-44s not installed\n", peers[i].what);
                continue;
            }
            // Their time over ours: dbview at 400 ms against our 150 ms gives 2.7x; the 2x target
            // is printed only for i == 1, dbview.
            const double ratio = peers[i].best.cpuMs / ours;
            std::printf("%-44s %10.1f ms CPU %6.1f MiB   ours is %.1fx as fast%s\n", peers[i].what,
                        peers[i].best.cpuMs, peers[i].best.peakMiB, ratio,
                        i == 1 ? (ratio >= 2 ? "   target 2x ok" : "   target 2x SLOW") : "");
        }
    }
    // A small file is listed in about the time the programs take to start: the median of
    // many interleaved runs, on the clock and on the processor, beside dbview's. No target:
    // teskar7-cli loads Qt Core, and its start is the floor of any of its commands.
    const auto median = [](std::vector<double> figures) {
        // An empty list gives -1, which the printing loop below reads as not installed.
        if (figures.empty())
            return -1.0;
        // The vector is taken by copy, so reordering it leaves the Start lists as they are; for 41
        // figures the element at index 20 is the true median of an odd count.
        std::nth_element(figures.begin(), figures.begin() + figures.size() / 2, figures.end());
        return figures[figures.size() / 2];
    };
    for (const auto& [rows, what] : {std::pair{1000, "1,000"}, std::pair{10000, "10,000"}}) {
        // The same small.db is overwritten on each pass of the loop, first with 1,000 rows and
        // then with 10,000.
        const QString small = dir.filePath(QStringLiteral("small.db"));
        t7::bench::fillTable(small, rows);
        struct Start
        {
            const char* what;
            QString program;
            QStringList arguments;
            std::vector<double> wallMs = {};
            std::vector<double> cpuMs = {};
        };
        std::vector<Start> starts{{"teskar7-cli list --csv",
                                   cli,
                                   {QStringLiteral("list"), small, QStringLiteral("--csv")}},
                                  {"dbview -b -t",
                                   QStringLiteral("/usr/bin/dbview"),
                                   {QStringLiteral("-b"), QStringLiteral("-t"), small}}};
        for (int run = 0; run < 41; ++run)
            for (Start& start : starts) {
                double wallMs = 0;
                rusage usage{};
                // A run that cannot be spawned adds nothing, so its lists may hold fewer than 41
                // figures, or none at all.
                if (!QFile::exists(start.program) ||
                    !t7::bench::spawnAndWait(start.program, start.arguments, wallMs, usage))
                    continue;
                start.wallMs.push_back(wallMs);
                start.cpuMs.push_back(t7::bench::cpuMs(usage));
            }
        std::printf("listing %s rows (medians of 41 runs)\n", what);
        const double ourWall = median(starts[0].wallMs);
        const double ourCpu = median(starts[0].cpuMs);
        for (const Start& start : starts) {
            const double wall = median(start.wallMs);
            const double cpu = median(start.cpuMs);
            if (wall < 0) {
                std::printf("%-44s not installed\n", start.what);
                continue;
            }
            std::printf("%-44s %6.2f ms clock %6.2f ms CPU", start.what, wall, cpu);
            // The first entry is ours, found by address; a ratio above 1 means ours took longer,
            // and a median of 2 ms against 1 ms prints 2.0x.
            if (&start != &starts[0])
                std::printf("   ours takes %.1fx / %.1fx as long (no target)", ourWall / wall,
                            ourCpu / cpu);
            std::printf("\n");
        }
    }
    // The table listing reads the file twice instead of holding its rows.
    const t7::bench::RunFigures tableListing =
        t7::bench::runMeasured(cli, {QStringLiteral("list"), million});
    std::printf("%-44s %10.1f ms CPU %6.1f MiB   target < 32 MiB %s\n",
                "teskar7-cli list, 1,000,000 rows", tableListing.cpuMs, tableListing.peakMiB,
                memoryVerdict(tableListing));
#endif

    const QByteArray archive = t7::sim::buildArchive(t7::sim::generateObservations(2978, 11));
    // The archive is laid at the start of a 64 KiB image, and the bytes after it stay zero.
    QByteArray image(65536, '\0');
    image.replace(0, archive.size(), archive);
    const QString converted = dir.filePath(QStringLiteral("archive.db"));
    const double conversion = timeMs([&] {
        // The new file is created, opened and filled inside the timed lambda, so the figure covers
        // making the file as well as the conversion.
        t7::createMeasurementFile(converted, QDate::currentDate());
        Table target;
        target.open(converted, t7::measurementRequirements());
        quint16 count = 0;
        t7::flash2pvk01(target, image, false, count);
        target.close();
    });
    report("convert 2,978 records into a new data file", conversion, 50);
    // A walk that read no T_1 text makes the benchmark exit with 1, even if every figure above
    // printed.
    return walked > 0 ? 0 : 1;
}
