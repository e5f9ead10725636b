// teskar7-data: the commands of teskar7-cli that need Qt Core alone (list, convert).
// teskar7-cli starts it in its place for them, unless it lists the file itself.

#include "tools/cli/cli_common.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    t7::cli::settleProcess();
    return t7::cli::runNamedCommand(
        QCoreApplication::arguments(), "teskar7-data",
        {{"convert", t7::cli::convertCommand}, {"list", t7::cli::listCommand}});
}
