// teskar7-exchange: the commands of teskar7-cli that talk to the instrument or to the lab
// archive (dump, receive, ports, archive). teskar7-cli starts it in its place for them, so
// that its other commands start without Qt Serial Port and Qt SQL.

#include "tools/cli/cli_common.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    t7::cli::settleProcess();
    return t7::cli::runNamedCommand(QCoreApplication::arguments(), "teskar7-exchange",
                                    {{"dump", t7::cli::dumpCommand},
                                     {"receive", t7::cli::receiveCommand},
                                     {"ports", t7::cli::portsCommand},
                                     {"archive", t7::cli::archiveCommand}});
}
