// receive: the instrument's archive into a new data file, or added to one.

#include "tools/cli/cli_common.h"
#include "tools/cli/cli_exchange.h"

#include <QCommandLineParser>

namespace t7::cli {

int receiveCommand(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.addOption(portOption());
    parser.addOption(appendOption());
    parser.addOption(timeoutOption());
    if (const auto stop = parseCommand(
            parser, arguments,
            QStringLiteral("Receives the instrument's archive into a new data file, or with "
                           "--append extends an existing one."),
            QStringLiteral("receive [--port PATH]... [--timeout SECONDS] [--append] FILE.db"), 1))
        return *stop;
    const std::optional<int> timeout = silenceSeconds(parser);
    if (!timeout)
        return 2;
    const QStringList ports = parser.values(portOption());
    return fillDataFile(parser.positionalArguments().at(0), parser.isSet(appendOption()),
                        [&ports, &timeout] { return receiveArchive(ports, *timeout); });
}

} // namespace t7::cli
