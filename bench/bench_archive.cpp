// The lab archive: importing a 100,000-row data file and searching a million observations,
// on SQLite and, when started inside a PostgreSQL cluster (pg_virtualenv bench_archive), on
// PostgreSQL too; and the window program's calls on its own archive while a data file of a
// million rows is imported.
//
//   bench_archive [OBSERVATIONS]     (1,000,000 by default)

#include "archive/archive.h"
#include "archive/archive_link.h"
#include "bench/bench_common.h"
#include "ui/archive_window.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <functional>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

using namespace t7;
using t7::bench::report;
using t7::bench::timeMs;

namespace {

// A data file of `rows` instrument rows that are all different records, as a year of a lab's
// downloads are: the generated archive's rows (decimal commas, "0,0", comments), each copy of
// them on days of its own from `firstDay`. One row in 10,000 notes a crack, the rare word a
// search across the years looks for.
void distinctRows(const QString& path, int rows, QDate firstDay)
{
    bench::fillTable(path, rows);
    dbf::Table table;
    table.open(path, measurementRequirements());
    table.beginBatch();
    for (quint32 record = 0; record < quint32(rows); ++record) {
        const QDate day = firstDay.addDays(qint64(record / kMaxArchiveRecords));
        table.editRecord(record);
        table.setText(u"DATE", day.toString(QStringLiteral("dd.MM.yyyy")));
        if (record % 10000 == 5000)
            table.setText(u"COMMENT", QStringLiteral("П-%1, трещина у края").arg(record / 10000));
        table.post();
    }
    table.endBatch();
    table.close();
}

// The archive window's model as the window uses it: the query asked of its reader, then the
// count and the page of `row` waited for as the window's event loop waits.
void showRow(ArchiveModel& model, const archive::SearchQuery& query, bool last)
{
    model.setQuery(query);
    while (model.busy())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const int row = last ? model.rowCount() - 1 : 0;
    model.observation(row);
    while (!model.isRead(row) && model.busy())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

// The memory the process holds now (resident), where the system tells it.
long residentKiB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLong() * (sysconf(_SC_PAGESIZE) / 1024) : 0;
}

long peakKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The tables an import fills, in the order their rows may go in.
const QStringList kImportedTables{QStringLiteral("data_file"), QStringLiteral("observation"),
                                  QStringLiteral("sighting")};

// Runs `program`; its standard output into `output` when one is named. False when it could
// not run or failed.
bool runTool(const QString& program, const QStringList& arguments, const QString& output = {})
{
    QProcess process;
    if (!output.isEmpty())
        process.setStandardOutputFile(output);
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// The engine's own bulk loader on the rows the import stored: what the import wrote is
// written out as CSV, and the loader's command puts it into an empty archive of the same
// schema (its indexes and the trigger feeding the full-text search among it), timed as a
// whole command. Negative when the engine's command-line program is not installed.
double sqliteLoader(const QString& from, const QString& fresh, const QString& folder)
{
    const QString sqlite3 = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    if (sqlite3.isEmpty())
        return -1;
    {
        archive::Archive made(archive::parseLocation(fresh));
    }
    QStringList load{fresh};
    for (const QString& table : kImportedTables) {
        const QString csv = folder + QStringLiteral("/peer-%1.csv").arg(table);
        if (!runTool(sqlite3,
                     {QStringLiteral("-csv"), from, QStringLiteral("SELECT * FROM ") + table}, csv))
            return -1;
        load << QStringLiteral(".import --csv %1 %2").arg(csv, table);
    }
    ::sync();
    bool loaded = false;
    const double ms = timeMs([&] { loaded = runTool(sqlite3, load); });
    return loaded ? ms : -1;
}

double postgresLoader(const QString& fromDatabase, const QString& freshDatabase,
                      const QString& freshUri, const QString& folder)
{
    const QString psql = QStandardPaths::findExecutable(QStringLiteral("psql"));
    if (psql.isEmpty())
        return -1;
    {
        archive::Archive made(archive::parseLocation(freshUri));
    }
    QStringList load{QStringLiteral("-X"), QStringLiteral("-q"),
                     QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
                     QStringLiteral("-d"), freshDatabase,
                     QStringLiteral("-c"), QStringLiteral("BEGIN")};
    for (const QString& table : kImportedTables) {
        const QString csv = folder + QStringLiteral("/peer-%1.csv").arg(table);
        if (!runTool(psql, {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-d"),
                            fromDatabase, QStringLiteral("-c"),
                            QStringLiteral("\\copy teskar7.%1 to '%2' csv").arg(table, csv)}))
            return -1;
        load << QStringLiteral("-c")
             << QStringLiteral("\\copy teskar7.%1 from '%2' csv").arg(table, csv);
    }
    load << QStringLiteral("-c") << QStringLiteral("COMMIT");
    bool loaded = false;
    const double ms = timeMs([&] { loaded = runTool(psql, load); });
    return loaded ? ms : -1;
}

// `where` is the archive the searches run on; `empty` two more empty archives of the same
// engine, so that the first import is timed three times and its median reported: one run on a
// busy machine says little. `loader` times the engine's own loader on what the import stored.
void measure(const char* engine, const QString& where, const QStringList& empty,
             const QStringList& files, double importTarget, const std::function<double()>& loader)
{
    std::vector<double> imports;
    const long before = peakKiB();
    for (const QString& other : empty) {
        // What was written before is on disk before an import is timed.
        ::sync();
        archive::Archive store(archive::parseLocation(other));
        imports.push_back(timeMs([&] { store.importFile(files[0]); }));
    }
    ::sync();
    archive::Archive store(archive::parseLocation(where));
    archive::ImportResult first;
    imports.push_back(timeMs([&] { first = store.importFile(files[0]); }));
    std::printf("%s\n", engine);
    std::vector<double> sorted = imports;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    report("  import a 100,000-row data file (median)", median, importTarget);
    std::printf("    runs:");
    for (const double ms : imports)
        std::printf(" %.0f ms", ms);
    std::printf("\n    new %lld, known %lld; the peak of memory grew by %ld KiB\n",
                qlonglong(first.added), qlonglong(first.known), peakKiB() - before);
    const double peer = loader();
    if (peer >= 0)
        std::printf("%-44s %10.1f ms   import / loader %.2f, target at most 1.2   %s\n",
                    "  the engine's own loader, the same rows", peer, median / peer,
                    median / peer <= 1.2 ? "ok" : "SLOW");
    else
        std::printf("  the engine's own loader: not measured (its program is not installed)\n");
    const double againMs = timeMs([&] { store.importFile(files[0]); });
    report("  import it again (nothing new)", againMs, importTarget);
    for (qsizetype i = 1; i < files.size(); ++i)
        store.importFile(files[i]);
    const archive::Stats stats = store.stats();
    std::printf("    the archive holds %lld observations, %lld bytes\n",
                qlonglong(stats.observations), qlonglong(stats.bytes));

    archive::SearchQuery query;
    query.from = QDateTime(QDate(2000, 3, 1), QTime(0, 0));
    query.to = QDateTime(QDate(2003, 5, 31), QTime(23, 59, 59));
    query.comment = QStringLiteral("плита");
    query.limit = 100;
    qint64 found = 0;
    const double searchMs = bench::bestMs(5, [&] {
        found = 0;
        store.search(query, [&found](const archive::Observation&) { ++found; });
    });
    report("  dates + comment word, first 100", searchMs, 50);
    std::printf("    found %lld\n", qlonglong(found));
    query.where.push_back(archive::parseCondition(QStringLiteral("T_1>=350")));
    const double whereMs = bench::bestMs(5, [&] {
        found = 0;
        store.search(query, [&found](const archive::Observation&) { ++found; });
    });
    report("  the same and T_1>=350, first 100", whereMs, 50);
    // The first search as the operator's command: a process that starts, connects, asks and
    // prints.
    double commandMs = -1;
    for (int run = 0; run < 5; ++run) {
        rusage usage{};
        double ms = 0;
        if (bench::spawnAndWait(
                QStringLiteral(TESKAR7_BIN "/tools/cli/teskar7-cli"),
                {QStringLiteral("archive"), QStringLiteral("search"), QStringLiteral("--archive"),
                 where, QStringLiteral("--from"), QStringLiteral("01.03.2000"),
                 QStringLiteral("--to"), QStringLiteral("31.05.2003"), QStringLiteral("--comment"),
                 QStringLiteral("плита"), QStringLiteral("--limit"), QStringLiteral("100")},
                ms, usage) &&
            (commandMs < 0 || ms < commandMs))
            commandMs = ms;
    }
    report("  dates + comment word as a command, connect included", commandMs, 50);
    // A word in one row of 10,000, over every year: what a rare word costs where the dates
    // do not narrow the search.
    archive::SearchQuery rare;
    rare.comment = QStringLiteral("трещина");
    rare.limit = 100;
    const double rareMs = bench::bestMs(5, [&] {
        found = 0;
        store.search(rare, [&found](const archive::Observation&) { ++found; });
    });
    report("  a rare comment word, all dates, first 100", rareMs, 50);
    std::printf("    found %lld\n", qlonglong(found));

    // The archive window's model on everything: how many, the first page, then a jump to the
    // last row, as scrolling to the end asks for it.
    archive::ArchiveReader reader(store.location());
    ArchiveModel model;
    model.setReader(&reader);
    const long windowBefore = residentKiB();
    const double firstMs = bench::bestMs(3, [&] { showRow(model, {}, false); });
    const qint64 rows = model.rowCount();
    report("  archive window: count and first page", firstMs, 300);
    const double lastMs = bench::bestMs(3, [&] { showRow(model, {}, true); });
    report("  archive window: count and the last page", lastMs, 1000);
    std::printf("    %lld observations; memory grew by %ld KiB\n", qlonglong(rows),
                residentKiB() - windowBefore);
}

// The window program on its own archive while a data file of a million rows goes in: the
// window's calls made without the window. A change as the row commands record it, a
// thousand times, each timed on the calling thread; the archive opened and the archive
// window's count and first page; then, once the import is done, every change in the history.
void measureWhileImporting(const QString& where, const QString& big)
{
    std::printf("SQLite, the own archive while a 1,000,000-row data file is imported\n");
    const archive::Location own = archive::parseLocation(where);
    archive::ArchiveLink link(own, own, 1000);
    link.importFile(big);
    // The import has begun writing (it holds the file's write lock) before anything is timed.
    QSqlDatabase probe =
        QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("probe"));
    probe.setDatabaseName(where);
    probe.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=0"));
    probe.open();
    for (int tries = 0; tries < 6000; ++tries) {
        QSqlQuery query(probe);
        if (!query.exec(QStringLiteral("BEGIN IMMEDIATE")))
            break; // held by the import
        query.exec(QStringLiteral("ROLLBACK"));
        QThread::msleep(5);
    }
    probe.close();
    probe = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("probe"));

    const QString edited = QStringLiteral("/lab/edited-while-importing.db");
    std::vector<double> changes;
    for (int i = 0; i < 1000; ++i) {
        FileChange change;
        change.kind = FileChange::Kind::Edit;
        change.path = edited;
        change.what = QStringLiteral("Изменено: COMMENT");
        change.rows = {
            {quint32(i),
             QString::number(i + 1),
             {{QStringLiteral("COMMENT"), QString(), QStringLiteral("скол %1").arg(i)}}}};
        changes.push_back(timeMs([&] { link.record(change); }));
    }
    std::sort(changes.begin(), changes.end());
    report("  a change recorded (median of 1,000)", changes[changes.size() / 2], 5);
    report("  a change recorded (99th percentile)", changes[changes.size() * 99 / 100], 5);
    report("  a change recorded (slowest of 1,000)", changes.back(), 5);

    std::unique_ptr<archive::Archive> opened;
    const double openMs = timeMs([&] { opened = std::make_unique<archive::Archive>(own); });
    report("  open the archive while the import writes", openMs, 50);
    archive::ArchiveReader reader(own);
    ArchiveModel model;
    model.setReader(&reader);
    const double firstMs = timeMs([&] { showRow(model, {}, false); });
    const qint64 rows = model.rowCount();
    report("  archive window: count and first page", firstMs, 300);
    std::printf("    %lld observations seen while the import runs\n", qlonglong(rows));

    // Every change reaches the history once the import has let the file go.
    QElapsedTimer clock;
    clock.start();
    qint64 kept = 0;
    while (clock.elapsed() < 900000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        kept = qint64(opened->history(edited).size());
        if (kept >= 1000)
            break;
        QThread::msleep(200);
    }
    std::printf("  changes in the history after the import: %lld of 1000, lost %lld   %s\n",
                qlonglong(kept), qlonglong(1000 - kept), kept == 1000 ? "ok" : "LOST");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const int observations = argc > 1 ? std::max(100000, atoi(argv[1])) : 1000000;
    QTemporaryDir dir;
    bench::keepIfAsked(dir);
    std::printf("generating %d instrument-like rows in data files of 100,000...\n", observations);
    QStringList files;
    for (int i = 0; i < observations / 100000; ++i) {
        const QString path = dir.filePath(QStringLiteral("lab%1.db").arg(i));
        distinctRows(path, 100000, QDate(2000, 1, 1).addDays(120 * i));
        files << path;
    }
    // The files are on disk before anything is timed, as an operator's are: the imports do
    // not wait on the writing of the generated files.
    ::sync();
    measure("SQLite", dir.filePath(QStringLiteral("archive.sqlite")),
            {dir.filePath(QStringLiteral("empty1.sqlite")),
             dir.filePath(QStringLiteral("empty2.sqlite"))},
            files, 2000, [&dir] {
                return sqliteLoader(dir.filePath(QStringLiteral("empty1.sqlite")),
                                    dir.filePath(QStringLiteral("peer.sqlite")), dir.path());
            });
    {
        const QString big = dir.filePath(QStringLiteral("big.db"));
        distinctRows(big, 1000000, QDate(2030, 1, 1));
        ::sync();
        measureWhileImporting(dir.filePath(QStringLiteral("archive.sqlite")), big);
    }
    if (!qEnvironmentVariableIsEmpty("PGHOST")) {
        const auto uri = [](const QString& database) {
            return QStringLiteral("postgresql://%1@%2:%3/%4?sslmode=disable")
                .arg(qEnvironmentVariable("PGUSER"), qEnvironmentVariable("PGHOST"),
                     qEnvironmentVariable("PGPORT"), database);
        };
        // The two more empty archives are databases of their own, made and dropped here, and
        // so is the one the server's own loader fills.
        const QStringList empty{QStringLiteral("teskar7_bench_empty1"),
                                QStringLiteral("teskar7_bench_empty2"),
                                QStringLiteral("teskar7_bench_peer")};
        const auto server = [&empty](const QString& verb) {
            QSqlDatabase db =
                QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("bench server"));
            db.setConnectOptions(QStringLiteral("sslmode=disable"));
            bool done = db.open();
            for (const QString& name : empty) {
                QSqlQuery query(db);
                done = done && query.exec(verb + QStringLiteral(" DATABASE ") + name);
            }
            db.close();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(QStringLiteral("bench server"));
            return done;
        };
        server(QStringLiteral("DROP DATABASE IF EXISTS"));
        if (server(QStringLiteral("CREATE"))) {
            measure("PostgreSQL", uri(qEnvironmentVariable("PGDATABASE")),
                    {uri(empty[0]), uri(empty[1])}, files, 4000,
                    [&] { return postgresLoader(empty[0], empty[2], uri(empty[2]), dir.path()); });
            server(QStringLiteral("DROP DATABASE"));
        } else {
            std::printf("PostgreSQL: not measured (could not make the empty databases)\n");
        }
    } else {
        std::printf("PostgreSQL: not measured (run inside pg_virtualenv)\n");
    }
    return 0;
}
