#pragma once

// A program run as a user runs it from a shell, for tests that read what it
// prints.

#include <cstdio>
#include <string>

#include <sys/wait.h>

namespace pavo_test {

// The standard output of the shell command line, read to its end, and its
// exit code (-1 when it did not run or did not exit).
inline std::string commandOutput(const std::string& line, int& exitCode)
{
    std::string out;
    FILE* pipe = popen(line.c_str(), "r");
    if (!pipe) {
        exitCode = -1;
        return out;
    }
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, got);
    const int status = pclose(pipe);
    exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

} // namespace pavo_test
