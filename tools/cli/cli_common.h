#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>

class QCommandLineOption;
class QJsonObject;
class QCommandLineParser;

namespace t7::dbf {
class Table;
}

namespace t7::cli {

// Where the commands write: standard output and standard error, unless a test catches them.
struct Streams
{
    std::function<void(std::string_view)> out;
    std::function<void(std::string_view)> err;
};
Streams& streams();

// Bytes as they are on standard output.
void write(std::string_view bytes);
// A line on standard output.
void out(const QString& text);
// "teskar7-cli: TEXT" on standard error; returns the exit code of a failed command.
int fail(const QString& text);
// `code`, unless what was written to standard output did not all go out: then it says so
// and fails.
int finished(int code);
// A mistake in the command line: said, and the command ends with 2 (returned).
int wrongUse(const QString& why);
// An object as one line of compact JSON on standard output, for scripts.
void outJson(const QJsonObject& object);
// A line on standard error, as the exchange reports its progress.
void say(const QString& text);

// Parses a command's arguments (the program's name first): `positional` arguments, or with
// a negative count at least that many. Nothing when the command is to go on; otherwise the
// exit code it ends with: 0 after --help, 2 for wrong arguments (and it has printed why).
std::optional<int> parseCommand(QCommandLineParser& parser, const QStringList& arguments,
                                const QString& description, const QString& usage, int positional);

// --sort FIELD and --descending of the report and the export.
const QCommandLineOption& sortOption();
const QCommandLineOption& descendingOption();
// The exit code of a command whose data file is not there.
constexpr int kNoSuchFile = 4;
// When no file is at `path`: says so (not that a file is damaged) and gives kNoSuchFile;
// otherwise 0.
int missingDataFile(const QString& path);
// Opens a data file read only, in the order --sort and --descending ask for (as a click on
// the column's title sorts); 0, or the exit code when it cannot (and it has printed why).
int openSorted(dbf::Table& table, const QString& path, const QString& sortField, bool descending);

// --append of receive and convert.
const QCommandLineOption& appendOption();
// Creates or extends the data file as New and Append do in the window, with the archive
// `receive` brings (nothing when it could not, and it has said why). Prints the rows added.
int fillDataFile(const QString& path, bool append,
                 const std::function<std::optional<QByteArray>()>& receive);

// A command: its arguments, the program's name first; its exit code.
using Command = std::function<int(const QStringList& arguments)>;

// What each of the command line's programs does once its application object is made: files
// over the size limit fail with a message instead of a signal, numbers are printed the C
// way, and the name in messages is teskar7-cli.
void settleProcess();
// The command named by the second argument, run with the others, as the helper `program`
// does its commands of the command table (command_table.h): `commands` gives the function of
// each of them, and a helper whose list is not the table's refuses to run.
int runNamedCommand(QStringList arguments, std::string_view program,
                    std::initializer_list<std::pair<const char*, Command>> commands);

// The commands, one file each. These two need Qt Core alone (library t7cli).
int convertCommand(const QStringList& arguments);
int listCommand(const QStringList& arguments);
// These talk to the instrument or the archive (library t7cliexchange).
int dumpCommand(const QStringList& arguments);
int receiveCommand(const QStringList& arguments);
int portsCommand(const QStringList& arguments);
int archiveCommand(const QStringList& arguments);
// These judge series and keep calibration curves and verdicts in the archive.
int seriesCommand(const QStringList& arguments);
int curveCommand(const QStringList& arguments);
int ruleCommand(const QStringList& arguments);
// These draw text, and need the GUI side of Qt (library t7clioutput).
int reportCommand(const QStringList& arguments);
int exportCommand(const QStringList& arguments);
int protocolCommand(const QStringList& arguments);

} // namespace t7::cli
