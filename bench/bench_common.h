#pragma once

// What the benchmarks share: a clock, a report line and a generated table.

#include "data/conversion.h"
#include "data/dbf/bytes.h"
#include "data/dbf/table.h"
#include "data/measurement.h"
#include "tools/sim/archive_gen.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace t7::bench {

inline double timeMs(const std::function<void()>& work)
{
    QElapsedTimer clock;
    clock.start();
    work();
    return double(clock.nsecsElapsed()) / 1e6;
}

// The fastest of `runs` runs: the figure least disturbed by whatever else the machine does.
inline double bestMs(int runs, const std::function<void()>& work)
{
    double best = timeMs(work);
    for (int run = 1; run < runs; ++run)
        best = std::min(best, timeMs(work));
    return best;
}

// BENCH_KEEP=1 keeps a benchmark's files and says where, to run a command on them by hand
// (under a profiler, say).
inline void keepIfAsked(QTemporaryDir& dir)
{
    if (!qEnvironmentVariableIsSet("BENCH_KEEP"))
        return;
    dir.setAutoRemove(false);
    std::printf("the files are kept in %s\n", qPrintable(dir.path()));
}

inline void report(const char* what, double ms, double target)
{
    std::printf("%-44s %10.1f ms   target %6.0f ms   %s\n", what, ms, target,
                ms <= target ? "ok" : "SLOW");
}

// The comments a generated file carries. Lab: as the labs write them, in most rows (85 %),
// 15 to 40 characters, a common word ("плита") in about 5 % of the rows and a rare one
// ("трещина") in 0.01 %. Long: every row's comment as long as the field holds (41 to 50
// characters, the field's width), in long words, the hardest to wrap.
enum class Texts { Lab, Long };

// The comment of row `row` in the set `texts`; empty where the row has none.
inline QString commentOf(qint64 row, Texts texts)
{
    static const QStringList words{
        QStringLiteral("образец"),  QStringLiteral("серия"),      QStringLiteral("повтор"),
        QStringLiteral("у края"),   QStringLiteral("наконечник"), QStringLiteral("влажный"),
        QStringLiteral("контроль"), QStringLiteral("П-1"),        QStringLiteral("12/4"),
        QStringLiteral("после"),    QStringLiteral("замены"),     QStringLiteral("центр"),
        QStringLiteral("точка"),    QStringLiteral("бетон"),      QStringLiteral("B25"),
        QStringLiteral("сухой"),    QStringLiteral("смена 2"),    QStringLiteral("ось А")};
    static const QStringList longWords{
        QStringLiteral("железобетонная"), QStringLiteral("предварительно"),
        QStringLiteral("напряжённая"),    QStringLiteral("конструкция"),
        QStringLiteral("поверхностный"),  QStringLiteral("контрольный"),
        QStringLiteral("испытательный"),  QStringLiteral("перекрытие")};
    // A fixed sequence of numbers a row, the same on every run.
    quint64 state = quint64(row) * 6364136223846793005ULL + 1442695040888963407ULL;
    const auto next = [&state](quint64 below) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return (state >> 33) % below;
    };
    const bool lab = texts == Texts::Lab;
    if (lab && next(100) >= 85)
        return {};
    const qsizetype shortest = lab ? 15 + qsizetype(next(26)) : 41 + qsizetype(next(10));
    const qsizetype longest = lab ? 40 : 50;
    QString text;
    if (lab && row % 20 == 0)
        text = QStringLiteral("плита");
    if (lab && row % 10000 == 7)
        text = QStringLiteral("трещина");
    const QStringList& from = lab ? words : longWords;
    while (text.size() < shortest) {
        const QString word = from[qsizetype(next(quint64(from.size())))];
        const QString joined = text.isEmpty() ? word : text + QStringLiteral(", ") + word;
        if (joined.size() > longest)
            break;
        text = joined;
    }
    return text;
}

// A measurement data file of `rows` rows as operators have them: a full archive of the
// instrument, generated and converted as a transfer converts it (decimal commas, "0,0"),
// its rows repeated up to `rows`, and the comments of the set `texts`.
inline void fillTable(const QString& path, int rows, Texts texts = Texts::Lab)
{
    createMeasurementFile(path, QDate::currentDate());
    dbf::Table table;
    table.open(path, measurementRequirements());
    const QByteArray image =
        sim::buildArchive(sim::generateObservations(std::min(rows, kMaxArchiveRecords), 5));
    quint16 archived = 0;
    flash2pvk01(table, image, false, archived);
    const qint64 converted = table.recordCount();
    const int fields = int(table.fields().size());
    const int number = table.fieldIndex(QStringLiteral("N"));
    const QString comment = QStringLiteral("COMMENT");
    for (qint64 row = 0; row < rows; ++row) {
        const QString text = commentOf(row, texts);
        if (row >= converted) {
            const quint32 from = quint32(row % converted);
            QStringList cells;
            for (int f = 0; f < fields; ++f)
                cells.append(table.textOf(from, f));
            table.append();
            for (int f = 0; f < fields; ++f)
                if (f != number)
                    table.setText(table.fields()[size_t(f)].name, cells[f]);
            table.setInteger(u"N", int(row % 9999) + 1);
        } else if (!text.isEmpty()) {
            table.editRecord(quint32(row));
        } else {
            continue;
        }
        table.setText(comment, text);
        table.post();
    }
}

// Gives the rows series numbers: `perSeries` rows a series, in file order.
inline void numberSeries(const QString& path, quint32 perSeries)
{
    dbf::Table table;
    table.open(path, measurementRequirements());
    table.beginBatch();
    const auto rows = quint32(table.recordCount());
    for (quint32 record = 0; record < rows; ++record) {
        table.editRecord(record);
        table.setInteger(u"N", int(record / perSeries % kMaxRowNumber) + 1);
        table.post();
    }
    table.endBatch();
}

// Writes `to` as `from` with its records ten times over; returns the new file's size.
inline qint64 tenfold(const QString& from, const QString& to)
{
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray bytes = in.readAll();
    const qsizetype headerLength = dbf::get16(bytes.constData() + 8);
    const QByteArray records = bytes.mid(headerLength, bytes.size() - headerLength - 1);
    QByteArray out = bytes.left(headerLength);
    dbf::put32(out.data() + 4, dbf::get32(bytes.constData() + 4) * 10);
    out[28] = 0; // no index
    for (int i = 0; i < 10; ++i)
        out += records;
    out += '\x1A';
    QFile file(to);
    if (!file.open(QIODevice::WriteOnly) || file.write(out) != out.size())
        return 0;
    return out.size();
}

#if defined(Q_OS_UNIX) && defined(TESKAR7_BIN)
// A program run to its end with its output thrown away: the time it took on the clock and
// on the processor, and its peak memory.
struct RunFigures
{
    double wallMs = -1;
    double cpuMs = -1;
    double peakMiB = -1;
};

// The processor time a finished child took, in and out of the kernel.
inline double cpuMs(const rusage& usage)
{
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// One run of a program with its output thrown away; false if it did not end well.
inline bool spawnAndWait(const QString& program, const QStringList& arguments, double& wallMs,
                         rusage& usage)
{
    std::vector<QByteArray> bytes{QFile::encodeName(program)};
    for (const QString& argument : arguments)
        bytes.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    // Spawned without a copy of this process's memory, which would be charged to the child.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    QElapsedTimer clock;
    clock.start();
    pid_t child = -1;
    const bool started = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (!started || wait4(child, &status, 0, &usage) < 0 || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return false;
    wallMs = double(clock.nsecsElapsed()) / 1e6;
    return true;
}

// The times of a run started straight from here, and the peak memory of a second run, taken by
// run_alone: a child's peak as the system reports it includes its parent's.
inline RunFigures runMeasured(const QString& program, const QStringList& arguments)
{
    RunFigures figures;
    rusage usage{};
    double wallMs = 0;
    if (!spawnAndWait(program, arguments, wallMs, usage))
        return figures;
    figures.wallMs = wallMs;
    figures.cpuMs = cpuMs(usage);
    QTemporaryFile report;
    if (report.open() &&
        spawnAndWait(QStringLiteral(TESKAR7_BIN "/bench/run_alone"),
                     QStringList{report.fileName(), program} + arguments, wallMs, usage)) {
        bool read = false;
        const double kib = report.readAll().trimmed().toDouble(&read);
        if (read)
            figures.peakMiB = kib / 1024;
    }
    return figures;
}
#endif

// A generated file of `rows` rows, opened read only as the report commands see it.
inline void openGenerated(dbf::Table& table, const QString& path, int rows,
                          Texts texts = Texts::Lab)
{
    fillTable(path, rows, texts);
    table.open(path, measurementRequirements(), true);
}

// LibreOffice converting the CSV text of the report's own columns (as `teskar7-cli export`
// writes it: ";" between the cells, UTF-8 with a byte order mark) headless, read with an
// explicit import filter (";" and '"', UTF-8, Russian numbers, so that decimal commas are
// numbers): the faster of two runs, or a negative number when it is not installed.
inline double officeConvert(const QString& csv, const QString& format, const QString& folder)
{
    const QString office = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (office.isEmpty()) {
        std::printf("LibreOffice is not installed: no ratio\n");
        return -1;
    }
    return bestMs(2, [&] {
        QProcess::execute(office, {QStringLiteral("--headless"),
                                   QStringLiteral("--infilter=CSV:59,34,76,1,,1049"),
                                   QStringLiteral("--convert-to"), format,
                                   QStringLiteral("--outdir"), folder, csv});
    });
}

inline void ratio(const char* what, double theirs, double ours)
{
    if (theirs >= 0)
        std::printf("%-44s %10.1f ms   ratio %.1fx (target at least 3x)\n", what, theirs,
                    theirs / ours);
}

} // namespace t7::bench
