// teskar7-output: the report and the export of teskar7-cli, which starts it for those two
// commands, so that the commands that draw nothing start without the GUI side of Qt.

#include "common/disk_file.h"
#include "common/error.h"
#include "common/process_locale.h"
#include "data/dbf/table.h"
#include "output/export/workbook_export.h"
#include "output/report/page_painter.h"
#include "output/report/report_engine.h"
#include "tools/cli/cli_common.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QGuiApplication>

using t7::cli::fail;
using t7::cli::openSorted;
using t7::cli::out;
using t7::cli::parseCommand;

namespace {

// `report` writes the PDF, `export` the workbook or the CSV text, of the same prepared report.
int outputCommand(const QStringList& arguments, bool exporting)
{
    QCommandLineParser parser;
    const QCommandLineOption sortOption(QStringLiteral("sort"),
                                        QStringLiteral("Rows in the order of this field."),
                                        QStringLiteral("FIELD"));
    const QCommandLineOption descendingOption(QStringLiteral("descending"),
                                              QStringLiteral("The greatest key first."));
    parser.addOptions({sortOption, descendingOption});
    const bool parsed =
        exporting
            ? parseCommand(parser, arguments,
                           QStringLiteral("Exports the printed report of a data file as the "
                                          "window program does: a workbook (.xlsx) laid out "
                                          "as the pages, or the report's columns as CSV text."),
                           QStringLiteral("export [--sort FIELD] [--descending] FILE.db "
                                          "OUT.xlsx|OUT.csv"),
                           2)
            : parseCommand(parser, arguments,
                           QStringLiteral("Prepares the printed report of a data file, exactly "
                                          "as the preview shows it, and writes it as PDF."),
                           QStringLiteral("report [--sort FIELD] [--descending] FILE.db OUT.pdf"),
                           2);
    if (!parsed)
        return 2;
    const QString source = parser.positionalArguments().at(0);
    const QString target = parser.positionalArguments().at(1);
    const t7::report::ReportTemplate layout = t7::report::measurementReport();
    if (exporting && target.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive) &&
        !parser.isSet(sortOption)) {
        // In file order the text goes straight from the file, at any size.
        try {
            out(QStringLiteral("Строк: %1")
                    .arg(t7::report::exportCsvOfFile(layout, source, target)));
        } catch (const t7::Error& e) {
            // What is not the target's failure is the data file's.
            const bool target = e.text().startsWith(QStringLiteral("Cannot create file"));
            return fail(target ? e.text() : QStringLiteral("База данных повреждена ! ") + e.text());
        }
        return 0;
    }
    t7::dbf::Table table;
    if (!openSorted(table, source, parser.value(sortOption), parser.isSet(descendingOption)))
        return 1;
    try {
        if (exporting && target.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive)) {
            t7::report::exportCsv(layout, table, target);
            out(QStringLiteral("Строк: %1").arg(table.visibleCount()));
            return 0;
        }
        if (exporting)
            t7::report::requireSheetRoom(layout, table.visibleCount());
        t7::report::PreparedReport report;
        t7::report::prepareReport(layout, table, report);
        if (exporting)
            t7::report::exportWorkbook(report, target);
        else
            t7::report::writePdf(report, target);
        out(QStringLiteral("Страниц: %1").arg(report.pages.size()));
    } catch (const t7::Error& e) {
        return fail(e.text());
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // The report draws text, which needs the GUI side of Qt, but no screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    t7::ignoreFileSizeSignal();
    QGuiApplication application(argc, argv);
    t7::pinCNumericLocale();
    QCoreApplication::setApplicationName(QStringLiteral("teskar7-cli"));
    QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 2)
        return fail(QStringLiteral("usage: teskar7-output report|export ..."));
    const QString command = arguments.takeAt(1);
    if (command != QLatin1String("report") && command != QLatin1String("export"))
        return fail(QStringLiteral("unknown command '%1'").arg(command));
    return outputCommand(arguments, command == QLatin1String("export"));
}
