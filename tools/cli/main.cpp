// teskar7-cli: the program's main jobs without windows, for lab scripts.
//
// This program itself loads no Qt, so that it starts as fast as a small C program: it lists
// an ordinary data file as CSV by itself, and for everything else starts the program that
// does the command in its place (beside it in the build, in lib/teskar7 where installed):
// teskar7-data for list and convert (Qt Core), teskar7-exchange for the instrument and the
// archive (Qt Serial Port and Qt SQL), teskar7-output for the report and the export (the
// GUI side of Qt).

#include "common/standard_output.h"
#include "common/system_error.h"
#include "tools/cli/command_table.h"
#include "tools/cli/quick_list.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#ifdef _WIN32
#include <windows.h>
#else
#include <climits>
#include <unistd.h>
#endif

namespace {

void out(std::string_view text)
{
    t7::writeStandardOutput(text);
    t7::writeStandardOutput("\n");
}

int fail(const std::string& text)
{
    std::fflush(stdout);
    std::fputs(("teskar7-cli: " + text + '\n').c_str(), stderr);
    return 1;
}

// The exit code, unless what was written did not all go out.
int finished(int code)
{
    if (const int error = t7::finishStandardOutput())
        return fail("Не удалось записать стандартный вывод: " + t7::systemErrorUtf8(error));
    return code;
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
    text += "(receive, dump and archive take --archive URI; receive and dump --no-archive;\n"
            "the archive's commands but import take --json; - as OUT is standard output)\n\n"
            "teskar7-cli COMMAND --help tells more; teskar7-cli --version the version.";
    out(text);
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
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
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

// The file named by `list FILE --csv` or `list --csv FILE`; nothing for any other form,
// which the full command parses.
const char* csvListing(int argc, char** argv)
{
    if (argc != 4 || std::string_view(argv[1]) != "list")
        return nullptr;
    const std::string_view csv = "--csv";
    const char* file = csv == argv[2] ? argv[3] : csv == argv[3] ? argv[2] : nullptr;
    return file && file[0] != '-' ? file : nullptr;
}

// Runs the helper on these arguments in the place of this program. Its name stays this
// program's (argv[0]), as its help and messages show it, and so does the process: signals
// to a running receive reach it.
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
    const std::string_view first = argc < 2 ? std::string_view() : argv[1];
    if (argc < 2 || first == "--help" || first == "-h") {
        usage();
        return finished(argc < 2 ? 2 : 0);
    }
    if (first == "--version") {
        out("teskar7-cli " TESKAR7_VERSION);
        return finished(0);
    }
    const t7::cli::CommandInfo* command = t7::cli::commandNamed(first);
    if (!command) {
        usage();
        fail("unknown command '" + std::string(first) + "'");
        return 2;
    }
#ifndef _WIN32
    if (const char* file = csvListing(argc, argv)) {
#ifdef SIGXFSZ
        // Output beyond the file size limit ends as it does in the full command.
        std::signal(SIGXFSZ, SIG_IGN);
#endif
        try {
            if (t7::cli::quickListCsv(file, t7::writeStandardOutput))
                return finished(0);
        } catch (const std::exception&) {
            // Memory short for the file: it runs out before anything is written, and the
            // full command, which streams, is left to list it.
        }
    }
#endif
    return runHelper(std::string(command->program), argv);
}
