#pragma once

// lui_run as a user runs it, for the tests that drive a fresh simulated box
// through its commands and read what the commands print. Needs LUI_RUN_PATH.

#include "pavotest/CommandOutput.h"

#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

namespace lui_run_test {

// Runs lui_run with the commands, and the platform members (JSON) when
// given; its standard output, and its exit code (-1 when it did not run or
// did not exit). The log is dropped: the commands' answers are on stdout.
inline std::string luiRun(const std::string& commands, int& exitCode, const std::string& platform = "")
{
    std::string line = std::string(LUI_RUN_PATH) + " --do '" + commands + "'";
    if (!platform.empty())
        line += " --platform '" + platform + "'";
    return pavo_test::commandOutput(line + " 2>/dev/null", exitCode);
}

// The lines after the n-th "> COMMAND" (from 0) up to the next command;
// empty when the command is not there or printed nothing, never the next
// command's lines.
inline std::string section(const std::string& out, const std::string& command, int n = 0)
{
    const std::string mark = "> " + command + "\n";
    size_t start = out.find(mark);
    for (int i = 0; i < n && start != std::string::npos; ++i)
        start = out.find(mark, start + mark.size());
    if (start == std::string::npos)
        return std::string();
    const size_t from = start + mark.size();
    if (out.compare(from, 2, "> ") == 0)
        return std::string();
    const size_t end = out.find("\n> ", from);
    return out.substr(from, end == std::string::npos ? std::string::npos : end + 1 - from);
}

// A folder of the test's own for the files it hands lui_run, removed with
// everything in it when the test ends.
class ScratchDir
{
public:
    explicit ScratchDir(const std::string& prefix)
        : mPath(std::filesystem::temp_directory_path() / (prefix + "." + std::to_string(getpid())))
    {
        std::filesystem::create_directories(mPath);
    }
    ~ScratchDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(mPath, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    // The path of a file in the folder.
    std::string file(const std::string& name) const { return (mPath / name).string(); }

private:
    const std::filesystem::path mPath;
};

} // namespace lui_run_test
