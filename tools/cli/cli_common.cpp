#include "tools/cli/cli_common.h"

#include "common/error.h"
#include "data/dbf/table.h"
#include "data/measurement.h"

#include <QCommandLineParser>

#include <cstdio>
#include <cstdlib>

namespace t7::cli {

void out(const QString& text)
{
    std::fprintf(stdout, "%s\n", qPrintable(text));
}

int fail(const QString& text)
{
    std::fprintf(stderr, "teskar7-cli: %s\n", qPrintable(text));
    return 1;
}

// Parses a command's arguments; returns false (and has printed why) when they are wrong.
bool parseCommand(QCommandLineParser& parser, const QStringList& arguments,
                  const QString& description, const QString& usage, int positional)
{
    parser.setApplicationDescription(description);
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("args"), usage);
    if (!parser.parse(arguments)) {
        fail(parser.errorText());
        return false;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        out(parser.helpText());
        std::exit(0);
    }
    if (parser.positionalArguments().size() != positional) {
        fail(QStringLiteral("usage: teskar7-cli %1").arg(usage));
        return false;
    }
    return true;
}

// Opens a data file read only, in the order --sort and --descending ask for; false (and has
// printed why) when it cannot.
bool openSorted(dbf::Table& table, const QString& path, const QString& sortField, bool descending)
{
    table.setPath(path);
    try {
        table.open(t7::measurementRequirements(), true);
    } catch (const t7::Error& e) {
        fail(QStringLiteral("База данных повреждена ! ") + e.text());
        return false;
    }
    try {
        table.selectTag(QString());
        if (!sortField.isEmpty())
            t7::sortAsTitleClick(table, sortField, descending);
    } catch (const t7::Error& e) {
        fail(e.text());
        return false;
    }
    return true;
}

} // namespace t7::cli
