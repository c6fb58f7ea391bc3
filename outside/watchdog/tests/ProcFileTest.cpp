// The watchdog's reads of /proc: a file read whole, and one whose read
// fails (as a process's files fail once it has ended) only read short.

#include "ProcFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

TEST(ProcFile, ReadsAFileWholeAndAFailingReadOnlyShort)
{
    char folder[] = "/tmp/procfile.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(folder));
    const std::string large = std::string(folder) + "/large";
    const std::string text(10000, 'x');
    std::ofstream(large, std::ios::binary) << text;

    EXPECT_EQ(text, watchdog::readProcFile(large));
    EXPECT_EQ("", watchdog::readProcFile(std::string(folder) + "/missing"));
    // A folder opens, and every read of it fails, as the files of a
    // process that ended after they were opened do (ESRCH).
    EXPECT_EQ("", watchdog::readProcFile(folder));
    EXPECT_EQ("", watchdog::readProcFile("/proc/self/task"));

    std::remove(large.c_str());
    rmdir(folder);
}
