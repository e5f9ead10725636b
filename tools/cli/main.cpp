// teskar7-cli: the program's main jobs without windows, for lab scripts.

#include "tools/cli/cli_common.h"

#include "common/disk_file.h"
#include "common/error.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cstdio>
#include <vector>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <unistd.h>
#endif

using t7::cli::fail;
using t7::cli::out;

namespace {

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
        "  ports                                    the serial devices and COM1, COM2\n"
        "  archive import FILE.db...                keep data files in the lab archive\n"
        "  archive search [--from DATE] [--to DATE] [--comment TEXT] [--where 'F>=V']...\n"
        "                 [--file NAME] [--csv]     find observations in the archive\n"
        "  archive transfers | archive stats        the transfers kept; the archive's size\n"
        "  archive history FILE.db [--row N]        the changes the window program made\n"
        "  (receive, dump and archive take --archive URI; receive and dump --no-archive)\n\n"
        "teskar7-cli COMMAND --help tells more; teskar7-cli --version the version."));
}

// The commands that need more of Qt than Qt Core run in a program of their own: beside this
// one in the build, in lib/teskar7 where installed.
QString helperProgram(const QString& name)
{
    const QDir here(QCoreApplication::applicationDirPath());
    for (const QString& path :
         {here.filePath(name), here.filePath(QStringLiteral("../lib/teskar7/") + name)}) {
        if (QFileInfo(path).isExecutable())
            return QDir::cleanPath(path);
    }
    return QString();
}

// Runs that program on these arguments (the command first) in the place of this one.
int runHelper(const QString& name, const QStringList& arguments)
{
    const QString program = helperProgram(name);
    if (program.isEmpty())
        return fail(QStringLiteral("%1 не найден рядом с программой").arg(name));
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
    QCoreApplication application(argc, argv);
    t7::cli::settleProcess();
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
    if (command == QLatin1String("list"))
        return t7::cli::listCommand(arguments);
    if (command == QLatin1String("convert"))
        return t7::cli::convertCommand(arguments);
    // The serial port and the archive's database.
    for (const char* name : {"dump", "receive", "ports", "archive"})
        if (command == QLatin1String(name))
            return runHelper(QStringLiteral("teskar7-exchange"),
                             QCoreApplication::arguments().mid(1));
    // The GUI side of Qt, which draws the report's text.
    if (command == QLatin1String("report") || command == QLatin1String("export"))
        return runHelper(QStringLiteral("teskar7-output"), QCoreApplication::arguments().mid(1));
    usage();
    return fail(QStringLiteral("unknown command '%1'").arg(command));
}
