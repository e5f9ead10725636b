// teskar7-exchange: the commands of teskar7-cli that talk to the instrument or to the lab
// archive (dump, receive, ports, archive). teskar7-cli starts it in its place for them, so
// that its other commands start without Qt Serial Port and Qt SQL.

#include "tools/cli/cli_common.h"

#include "common/disk_file.h"
#include "common/process_locale.h"

#include <QCoreApplication>

#include <utility>

int main(int argc, char** argv)
{
    t7::ignoreFileSizeSignal();
    QCoreApplication application(argc, argv);
    t7::pinCNumericLocale();
    QCoreApplication::setApplicationName(QStringLiteral("teskar7-cli"));
    QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 2)
        return t7::cli::fail(
            QStringLiteral("usage: teskar7-exchange dump|receive|ports|archive ..."));
    const QString command = arguments.takeAt(1);
    const std::pair<const char*, t7::cli::Command> commands[] = {
        {"dump", t7::cli::dumpCommand},
        {"receive", t7::cli::receiveCommand},
        {"ports", t7::cli::portsCommand},
        {"archive", t7::cli::archiveCommand},
    };
    for (const auto& [name, run] : commands)
        if (command == QLatin1String(name))
            return run(arguments);
    return t7::cli::fail(QStringLiteral("unknown command '%1'").arg(command));
}
