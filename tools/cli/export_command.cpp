// export: the printed report of a data file as a workbook laid out as the pages, or its
// columns as CSV text for spreadsheets.

#include "tools/cli/cli_common.h"

#include "common/error.h"
#include "common/standard_output.h"
#include "data/dbf/table.h"
#include "output/export/workbook_export.h"
#include "output/report/report_engine.h"

#include <QCommandLineParser>

namespace t7::cli {

int exportCommand(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.addOptions({sortOption(), descendingOption()});
    if (const auto stop = parseCommand(
            parser, arguments,
            QStringLiteral("Exports the printed report of a data file as the window program "
                           "does: a workbook (.xlsx) laid out as the pages, or the report's "
                           "columns as CSV text (to standard output for -)."),
            QStringLiteral("export [--sort FIELD] [--descending] FILE.db OUT.xlsx|OUT.csv|-"), 2))
        return *stop;
    const QString source = parser.positionalArguments().at(0);
    const QString target = parser.positionalArguments().at(1);
    const bool toOutput = target == QLatin1String(kStandardOutputName);
    const bool csv = toOutput || target.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive);
    // The kind of file follows the name's ending; any other ending is a mistake, not a
    // workbook under a name that says otherwise.
    if (!csv && !target.endsWith(QStringLiteral(".xlsx"), Qt::CaseInsensitive)) {
        fail(QStringLiteral("Файл %1: экспорт пишет книгу .xlsx или текст .csv; другое окончание "
                            "имени не подходит")
                 .arg(target));
        return 2;
    }
    const report::ReportTemplate layout = report::measurementReport();
    if (const int missing = missingDataFile(source))
        return missing;
    // On standard output the text is all there is: the count goes to standard error.
    const auto tell = [toOutput](const QString& text) {
        if (toOutput)
            say(text);
        else
            out(text);
    };
    if (csv && !parser.isSet(sortOption())) {
        // In file order the text goes straight from the file, at any size.
        try {
            tell(QStringLiteral("Строк: %1").arg(report::exportCsvOfFile(layout, source, target)));
        } catch (const Error& e) {
            // What is not the target's failure is the data file's.
            const bool targetFailed = e.text().startsWith(QStringLiteral("Cannot create file"));
            return fail(targetFailed ? e.text()
                                     : QStringLiteral("База данных повреждена ! ") + e.text());
        }
        return 0;
    }
    dbf::Table table;
    if (const int failed =
            openSorted(table, source, parser.value(sortOption()), parser.isSet(descendingOption())))
        return failed;
    try {
        if (csv) {
            report::exportCsv(layout, table, target);
            tell(QStringLiteral("Строк: %1").arg(table.visibleCount()));
            return 0;
        }
        // A sheet that cannot hold the report is refused before any work.
        report::requireSheetRoom(layout, table.visibleCount());
        report::PreparedReport report;
        report::prepareReport(layout, table, report);
        table.close(); // the pages hold what is written; the rows' memory goes back
        if (const QString notice = report::workbookBreaksNotice(report); !notice.isEmpty())
            say(QStringLiteral("teskar7-cli: ") + notice);
        report::exportWorkbook(report, target);
        out(QStringLiteral("Страниц: %1").arg(report.pages.size()));
    } catch (const Error& e) {
        return fail(e.text());
    }
    return 0;
}

} // namespace t7::cli
