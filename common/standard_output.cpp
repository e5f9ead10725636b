#include "common/standard_output.h"

#include <cerrno>
#include <cstdio>

namespace t7 {

namespace {

int g_failed = 0;

void keep(int error)
{
    if (g_failed == 0)
        g_failed = error != 0 ? error : EIO;
}

} // namespace

void writeStandardOutput(std::string_view bytes)
{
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
