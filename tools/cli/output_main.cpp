// teskar7-output: the report and the export of teskar7-cli, which starts it for those two
// commands, so that the commands that draw nothing start without the GUI side of Qt.

#include "tools/cli/cli_common.h"

#include <QGuiApplication>

int main(int argc, char** argv)
{
    // The report draws text, which needs the GUI side of Qt, but no screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    t7::cli::settleProcess();
    return t7::cli::runNamedCommand(
        QCoreApplication::arguments(),
        {{"report", t7::cli::reportCommand}, {"export", t7::cli::exportCommand}},
        QStringLiteral("usage: teskar7-output report|export ..."));
}
