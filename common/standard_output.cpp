/*
 * Keeps the state of standard output for the whole program. The error number of the first failed
 * write sits in a file-level variable; later writes check it and return at once, and the final
 * flush returns it. On Windows the console's output page is switched to UTF-8 and put back at
 * exit.
 */
#include "common/standard_output.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

namespace t7 {

namespace {

int g_failed = 0;

void keep(int error)
{
    // Only the first failure is kept, and a failure that left errno at zero counts as EIO.
    if (g_failed == 0)
        g_failed = error != 0 ? error : EIO;
}

#ifdef _WIN32
UINT g_consolePage = 0;

void restoreConsolePage()
{
    SetConsoleOutputCP(g_consolePage);
}
#endif

} // namespace

void settleStandardStreams()
{
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // The console's own page (866 on a Russian Windows) comes back when the program ends.
    if (const UINT page = GetConsoleOutputCP(); page != 0 && page != CP_UTF8) {
        g_consolePage = page;
        if (SetConsoleOutputCP(CP_UTF8))
            std::atexit(restoreConsolePage);
    }
#endif
}

void writeStandardOutput(std::string_view bytes)
{
    // After a failure the remaining bytes are dropped, so nothing is written past the gap.
    if (bytes.empty() || g_failed != 0)
        return;
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size())
        keep(errno);
}

int finishStandardOutput()
{
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        keep(errno);
    return g_failed;
}

} // namespace t7
