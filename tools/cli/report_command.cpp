// report: the printed report of a data file as PDF, exactly as the preview shows it.

#include "tools/cli/cli_common.h"

#include "common/error.h"
#include "common/standard_output.h"
#include "data/dbf/table.h"
#include "output/report/page_painter.h"
#include "output/report/report_engine.h"

#include <QCommandLineParser>

namespace t7::cli {

int reportCommand(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.addOptions({sortOption(), descendingOption()});
    if (const auto stop = parseCommand(
            parser, arguments,
            QStringLiteral("Prepares the printed report of a data file, exactly as the preview "
                           "shows it, and writes it as PDF."),
            QStringLiteral("report [--sort FIELD] [--descending] FILE.db OUT.pdf|-"), 2))
        return *stop;
    dbf::Table table;
    if (const int failed = openSorted(table, parser.positionalArguments().at(0),
                                      parser.value(sortOption()), parser.isSet(descendingOption())))
        return failed;
    try {
        const QString target = parser.positionalArguments().at(1);
        // Laid out and drawn a page at a time: a report of any length holds one page.
        const int count = report::writeReportPdf(report::measurementReport(), table, target);
        // On standard output the PDF is all there is: the count goes to standard error.
        const QString pages = QStringLiteral("Страниц: %1").arg(count);
        if (target == QLatin1String(kStandardOutputName))
            say(pages);
        else
            out(pages);
    } catch (const Error& e) {
        return fail(e.text());
    }
    return 0;
}

} // namespace t7::cli
