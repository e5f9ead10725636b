// teskar7-cli: the program's main jobs without windows, for lab scripts.

#include "tools/cli/cli_exchange.h"

#include "common/disk_file.h"
#include "common/error.h"
#include "common/process_locale.h"
#include "data/data_file.h"
#include "data/dbf/table.h"
#include "data/measurement.h"
#include "device/codec.h"
#include "device/serial_devices.h"
#include "tools/cli/cli_common.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <unistd.h>
#endif

using t7::cli::fail;
using t7::cli::out;
using t7::cli::parseCommand;

namespace {

const QCommandLineOption& portOption()
{
    static const QCommandLineOption option(
        QStringLiteral("port"),
        QStringLiteral("Serial device; the first serves COM1, a second one COM2."),
        QStringLiteral("PATH"));
    return option;
}

const QCommandLineOption& timeoutOption()
{
    static const QCommandLineOption option(
        QStringLiteral("timeout"),
        QStringLiteral("Longest silence of the instrument during the transfer, in seconds "
                       "(default 30)."),
        QStringLiteral("SECONDS"), QStringLiteral("30"));
    return option;
}

// The --timeout value; false (and has printed why) when it is no whole number of seconds.
bool silenceSeconds(const QCommandLineParser& parser, int& seconds)
{
    bool ok = false;
    seconds = parser.value(timeoutOption()).toInt(&ok);
    if (ok && seconds > 0)
        return true;
    fail(QStringLiteral("--timeout takes a whole number of seconds, not '%1'")
             .arg(parser.value(timeoutOption())));
    return false;
}

// Runs the exchange; the device image it received, or nothing (and has printed why).
std::optional<QByteArray> receiveArchive(const QStringList& ports, int timeout)
{
    t7::cli::CliExchange exchange(ports, timeout);
    if (exchange.run() != 1) {
        fail(exchange.failure().isEmpty() ? QStringLiteral("прием прерван") : exchange.failure());
        return std::nullopt;
    }
    return exchange.image().view().first(exchange.archiveLength()).toByteArray();
}

int dumpCommand(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.addOption(portOption());
    parser.addOption(timeoutOption());
    int timeout = 0;
    if (!parseCommand(parser, arguments,
                      QStringLiteral("Receives the instrument's archive and writes the decoded "
                                     "bytes to OUT.bin."),
                      QStringLiteral("dump [--port PATH]... [--timeout SECONDS] OUT.bin"), 1) ||
        !silenceSeconds(parser, timeout))
        return 2;
    const std::optional<QByteArray> archive = receiveArchive(parser.values(portOption()), timeout);
    if (!archive)
        return 1;
    try {
        t7::WriteDumpFile(parser.positionalArguments().at(0), *archive);
    } catch (const t7::Error& e) {
        return fail(e.text());
    }
    out(QStringLiteral("Принято байт: %1").arg(archive->size()));
    return 0;
}

// Creates or extends the data file as the New and Append commands do, with the archive that
// `receive` brings (nothing when it could not).
int fillDataFile(const QString& path, bool append,
                 const std::function<std::optional<QByteArray>()>& receive)
{
    t7::dbf::Table table;
    t7::DataFile file(table);
    try {
        if (append)
            file.open(path);
    } catch (const t7::Error& e) {
        return fail(QStringLiteral("База данных повреждена ! ") + e.text());
    }
    const std::optional<QByteArray> received = receive();
    if (!received)
        return 1;
    // The conversion reads a whole image, as it reads the device's.
    QByteArray image = *received;
    image.resize(t7::kDeviceImageSize, '\0');
    try {
        const t7::Conversion done = append ? file.append(image) : file.create(path, image);
        if (done.archiveEmpty())
            return fail(QStringLiteral("Архив прибора пуст!"));
        out(QStringLiteral("Добавлено строк: %1").arg(done.added));
        file.close();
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

int receiveCommand(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.addOption(portOption());
    parser.addOption(appendOption());
    parser.addOption(timeoutOption());
    int timeout = 0;
    if (!parseCommand(parser, arguments,
                      QStringLiteral("Receives the instrument's archive into a new data file, or "
                                     "with --append extends an existing one."),
                      QStringLiteral("receive [--port PATH]... [--timeout SECONDS] [--append] "
                                     "FILE.db"),
                      1) ||
        !silenceSeconds(parser, timeout))
        return 2;
    const QStringList ports = parser.values(portOption());
    return fillDataFile(parser.positionalArguments().at(0), parser.isSet(appendOption()),
                        [&ports, timeout] { return receiveArchive(ports, timeout); });
}

int convertCommand(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.addOption(appendOption());
    if (!parseCommand(parser, arguments,
                      QStringLiteral("Converts a saved archive image (dump format) into a new "
                                     "data file, or with --append extends an existing one."),
                      QStringLiteral("convert [--append] IMAGE.bin FILE.db"), 2))
        return 2;
    QFile file(parser.positionalArguments().at(0));
    if (QFileInfo::exists(file.fileName()) && !QFileInfo(file.fileName()).isFile())
        return fail(QStringLiteral("%1 — не обычный файл").arg(file.fileName()));
    if (!file.open(QIODevice::ReadOnly))
        return fail(
            QStringLiteral("Не удалось открыть %1: %2").arg(file.fileName(), file.errorString()));
    const QByteArray image = file.read(t7::kDeviceImageSize + 1);
    if (image.size() > t7::kMaxArchiveBytes)
        return fail(
            QStringLiteral("%1 длиннее %2 байт").arg(file.fileName()).arg(t7::kMaxArchiveBytes));
    return fillDataFile(parser.positionalArguments().at(1), parser.isSet(appendOption()),
                        [&image] { return image; });
}

// The rows as CSV, streamed: a block of records at a time from the file, each byte of the
// file's code page put out as UTF-8 straight from a table, quoting decided on the way, one
// buffered write. Memory stays small whatever the file's size.
int listCsv(const QString& path)
{
    t7::dbf::Table table;
    table.setPath(path);
    std::array<std::string, 256> utf8;
    std::string buffer;
    const auto flush = [&buffer] {
        std::fwrite(buffer.data(), 1, buffer.size(), stdout);
        buffer.clear();
    };
    std::vector<t7::dbf::Field> fields;
    const auto opened = [&] {
        fields = table.fields();
        for (int byte = 0; byte < 256; ++byte) {
            const char c = char(byte);
            // Blanks inside a value stay; a zero byte is no character.
            utf8[size_t(byte)] = byte == ' ' ? std::string(" ")
                                 : byte == 0 ? std::string()
                                             : table.decode(QByteArrayView(&c, 1)).toStdString();
        }
        for (size_t f = 0; f < fields.size(); ++f) {
            if (f > 0)
                buffer += ',';
            buffer += fields[f].name.toStdString();
        }
        buffer += '\n';
    };
    const auto record = [&](const char* data) {
        for (size_t f = 0; f < fields.size(); ++f) {
            if (f > 0)
                buffer += ',';
            const QByteArrayView bytes = table.cellBytes(data, int(f));
            const char* cell = bytes.data();
            const qsizetype width = bytes.size();
            // A control character keeps its byte, inside quotes.
            const bool quoted = std::any_of(cell, cell + width, [](char c) {
                return c == ',' || c == '"' || (c >= 0 && c < 0x20 && c != 0) || c == 0x7f;
            });
            if (quoted)
                buffer += '"';
            for (qsizetype i = 0; i < width; ++i) {
                if (cell[i] == '"')
                    buffer += '"';
                buffer += utf8[static_cast<unsigned char>(cell[i])];
            }
            if (quoted)
                buffer += '"';
        }
        buffer += '\n';
        if (buffer.size() >= (1u << 20))
            flush();
    };
    try {
        table.scan(t7::measurementRequirements(), opened, record);
    } catch (const t7::Error& e) {
        flush();
        return fail(QStringLiteral("База данных повреждена ! ") + e.text());
    }
    flush();
    return 0;
}

// The rows as a table, each column as wide as its widest value. The file is read twice, once
// for the widths and once to print, so memory stays small whatever the file's size.
int listTable(const QString& path)
{
    t7::dbf::Table table;
    table.setPath(path);
    const auto cellText = [&table](const char* data, int field) {
        QString text = table.decode(table.cellBytes(data, field));
        text.remove(QChar(0)); // a zero byte is no character
        // A stored control character must not drive the terminal: it shows as an escape.
        for (qsizetype i = 0; i < text.size(); ++i) {
            const char16_t c = text[i].unicode();
            if ((c < 0x20 && c != u'\t') || c == 0x7f) {
                const QString escape = QStringLiteral("\\x%1").arg(int(c), 2, 16, QLatin1Char('0'));
                text.replace(i, 1, escape);
                i += escape.size() - 1;
            }
        }
        return text;
    };
    std::vector<qsizetype> widths;
    const auto line = [&widths](const QStringList& cells) {
        QStringList padded;
        for (qsizetype f = 0; f < cells.size(); ++f)
            padded.append(
                cells[f].leftJustified(size_t(f) < widths.size() ? widths[size_t(f)] : 0));
        out(padded.join(QLatin1Char(' ')).trimmed());
    };
    qint64 rows = 0;
    try {
        table.scan(
            t7::measurementRequirements(),
            [&] {
                for (const auto& field : table.fields())
                    widths.push_back(field.name.size());
            },
            [&](const char* data) {
                for (size_t f = 0; f < widths.size(); ++f)
                    widths[f] = std::max(widths[f], cellText(data, int(f)).size());
            });
        table.scan(
            t7::measurementRequirements(),
            [&] {
                QStringList names;
                for (const auto& field : table.fields())
                    names.append(field.name);
                line(names);
            },
            [&](const char* data) {
                QStringList cells;
                for (int f = 0; f < int(table.fields().size()); ++f)
                    cells.append(cellText(data, f));
                line(cells);
                ++rows;
            });
    } catch (const t7::Error& e) {
        return fail(QStringLiteral("База данных повреждена ! ") + e.text());
    }
    out(QStringLiteral("Строк: %1").arg(rows));
    return 0;
}

int listCommand(const QStringList& arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption csvOption(QStringLiteral("csv"),
                                       QStringLiteral("Comma-separated values, UTF-8."));
    parser.addOption(csvOption);
    if (!parseCommand(parser, arguments,
                      QStringLiteral("Lists the rows of a data file in file order."),
                      QStringLiteral("list FILE.db [--csv]"), 1))
        return 2;
    if (parser.isSet(csvOption))
        return listCsv(parser.positionalArguments().at(0));
    return listTable(parser.positionalArguments().at(0));
}

// The serial devices found and which ones serve COM1 and COM2, as "Сервис → Порты…" shows.
int portsCommand(const QStringList& arguments)
{
    QCommandLineParser parser;
    if (!parseCommand(parser, arguments,
                      QStringLiteral("Lists the serial devices found and the devices that serve "
                                     "COM1 and COM2."),
                      QStringLiteral("ports"), 0))
        return 2;
    for (int number : {1, 2}) {
        const t7::PortChoice choice = t7::choosePort(number);
        out(QStringLiteral("COM%1: %2 (%3)")
                .arg(number)
                .arg(choice.path, t7::describe(choice.from)));
    }
    const std::vector<t7::SerialDevice> devices = t7::serialDevices();
    if (devices.empty())
        out(QStringLiteral("Последовательные порты не найдены"));
    for (const t7::SerialDevice& device : devices)
        out(QStringLiteral("%1  %2  %3")
                .arg(device.path,
                     device.description.isEmpty() ? QStringLiteral("-") : device.description,
                     device.problem.isEmpty() ? QStringLiteral("доступ есть") : device.problem));
    return 0;
}

void usage()
{
    out(QStringLiteral(
        "usage: teskar7-cli COMMAND [options]\n\n"
        "Commands:\n"
        "  dump [--port PATH]... [--timeout SECONDS] OUT.bin\n"
        "                                           receive the archive into a dump file\n"
        "  receive [--port PATH]... [--timeout SECONDS] [--append] FILE.db\n"
        "                                           receive the archive into a data file\n"
        "  convert [--append] IMAGE.bin FILE.db     convert a saved archive image\n"
        "  list FILE.db [--csv]                     list the rows of a data file\n"
        "  report [--sort FIELD] [--descending] FILE.db OUT.pdf\n"
        "                                           write the printed report as PDF\n"
        "  export [--sort FIELD] [--descending] FILE.db OUT.xlsx|OUT.csv\n"
        "                                           export the report as a workbook or CSV\n"
        "  ports                                    the serial devices and COM1, COM2\n\n"
        "teskar7-cli COMMAND --help tells more; teskar7-cli --version the version."));
}

// The report and the export run in a program of their own that carries the GUI side of Qt:
// beside this one in the build, in lib/teskar7 where installed.
QString outputProgram()
{
    const QDir here(QCoreApplication::applicationDirPath());
    for (const QString& path : {here.filePath(QStringLiteral("teskar7-output")),
                                here.filePath(QStringLiteral("../lib/teskar7/teskar7-output"))}) {
        if (QFileInfo(path).isExecutable())
            return QDir::cleanPath(path);
    }
    return QString();
}

// Runs the output program on these arguments (the command first) in the place of this one.
int runOutput(const QStringList& arguments)
{
    const QString program = outputProgram();
    if (program.isEmpty())
        return fail(QStringLiteral("teskar7-output не найден рядом с программой"));
#ifdef Q_OS_UNIX
    // Its name stays this program's, as its help and messages show it.
    std::vector<QByteArray> bytes{QFile::encodeName(QCoreApplication::arguments().first())};
    for (const QString& argument : arguments)
        bytes.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& argument : bytes)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::fflush(stdout);
    ::execv(QFile::encodeName(program).constData(), argv.data());
    return fail(
        QStringLiteral("не удалось запустить %1: %2").arg(program, t7::systemErrorText(errno)));
#else
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(-1))
        return fail(QStringLiteral("не удалось запустить %1").arg(program));
    return process.exitCode();
#endif
}

} // namespace

int main(int argc, char** argv)
{
    t7::ignoreFileSizeSignal();
    QCoreApplication application(argc, argv);
    t7::pinCNumericLocale();
    QCoreApplication::setApplicationName(QStringLiteral("teskar7-cli"));
    QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 2 || arguments.at(1) == QLatin1String("--help") ||
        arguments.at(1) == QLatin1String("-h")) {
        usage();
        return arguments.size() < 2 ? 2 : 0;
    }
    if (arguments.at(1) == QLatin1String("--version")) {
        out(QStringLiteral("teskar7-cli " TESKAR7_VERSION));
        return 0;
    }
    const QString command = arguments.takeAt(1);
    if (command == QLatin1String("dump"))
        return dumpCommand(arguments);
    if (command == QLatin1String("receive"))
        return receiveCommand(arguments);
    if (command == QLatin1String("convert"))
        return convertCommand(arguments);
    if (command == QLatin1String("list"))
        return listCommand(arguments);
    if (command == QLatin1String("ports"))
        return portsCommand(arguments);
    if (command == QLatin1String("report") || command == QLatin1String("export"))
        return runOutput(QCoreApplication::arguments().mid(1));
    usage();
    return fail(QStringLiteral("unknown command '%1'").arg(command));
}
