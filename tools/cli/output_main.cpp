// teskar7-output: the report and the export of teskar7-cli, which starts it for those two
// commands, so that the commands that draw nothing start without the GUI side of Qt.

#include "tools/cli/cli_common.h"

#include "common/disk_file.h"
#include "common/process_locale.h"

#include <QGuiApplication>

int main(int argc, char** argv)
{
    // The report draws text, which needs the GUI side of Qt, but no screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    t7::ignoreFileSizeSignal();
    QGuiApplication application(argc, argv);
    t7::pinCNumericLocale();
    QCoreApplication::setApplicationName(QStringLiteral("teskar7-cli"));
    QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 2)
        return t7::cli::fail(QStringLiteral("usage: teskar7-output report|export ..."));
    const QString command = arguments.takeAt(1);
    if (command == QLatin1String("report"))
        return t7::cli::reportCommand(arguments);
    if (command == QLatin1String("export"))
        return t7::cli::exportCommand(arguments);
    return t7::cli::fail(QStringLiteral("unknown command '%1'").arg(command));
}
