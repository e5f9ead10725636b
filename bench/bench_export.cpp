// The spreadsheet export as `teskar7-cli export` runs it, on tables converted from a generated
// archive with the comments of both sets ("lab" and "long texts"): the workbook of 10,000 and
// 100,000 rows against LibreOffice converting the report's same columns from CSV in the same
// run, its memory a row; the CSV text of a million rows against
// `list --csv` of the same file; and how soon a million-row workbook is refused.

#include "bench/bench_common.h"

#include <QCoreApplication>

using namespace t7;

namespace {

const QString cli = QStringLiteral(TESKAR7_BIN "/tools/cli/teskar7-cli");

// The command line's export, its figures from its own process.
bench::RunFigures exported(const QString& data, const QString& target)
{
    return bench::runMeasured(cli, {QStringLiteral("export"), data, target});
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    QTemporaryDir dir;
    bench::keepIfAsked(dir);
    for (const bench::Texts texts : {bench::Texts::Lab, bench::Texts::Long})
        for (const int rows : {10000, 100000}) {
            const QString set =
                texts == bench::Texts::Lab ? QStringLiteral("lab") : QStringLiteral("long-texts");
            const QString data = dir.filePath(QStringLiteral("export%1-%2.db").arg(rows).arg(set));
            bench::fillTable(data, rows, texts);
            bench::RunFigures best;
            for (int run = 0; run < (rows > 10000 ? 1 : 3); ++run) {
                const bench::RunFigures figures =
                    exported(data, dir.filePath(QStringLiteral("book%1.xlsx").arg(rows)));
                if (best.wallMs < 0 || figures.wallMs < best.wallMs)
                    best = figures;
            }
            std::printf("%d rows of the set \"%s\"\n", rows, qPrintable(set));
            std::printf("%-44s %10.1f ms\n", "  export to .xlsx (teskar7-cli)", best.wallMs);
            const double perRow = best.peakMiB * 1024 * 1024 / rows;
            std::printf("%-44s %10.0f B    target %6d B    %s   (peak %.0f MiB)\n",
                        "  memory a row", perRow, 1024, perRow <= 1024 ? "ok" : "BIG",
                        best.peakMiB);
            // LibreOffice gets the report's own columns, as the export's CSV has them.
            const QString columns =
                dir.filePath(QStringLiteral("columns%1-%2.csv").arg(rows).arg(set));
            exported(data, columns);
            const double office = bench::officeConvert(columns, QStringLiteral("xlsx"), dir.path());
            const int target = rows > 10000 ? 2 : 4;
            if (office >= 0)
                std::printf("%-44s %10.1f ms   ratio %.1fx, target at least %dx   %s\n",
                            "  LibreOffice, the report's columns to .xlsx", office,
                            office / best.wallMs, target,
                            office / best.wallMs >= target ? "ok" : "SLOW");
        }

    // A million rows: the CSV text streams from the file; the workbook is refused at once.
    const QString tenth = dir.filePath(QStringLiteral("export100000-lab.db"));
    const QString million = dir.filePath(QStringLiteral("million.db"));
    bench::tenfold(tenth, million);
    const bench::RunFigures list =
        bench::runMeasured(cli, {QStringLiteral("list"), million, QStringLiteral("--csv")});
    const bench::RunFigures csv = exported(million, dir.filePath(QStringLiteral("million.csv")));
    std::printf("1,000,000 rows\n");
    std::printf("%-44s %10.0f ms   %4.1fx list --csv (%.0f ms), target at most 3x   %s\n",
                "  export to .csv", csv.wallMs, csv.wallMs / list.wallMs, list.wallMs,
                csv.wallMs <= 3 * list.wallMs ? "ok" : "SLOW");
    std::printf("%-44s %10.0f MiB  target %6d MiB  %s\n", "  its peak memory", csv.peakMiB, 40,
                csv.peakMiB < 40 ? "ok" : "BIG");
    QElapsedTimer clock;
    clock.start();
    QProcess refused;
    refused.start(
        cli, {QStringLiteral("export"), million, dir.filePath(QStringLiteral("million.xlsx"))});
    refused.waitForFinished(-1);
    bench::report("  refusing the workbook", double(clock.nsecsElapsed()) / 1e6, 1000);
    const QString said = QString::fromUtf8(refused.readAllStandardError()).trimmed();
    std::printf("  %s\n", qPrintable(said.section(QLatin1Char('\n'), -1)));
    return 0;
}
