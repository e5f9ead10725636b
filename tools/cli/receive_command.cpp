// receive: the instrument's archive into a new data file, or added to one.

#include "tools/cli/cli_common.h"
#include "tools/cli/cli_exchange.h"

#include <QCommandLineParser>

namespace t7::cli {

// Two things come out of this call: the data file's exit code and, separately, the received
// transfer. The transfer is handed on to keepTransfer even when filling the data file failed.
int receiveCommand(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.addOption(portOption());
    parser.addOption(appendOption());
    parser.addOption(timeoutOption());
    // --no-archive and --archive are registered here because keepTransfer is given the whole
    // parser and reads from it how the transfer is kept.
    parser.addOptions({noArchiveOption(), archiveOption()});
    if (const auto stop = parseCommand(
            parser, arguments,
            QStringLiteral("Receives the instrument's archive into a new data file, or with "
                           "--append extends an existing one."),
            QStringLiteral("receive [--port PATH]... [--timeout SECONDS] [--append] "
                           "[--no-archive] [--archive URI] FILE.db"),
            1))
        return *stop;
    const std::optional<int> timeout = silenceSeconds(parser);
    // An unusable --timeout ends the command with code 2 before any port is opened or any data
    // file touched.
    if (!timeout)
        return 2;
    const QStringList ports = parser.values(portOption());
    std::optional<Received> received;
    // The lambda stores the transfer in `received` as a side effect, so it outlives fillDataFile.
    // A failed receive returns nullopt and leaves `received` empty, so nothing is kept.
    const int code = fillDataFile(parser.positionalArguments().at(0), parser.isSet(appendOption()),
                                  [&]() -> std::optional<QByteArray> {
                                      received = receiveArchive(ports, *timeout);
                                      if (!received)
                                          return std::nullopt;
                                      return received->archive;
                                  });
    // The transfer is kept whatever became of the data file: a download is never lost.
    const int kept = received ? keepTransfer(parser, *received) : 0;
    // The data file's code takes precedence: a failure to keep the transfer shows in the exit code
    // only when filling succeeded.
    return code != 0 ? code : kept;
}

} // namespace t7::cli
