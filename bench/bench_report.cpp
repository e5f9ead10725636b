// The printed report of 10,000 rows (or as many as asked) of both generated sets, "lab" and
// "long texts": preparing it and writing the PDF in process, the memory of the prepared pages,
// the preview's first page, and `teskar7-cli report` as a process. Where LibreOffice is
// installed it converts the same columns (the export's CSV) to PDF in the same run.

#include "bench/bench_common.h"
#include "output/report/page_painter.h"
#include "output/report/report_engine.h"
#include "output_ui/preview_window.h"

#include <QApplication>
#include <QPainter>

#include <cstdlib>

#ifdef __GLIBC__
#include <malloc.h>
#endif

using namespace t7;

namespace {

// Bytes in use on the heap, where the C library tells.
size_t heapInUse()
{
#ifdef __GLIBC__
    return mallinfo2().uordblks;
#else
    return 0;
#endif
}

} // namespace

// One set after the other, each measurement in the order it prints.
int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    QTemporaryDir dir;
    bench::keepIfAsked(dir);
    // bench_report [ROWS]: 10,000 rows unless told; 100,000 is the size of the PDF target.
    const int rows = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
    const int runs = rows > 20000 ? 1 : 3;
    for (const bench::Texts texts : {bench::Texts::Lab, bench::Texts::Long}) {
        const QString set =
            texts == bench::Texts::Lab ? QStringLiteral("lab") : QStringLiteral("long-texts");
        const QString data = dir.filePath(set + QStringLiteral(".db"));
        dbf::Table table;
        bench::openGenerated(table, data, rows, texts);

        report::PreparedReport pages;
        const size_t heapBefore = heapInUse();
        const double prepare = bench::bestMs(
            runs, [&] { report::prepareReport(report::measurementReport(), table, pages); });
        const double perRow = double(heapInUse() - heapBefore) / rows;
        const QString pdf = dir.filePath(set + QStringLiteral(".pdf"));
        const double write = bench::bestMs(runs, [&] { report::writePdf(pages, pdf); });
        std::printf("%d rows of the set \"%s\", %zu pages; the best of %d runs\n", rows,
                    qPrintable(set), pages.pages.size(), runs);
        bench::report("  prepare the report, in process", prepare, 0.1 * rows);
        bench::report("  prepare and write the PDF, in process", prepare + write, 0.3 * rows);
        std::printf("%-44s %10.0f B    target %6d B    %s\n", "  prepared pages per row", perRow,
                    1024, perRow <= 1024 ? "ok" : "BIG");

        // The preview: its window and its first page, from pages already prepared.
        const double preview = bench::timeMs([&] {
            PreviewWindow window;
            window.setReport(&pages, [] {});
            QImage first(1123, 794, QImage::Format_RGB32);
            first.fill(Qt::white);
            QPainter painter(&first);
            report::paintPage(painter, pages.pages.front(), 96);
        });
        bench::report("  preview window and its first page", preview, 1000);
        table.close();

#if defined(Q_OS_UNIX) && defined(TESKAR7_BIN)
        // The operator's command as a process, start-up and fonts included, against
        // LibreOffice given the same columns the report prints.
        const QString cli = QStringLiteral(TESKAR7_BIN "/tools/cli/teskar7-cli");
        bench::RunFigures command;
        for (int run = 0; run < runs; ++run) {
            const bench::RunFigures figures = bench::runMeasured(
                cli, {QStringLiteral("report"), data, dir.filePath(QStringLiteral("cli.pdf"))});
            if (command.wallMs < 0 || figures.wallMs < command.wallMs)
                command = figures;
        }
        const double commandPerRow = command.peakMiB * 1024 * 1024 / rows;
        std::printf("%-44s %10.1f ms   peak %.0f MiB, %.0f B a row (target 512 B at 1,000,000)\n",
                    "  teskar7-cli report", command.wallMs, command.peakMiB, commandPerRow);
        const QString csv = dir.filePath(set + QStringLiteral("-columns.csv"));
        bench::runMeasured(cli, {QStringLiteral("export"), data, csv});
        const double office = bench::officeConvert(csv, QStringLiteral("pdf"), dir.path());
        if (office >= 0)
            std::printf("%-44s %10.1f ms   ratio %.1fx, target at least 3x   %s\n",
                        "  LibreOffice, the report's columns to PDF", office,
                        office / command.wallMs, office / command.wallMs >= 3 ? "ok" : "SLOW");
#endif
    }
    return 0;
}
