// teskar7-cli: the program's main jobs without windows, for lab scripts.
//
// It does the commands that read and write data files, talk to the instrument and keep the
// archive itself (Qt Core, Serial Port and SQL). For the report and the export, which draw
// text with the GUI side of Qt, it starts teskar7-output in its place (beside it in the
// build, in lib/teskar7 where installed), before any of Qt is loaded, so that the other
// commands never pay for that start.

#include "common/standard_output.h"
#include "common/system_error.h"
#include "tools/cli/cli_common.h"
#include "tools/cli/command_table.h"

#include <QCoreApplication>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#ifdef _WIN32
#include <windows.h>
#else
#include <climits>
#include <unistd.h>
#endif

namespace {

// What went wrong, after what the usage put on standard output, as a terminal shows them.
int fail(const std::string& text)
{
    std::fflush(stdout);
    return t7::cli::fail(QString::fromStdString(text));
}

void usage()
{
    std::string text = "usage: teskar7-cli COMMAND [options]\n\nCommands:\n";
    for (const t7::cli::CommandInfo& command : t7::cli::kCommands) {
        text += "  ";
        text += command.synopsis;
        text += "\n      ";
        text += command.summary;
        text += '\n';
    }
    text += "(receive, dump, archive, series, curve and rule take --archive URI; receive and\n"
            "dump --no-archive; the archive's commands but import take --json; - as OUT\n"
            "is standard output)\n\n"
            "teskar7-cli COMMAND --help tells more; teskar7-cli --version the version.";
    t7::cli::out(QString::fromStdString(text));
}

#ifdef _WIN32

// Runs the helper on this program's own command line and returns its exit code.
int runHelper(const std::string& name, char**)
{
    std::wstring here(MAX_PATH, L'\0');
    here.resize(GetModuleFileNameW(nullptr, here.data(), DWORD(here.size())));
    const std::wstring file(name.begin(), name.end());
    std::wstring program;
    if (const std::size_t slash = here.find_last_of(L"\\/"); slash != std::wstring::npos) {
        here.resize(slash + 1);
        for (const std::wstring& path :
             {here + file + L".exe", here + L"..\\lib\\teskar7\\" + file + L".exe"})
            if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
                program = path;
                break;
            }
    }
    if (program.empty())
        return fail(name + " не найден рядом с программой");
    std::wstring commandLine = GetCommandLineW();
    // The helper writes where this program writes, redirected or not.
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &process))
        return fail("не удалось запустить " + name);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return int(code);
}

#else

// Runs the helper on these arguments in the place of this program. Its name stays this
// program's (argv[0]), as its help and messages show it, and so does the process: signals
// reach it as they would this program.
int runHelper(const std::string& name, char** argv)
{
    std::string here(PATH_MAX, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", here.data(), here.size());
    here.resize(length > 0 ? std::size_t(length) : 0);
    std::string program;
    if (const std::size_t slash = here.rfind('/'); slash != std::string::npos) {
        here.resize(slash + 1);
        for (const std::string& path : {here + name, here + "../lib/teskar7/" + name})
            if (::access(path.c_str(), X_OK) == 0) {
                program = path;
                break;
            }
    }
    if (program.empty())
        return fail(name + " не найден рядом с программой");
    std::fflush(stdout);
    ::execv(program.c_str(), argv);
    return fail("не удалось запустить " + program + ": " + t7::systemErrorUtf8(errno));
}

#endif

} // namespace

int main(int argc, char** argv)
{
    t7::settleStandardStreams();
    const std::string_view first = argc < 2 ? std::string_view() : argv[1];
    if (argc < 2 || first == "--help" || first == "-h") {
        usage();
        return t7::cli::finished(argc < 2 ? 2 : 0);
    }
    if (first == "--version") {
        t7::cli::out(QStringLiteral("teskar7-cli " TESKAR7_VERSION));
        return t7::cli::finished(0);
    }
    const t7::cli::CommandInfo* command = t7::cli::commandNamed(first);
    if (!command) {
        usage();
        fail("unknown command '" + std::string(first) + "'");
        return 2;
    }
    if (command->program != t7::cli::kThisProgram)
        return runHelper(std::string(command->program), argv);

    QCoreApplication application(argc, argv);
    t7::cli::settleProcess();
    return t7::cli::runNamedCommand(QCoreApplication::arguments(), t7::cli::kThisProgram,
                                    {{"dump", t7::cli::dumpCommand},
                                     {"receive", t7::cli::receiveCommand},
                                     {"convert", t7::cli::convertCommand},
                                     {"list", t7::cli::listCommand},
                                     {"series", t7::cli::seriesCommand},
                                     {"curve", t7::cli::curveCommand},
                                     {"rule", t7::cli::ruleCommand},
                                     {"ports", t7::cli::portsCommand},
                                     {"archive", t7::cli::archiveCommand}});
}
