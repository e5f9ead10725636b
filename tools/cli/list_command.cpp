// list: the rows of a data file, as a table or as CSV for other tools.

#include "tools/cli/cli_common.h"

#include "common/error.h"
#include "data/table_print.h"

#include <QCommandLineParser>

namespace t7::cli {

// Returns 0 on success, missingDataFile's code when FILE.db is absent, or fail's code when reading
// throws an Error. Such an Error is reported as a damaged data file.
int listCommand(const QStringList& arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption csvOption(QStringLiteral("csv"),
                                       QStringLiteral("Comma-separated values, UTF-8."));
    const QCommandLineOption rawOption(
        QStringLiteral("raw"),
        QStringLiteral("With --csv: texts exactly as stored, without the apostrophe that keeps "
                       "a spreadsheet from taking one for a formula."));
    parser.addOptions({csvOption, rawOption});
    if (const auto stop = parseCommand(
            parser, arguments, QStringLiteral("Lists the rows of a data file in file order."),
            QStringLiteral("list FILE.db [--csv [--raw]]"), 1))
        return *stop;
    const QString path = parser.positionalArguments().at(0);
    if (const int missing = missingDataFile(path))
        return missing;
    try {
        // CSV goes through write and gets no row count after it, so the output is only the rows.
        // The table form ends with the count on out.
        if (parser.isSet(csvOption)) {
            // --raw is read only here; given without --csv, it is accepted and has no effect.
            writeRowsCsv(path, write, parser.isSet(rawOption));
        } else {
            const qint64 rows = printRowsTable(path, out);
            out(QStringLiteral("Строк: %1").arg(rows));
        }
    } catch (const Error& e) {
        return fail(QStringLiteral("База данных повреждена ! ") + e.text());
    }
    return 0;
}

} // namespace t7::cli
