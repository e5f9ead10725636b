// dump: the instrument's archive into a dump file.

#include "tools/cli/cli_common.h"
#include "tools/cli/cli_exchange.h"

#include "common/error.h"
#include "device/codec.h"

#include <QCommandLineParser>

namespace t7::cli {

// Returns the exit code of the first step that stops: the parser's own stop, 2 for a timeout that
// silenceSeconds refuses, 1 when no archive arrives, fail's code when OUT.bin cannot be written,
// or else whatever keepTransfer returns.
int dumpCommand(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.addOption(portOption());
    parser.addOption(timeoutOption());
    parser.addOptions({noArchiveOption(), archiveOption()});
    // The trailing 1 is the count of positional arguments this command takes, which is what lets
    // at(0) below name OUT.bin.
    if (const auto stop = parseCommand(
            parser, arguments,
            QStringLiteral("Receives the instrument's archive and writes the decoded bytes to "
                           "OUT.bin."),
            QStringLiteral("dump [--port PATH]... [--timeout SECONDS] [--no-archive] "
                           "[--archive URI] OUT.bin"),
            1))
        return *stop;
    const std::optional<int> timeout = silenceSeconds(parser);
    if (!timeout)
        return 2;
    // Every --port value is passed on together; the archive is received in full before any file is
    // touched.
    const std::optional<Received> received = receiveArchive(parser.values(portOption()), *timeout);
    if (!received)
        return 1;
    try {
        WriteDumpFile(parser.positionalArguments().at(0), received->archive);
    } catch (const Error& e) {
        // The transfer is kept all the same: a download is never lost.
        keepTransfer(parser, *received);
        return fail(e.text());
    }
    // The count is printed only once OUT.bin is written, and keepTransfer's result still decides
    // the exit code after that.
    out(QStringLiteral("Принято байт: %1").arg(received->archive.size()));
    return keepTransfer(parser, *received);
}

} // namespace t7::cli
