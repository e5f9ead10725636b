// run_alone REPORT PROGRAM [ARGUMENTS]: runs a program and writes its peak memory in KiB to
// REPORT. A child's peak as the system reports it includes the peak of the process it was
// started from, so a benchmark that holds large tables learns its peers' peak through this
// small process.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 3)
        return 127;
    const pid_t child = fork();
    if (child == 0) {
        execv(argv[2], argv + 2);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) < 0 || !WIFEXITED(status))
        return 127;
    if (FILE* report = std::fopen(argv[1], "w")) {
        std::fprintf(report, "%ld\n", usage.ru_maxrss);
        std::fclose(report);
    }
    return WEXITSTATUS(status);
}
