// The grid on a table of 100,000 rows: open to the first painted grid, scrolling, select
// all with the statistics, and a sort by a title click.

#include "bench/bench_common.h"
#include "data/conversion.h"
#include "data/measurement.h"
#include "tools/sim/archive_gen.h"
#include "ui/main.h"
#include "ui/widget_prompts.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

using t7::bench::report;
using t7::bench::timeMs;

namespace {

// The process's resident memory, where the system tells.
qint64 residentBytes()
{
#ifdef Q_OS_UNIX
    QFile status(QStringLiteral("/proc/self/statm"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = status.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
#else
    return 0;
#endif
}

// The program's settings and its own archive in `dir`, never the user's. The fresh runs share
// the archive folder of the benchmark that started them, as an operator's runs share one.
void keepOutOfHome(const QTemporaryDir& dir)
{
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("config"))));
    QByteArray data = qgetenv("TESKAR7_BENCH_DATA");
    if (data.isEmpty()) {
        data = QFile::encodeName(dir.filePath(QStringLiteral("data")));
        qputenv("TESKAR7_BENCH_DATA", data);
    }
    qputenv("XDG_DATA_HOME", data);
}

// The benchmark's own application: offscreen unless told otherwise, its program's settings
// and own archive in a temporary folder.
struct Session
{
    QTemporaryDir dir;
    std::unique_ptr<QApplication> app;

    Session(int& argc, char** argv)
    {
        keepOutOfHome(dir);
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QApplication>(argc, argv);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           dir.filePath(QStringLiteral("config")));
    }
};

// "bench_grid --fresh FILE": this program as the operator's first command, a process that
// starts, opens FILE in a new window and paints its grid, then says so on its standard output
// and ends.
int freshOpen(int argc, char** argv)
{
    Session session(argc, argv);
    t7::WidgetPrompts prompts;
    t7::TForm1 window(prompts);
    window.FormCreate();
    window.resize(1280, 900);
    window.show();
    window.commands().Open_DB(QString::fromLocal8Bit(argv[2]));
    window.DBGridPro1->repaint();
    std::printf("painted\n");
    std::fflush(stdout);
    return 0;
}

// The wall time from starting `bench_grid --fresh FILE` under `locale` to its word that the
// grid is painted: the best of five.
double freshOpenMs(const QString& file, const char* locale)
{
    double best = -1;
    for (int run = 0; run < 5; ++run) {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LANG"), QLatin1String(locale));
        environment.insert(QStringLiteral("LC_ALL"), QLatin1String(locale));
        child.setProcessEnvironment(environment);
        QElapsedTimer clock;
        clock.start();
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--fresh"), file});
        bool painted = false;
        while (!painted && child.waitForReadyRead(60000))
            painted = child.readAllStandardOutput().contains("painted");
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        if (!child.waitForFinished(60000))
            child.kill();
        if (painted && (best < 0 || ms < best))
            best = ms;
    }
    return best;
}

} // namespace

// One measurement after another, in the order they print: long, and read top to bottom.
int main(int argc, char** argv)
{
    if (argc == 3 && qstrcmp(argv[1], "--fresh") == 0)
        return freshOpen(argc, argv);
    Session session(argc, argv);
    QTemporaryDir& dir = session.dir;
    QApplication& app = *session.app;
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    const QString path = dir.filePath(QStringLiteral("grid.db"));
    std::printf("generating 100,000 rows...\n");
    t7::bench::fillTable(path, 100000);

    t7::WidgetPrompts prompts;
    // A small file, as most of a lab's files are, in a window opened for it.
    const QString small = dir.filePath(QStringLiteral("small.db"));
    t7::bench::fillTable(small, 1000);
    const int smallRuns = qEnvironmentVariableIntValue("TESKAR7_BENCH_SMALL_RUNS");
    std::vector<double> smallOpens;
    for (int run = 0; run < std::max(5, smallRuns); ++run) {
        t7::TForm1 window(prompts);
        window.FormCreate();
        window.resize(1280, 900);
        window.show();
        app.processEvents();
        smallOpens.push_back(timeMs([&] {
            window.commands().Open_DB(small);
            window.DBGridPro1->repaint();
        }));
        window.close();
    }
    std::sort(smallOpens.begin(), smallOpens.end());
    report("open 1,000 rows to the first painted grid (median)", smallOpens[smallOpens.size() / 2],
           30);
    for (const char* locale : {"ru_RU.UTF-8", "C.UTF-8"})
        report(qPrintable(QStringLiteral("  the same as a fresh process (best of 5), %1")
                              .arg(QLatin1String(locale))),
               freshOpenMs(small, locale), 30);
    // TESKAR7_BENCH_SMALL_RUNS=N opens the small file N times and stops, for a profiler.
    if (smallRuns > 0)
        return 0;
    t7::TForm1 form(prompts);
    form.FormCreate();
    form.resize(1280, 900);
    form.show();
    app.processEvents();
    t7::TDBGridPro* grid = form.DBGridPro1;

    report("open to the first painted grid", timeMs([&] {
               form.commands().Open_DB(path);
               grid->repaint();
           }),
           300);

    QScrollBar* bar = grid->verticalScrollBar();
    int frames = 0;
    const double scrolling = timeMs([&] {
        for (int value = 0; value <= bar->maximum(); value += std::max(1, bar->pageStep())) {
            bar->setValue(value);
            grid->viewport()->repaint();
            ++frames;
        }
    });
    std::printf("%-44s %10.2f ms   (%d pages, %.2f ms a frame)\n", "scroll from top to bottom",
                scrolling, frames, scrolling / frames);

    const double selectAll = timeMs([&] {
        grid->selectAll();
        form.DBGridPro1SelectionChange();
    });
    report("select all and compute the statistics", selectAll, 300);
    report("statistics for 100,000 selected rows",
           timeMs([&] { form.DBGridPro1SelectionChange(); }), 50);
    std::printf(
        "  footers: %s  %s\n",
        qPrintable(grid->Columns()[size_t(grid->columnIndex(QStringLiteral("T_1")))].FooterText),
        qPrintable(grid->Columns()[size_t(grid->columnIndex(QStringLiteral("T_2")))].FooterText));

    grid->clearSelection();
    report("sort by a title click (T_1)", timeMs([&] {
               grid->clickTitle(grid->columnIndex(QStringLiteral("T_1")), false);
               grid->repaint();
           }),
           300);
    form.close();

    // A million rows: the same file with its records ten times over, made directly.
    const QString million = dir.filePath(QStringLiteral("million.db"));
    const qint64 fileSize = t7::bench::tenfold(path, million);
    // Under the operator's locale and under the plain one: the statistics read the values
    // by the locale's rules, and "0,0" is no number under the plain one.
    for (const bool russian : {true, false}) {
        QLocale::setDefault(russian ? QLocale(QLocale::Russian, QLocale::Russia) : QLocale::c());
        t7::TForm1 big(prompts);
        big.FormCreate();
        big.resize(1280, 900);
        big.show();
        app.processEvents();
        const qint64 before = residentBytes();
        report(russian ? "open to the first painted grid, 1M rows, ru_RU"
                       : "open to the first painted grid, 1M rows, C",
               timeMs([&] {
                   big.commands().Open_DB(million);
                   big.DBGridPro1->repaint();
               }),
               300);
        const double grown = double(residentBytes() - before);
        std::printf(
            "  footers: %s  %s\n",
            qPrintable(big.DBGridPro1
                           ->Columns()[size_t(big.DBGridPro1->columnIndex(QStringLiteral("T_1")))]
                           .FooterText),
            qPrintable(big.DBGridPro1
                           ->Columns()[size_t(big.DBGridPro1->columnIndex(QStringLiteral("T_2")))]
                           .FooterText));
        if (!russian) {
            big.close();
            break;
        }
        std::printf("%-44s %10.0f MB   target %6.0f MB   %s\n", "  memory taken by the open file",
                    grown / 1e6, 1.2 * double(fileSize) / 1e6,
                    grown <= 1.2 * double(fileSize) ? "ok" : "BIG");
        report("sort by a title click (T_1), 1,000,000 rows", timeMs([&] {
                   big.DBGridPro1->clickTitle(big.DBGridPro1->columnIndex(QStringLiteral("T_1")),
                                              false);
                   big.DBGridPro1->repaint();
               }),
               1000);
        big.close();
    }
    // As the operator's first command, once no window here holds the file.
    for (const char* locale : {"ru_RU.UTF-8", "C.UTF-8"})
        report(qPrintable(QStringLiteral("open 1M rows as a fresh process (best of 5), %1")
                              .arg(QLatin1String(locale))),
               freshOpenMs(million, locale), 300);
    return 0;
}
