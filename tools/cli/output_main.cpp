// teskar7-output: the report and the export of teskar7-cli, which starts it for those two
// commands, so that the commands that draw nothing start without the GUI side of Qt.

#include "tools/cli/cli_common.h"

#include <QGuiApplication>

namespace {

QtMessageHandler qtMessages = nullptr;

// Qt's remark that the session has no runtime folder (cron, ssh, a service) says nothing
// about the report, which needs none: it is not passed on.
void withoutRuntimeFolderRemark(QtMsgType type, const QMessageLogContext& context,
                                const QString& message)
{
    if (message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")))
        return;
    qtMessages(type, context, message);
}

} // namespace

int main(int argc, char** argv)
{
    // The report draws text, which needs the GUI side of Qt, but no screen: not even one a
    // desktop session's QT_QPA_PLATFORM names, which a script run elsewhere may inherit.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qtMessages = qInstallMessageHandler(withoutRuntimeFolderRemark);
    QGuiApplication application(argc, argv);
    t7::cli::settleProcess();
    return t7::cli::runNamedCommand(QCoreApplication::arguments(), "teskar7-output",
                                    {{"report", t7::cli::reportCommand},
                                     {"export", t7::cli::exportCommand},
                                     {"protocol", t7::cli::protocolCommand}});
}
