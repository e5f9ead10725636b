// The series of a generated instrument file of 100,000 rows, twelve readings to a series (as
// labs number a test site's impacts), judged by Grubbs' test: in process, as the operator's
// command, and the part the series window does on its own thread; and the calibration line
// of 1,000 pairs with some far off it.

#include "bench/bench_common.h"
#include "data/series.h"
#include "data/statistics.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <random>

using t7::bench::bestMs;
using t7::bench::report;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("series.db"));
    std::printf("generating 100,000 rows...\n");
    t7::bench::fillTable(path, 100000);
    t7::bench::numberSeries(path, 12);
    const t7::OutlierRule rule = *t7::OutlierRule::parse(QStringLiteral("grubbs"));

    size_t series = 0, leftOut = 0;
    const double inProcess = bestMs(5, [&] {
        std::vector<t7::Series> all = t7::readSeries(path, QStringLiteral("T_2"));
        leftOut = 0;
        for (t7::Series& one : all) {
            t7::judge(one, rule);
            leftOut += one.leftOut.size();
        }
        series = all.size();
    });
    std::printf("%zu series, %zu readings left out\n", series, leftOut);
    report("every series of 100,000 rows, Grubbs", inProcess, 100);
    // What the series window does on the window's thread: read the series from the table the
    // window holds open (judging and the archive follow on a thread of their own).
    t7::dbf::Table open;
    open.open(path, t7::measurementRequirements(), true);
    report("the window's read of them from the open table",
           bestMs(5, [&] { t7::readSeries(open, QStringLiteral("T_2")); }), 50);
#if defined(Q_OS_UNIX)
    const t7::bench::RunFigures command = t7::bench::runMeasured(
        QStringLiteral(TESKAR7_BIN "/tools/cli/teskar7-cli"),
        {QStringLiteral("series"), path, QStringLiteral("--rule"), QStringLiteral("grubbs")});
    std::printf("%-44s %10.1f ms   (processor %.1f ms, peak %.1f MiB; no target)\n",
                "teskar7-cli series --rule grubbs", command.wallMs, command.cpuMs, command.peakMiB);
#endif

    // Pairs round a line, one in twenty far off it.
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0, 1.5);
    std::uniform_real_distribution<double> reading(15, 50);
    std::vector<double> h, r;
    for (int i = 0; i < 1000; ++i) {
        h.push_back(reading(random));
        r.push_back(1.15 * h.back() - 4.2 + noise(random) + (i % 20 == 0 ? 12 : 0));
    }
    t7::stats::CurveFit curve;
    const double fit = bestMs(5, [&] { curve = t7::stats::fitCurve(h, r); });
    std::printf("%zu of 1,000 pairs left out\n", curve.leftOut.size());
    report("calibration line of 1,000 pairs", fit, 10);
    return 0;
}
