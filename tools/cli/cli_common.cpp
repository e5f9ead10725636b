/*
 * Holds the helpers that the command-line programs share: process setup, line output through
 * replaceable streams, exit codes, option parsing, dispatch checked against the command table, and
 * opening or filling data files. out, say and write all go through the two writers that streams()
 * holds. fail prints a prefixed line to stderr and returns 1, while wrongUse returns 2 after it.
 * runNamedCommand first checks that its list of commands matches kCommands for the program, then
 * runs the chosen one and passes its code through finished. finished turns a failed flush of
 * stdout into exit code 1.
 */
#include "tools/cli/cli_common.h"
#include "tools/cli/command_table.h"

#include "common/disk_file.h"
#include "common/error.h"
#include "common/process_locale.h"
#include "common/standard_output.h"
#include "data/data_file.h"
#include "data/dbf/table.h"
#include "data/measurement.h"
#include "device/codec.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace t7::cli {

void settleProcess()
{
    settleStandardStreams();
    ignoreFileSizeSignal();
    pinCNumericLocale();
    QCoreApplication::setApplicationName(QStringLiteral("teskar7-cli"));
}

// Misuse exits with code 2, while ordinary failures from fail exit with 1.
int wrongUse(const QString& why)
{
    fail(why);
    return 2;
}

void outJson(const QJsonObject& object)
{
    // The compact format keeps each object on a single output line.
    out(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
}

int finished(int code)
{
    // A nonzero error from finishing standard output replaces the command's own code with 1.
    if (const int error = finishStandardOutput())
        return fail(QStringLiteral("Не удалось записать стандартный вывод: %1")
                        .arg(systemErrorText(error)));
    return code;
}

int runNamedCommand(QStringList arguments, std::string_view program,
                    std::initializer_list<std::pair<const char*, Command>> commands)
{
    // The names come from kCommands in table order and the given names come in list order. The two
    // lists are compared in order, so the same names in a different order also fail.
    QStringList names;
    for (const CommandInfo& command : kCommands)
        if (command.program == program)
            names << QString::fromUtf8(command.name.data(), qsizetype(command.name.size()));
    QStringList given;
    for (const auto& command : commands)
        given << QString::fromLatin1(command.first);
    if (given != names)
        return fail(QStringLiteral("%1 does %2, the command table gives it %3")
                        .arg(QString::fromUtf8(program.data(), qsizetype(program.size())),
                             given.join(QLatin1Char('|')), names.join(QLatin1Char('|'))));
    // arguments[0] is the program and arguments[1] the command. takeAt removes the command, so the
    // command sees the program followed by its own arguments.
    if (arguments.size() < 2)
        return fail(QStringLiteral("usage: %1 %2 ...")
                        .arg(QString::fromUtf8(program.data(), qsizetype(program.size())),
                             names.join(QLatin1Char('|'))));
    const QString command = arguments.takeAt(1);
    for (const auto& [name, run] : commands)
        if (command == QLatin1String(name)) {
            return finished(run(arguments));
        }
    return fail(QStringLiteral("unknown command '%1'").arg(command));
}

Streams& streams()
{
    // The streams object is created on first use. streams() returns a non-const reference, so
    // replacing a writer changes all later output.
    static Streams streams{
        [](std::string_view bytes) { writeStandardOutput(bytes); },
        [](std::string_view bytes) { std::fwrite(bytes.data(), 1, bytes.size(), stderr); }};
    return streams;
}

void write(std::string_view bytes)
{
    streams().out(bytes);
}

void out(const QString& text)
{
    // Each call writes one UTF-8 line with a newline added.
    const QByteArray line = text.toUtf8() + '\n';
    streams().out(std::string_view(line.constData(), size_t(line.size())));
}

void say(const QString& text)
{
    const QByteArray line = text.toUtf8() + '\n';
    streams().err(std::string_view(line.constData(), size_t(line.size())));
}

int fail(const QString& text)
{
    say(QStringLiteral("teskar7-cli: ") + text);
    return 1;
}

std::optional<int> parseCommand(QCommandLineParser& parser, const QStringList& arguments,
                                const QString& description, const QString& usage, int positional)
{
    parser.setApplicationDescription(description);
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("args"), usage);
    if (!parser.parse(arguments)) {
        fail(parser.errorText());
        return 2;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        out(parser.helpText());
        return 0;
    }
    const qsizetype given = parser.positionalArguments().size();
    // A positional count of 0 or more must match exactly, and a negative one -n means at least n.
    // With -1, no positional argument fails and one or more pass.
    if (positional >= 0 ? given != positional : given < -positional) {
        fail(QStringLiteral("usage: teskar7-cli %1").arg(usage));
        return 2;
    }
    return std::nullopt;
}

const QCommandLineOption& sortOption()
{
    static const QCommandLineOption option(QStringLiteral("sort"),
                                           QStringLiteral("Rows in the order of this field."),
                                           QStringLiteral("FIELD"));
    return option;
}

const QCommandLineOption& descendingOption()
{
    static const QCommandLineOption option(QStringLiteral("descending"),
                                           QStringLiteral("The greatest key first."));
    return option;
}

int missingDataFile(const QString& path)
{
    const QFileInfo info(path);
    // A dangling symlink counts as present here: exists() is false but isSymLink() is true, so 0
    // is returned and opening it reports the error later.
    if (info.exists() || info.isSymLink())
        return 0;
    fail(QStringLiteral("Файл %1 не найден").arg(QDir::toNativeSeparators(path)));
    return kNoSuchFile;
}

int openSorted(dbf::Table& table, const QString& path, const QString& sortField, bool descending)
{
    if (const int missing = missingDataFile(path))
        return missing;
    try {
        // Any Error while opening is reported as a damaged database with exit code 1.
        table.open(path, t7::measurementRequirements(), true);
    } catch (const t7::Error& e) {
        return fail(QStringLiteral("База данных повреждена ! ") + e.text());
    }
    try {
        // selectTag runs before the sort. Errors from either are printed plainly.
        table.selectTag(QString());
        if (!sortField.isEmpty())
            t7::sortAsTitleClick(table, sortField, descending);
    } catch (const t7::Error& e) {
        return fail(e.text());
    }
    return 0;
}

const QCommandLineOption& appendOption()
{
    static const QCommandLineOption option(
        QStringLiteral("append"),
        QStringLiteral("Extend the data file with the records later than its last row."));
    return option;
}

int fillDataFile(const QString& path, bool append,
                 const std::function<std::optional<QByteArray>()>& receive)
{
    dbf::Table table;
    DataFile file(table);
    // Only append needs an existing, readable file. It is opened before receive() is called, so a
    // damaged file is reported without receiving anything.
    if (append)
        if (const int missing = missingDataFile(path))
            return missing;
    try {
        if (append)
            file.open(path);
    } catch (const Error& e) {
        return fail(QStringLiteral("База данных повреждена ! ") + e.text());
    }
    const std::optional<QByteArray> received = receive();
    // An empty optional gives exit code 1 and no message from here.
    if (!received)
        return 1;
    // The conversion reads a whole image, as it reads the device's.
    QByteArray image = *received;
    // The received bytes are padded with zero bytes to kDeviceImageSize, and cut down to that size
    // if they are longer.
    image.resize(kDeviceImageSize, '\0');
    try {
        const Conversion done = append ? file.append(image) : file.create(path, image);
        if (done.archiveEmpty())
            return fail(QStringLiteral("Архив прибора пуст!"));
        out(QStringLiteral("Добавлено строк: %1").arg(done.added));
        // The file is closed only after a conversion that succeeded and was not empty.
        file.close();
    } catch (const Error& e) {
        return fail(e.text());
    }
    return 0;
}

} // namespace t7::cli
