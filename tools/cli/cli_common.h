#pragma once

#include <QString>
#include <QStringList>

class QCommandLineParser;

namespace t7::dbf {
class Table;
}

namespace t7::cli {

// A line on standard output.
void out(const QString& text);
// "teskar7-cli: TEXT" on standard error; returns the exit code of a failed command.
int fail(const QString& text);

// Parses a command's arguments; returns false (and has printed why) when they are wrong.
bool parseCommand(QCommandLineParser& parser, const QStringList& arguments,
                  const QString& description, const QString& usage, int positional);

// Opens a data file read only, in the order --sort and --descending ask for; false (and has
// printed why) when it cannot.
bool openSorted(dbf::Table& table, const QString& path, const QString& sortField, bool descending);

} // namespace t7::cli
