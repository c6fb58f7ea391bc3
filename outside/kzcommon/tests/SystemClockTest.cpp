#include "kz/SystemClock.h"

#include "kz/BoxPath.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <ctime>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

#if PAVO_SIMULATED_BOX

// A box without a battery-backed clock starts at 1970 and runs from there
// until a time is set; the machine's clock stays where it is. The start is
// read once per process, so this case must read the clock first.
TEST(SystemClock, SimulatedBoxStartsAtItsRtcFileAndFollowsTheSetTime)
{
    std::string pattern = "/tmp/clock-box-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(&pattern[0]));
    Tolvane::setBoxRoot(pattern);
    std::ofstream(pattern + "/rtc") << "0\n";

    struct timeval now = {};
    ASSERT_TRUE(Tolvane::readSystemClock(now));
    EXPECT_LT(now.tv_sec, 3600);          // 1970, however slow the machine
    EXPECT_GT(time(nullptr), 1000000000);  // the machine's clock untouched

    ASSERT_TRUE(Tolvane::setSystemClock(1500000000u));
    ASSERT_TRUE(Tolvane::readSystemClock(now));
    EXPECT_GE(now.tv_sec, 1500000000);
    EXPECT_LT(now.tv_sec, 1500003600);

    Tolvane::setBoxRoot("");
    std::filesystem::remove_all(pattern);
}

// The development machine's clock is not ours: the time is only kept.
TEST(SystemClock, SimulatedBoxRecordsTheTime)
{
    const unsigned count = Tolvane::recordedSystemClockCount();
    EXPECT_TRUE(Tolvane::setSystemClock(1000000000u));
    EXPECT_EQ(1000000000u, Tolvane::recordedSystemClock());
    EXPECT_EQ(count + 1, Tolvane::recordedSystemClockCount());
}

#else

// Drops the right to set the clock from this process for good; false when
// the process still holds it afterwards.
bool dropClockRight()
{
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    const unsigned index = CAP_TO_INDEX(CAP_SYS_TIME);
    data[index].effective &= ~CAP_TO_MASK(CAP_SYS_TIME);
    data[index].permitted &= ~CAP_TO_MASK(CAP_SYS_TIME);
    data[index].inheritable &= ~CAP_TO_MASK(CAP_SYS_TIME);
    if (syscall(SYS_capset, &header, data) != 0)
        return false;
    __user_cap_data_struct after[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, after) != 0)
        return false;
    return (after[index].effective & CAP_TO_MASK(CAP_SYS_TIME)) == 0;
}

// The box build really sets the clock. The refusal is what can be shown
// here without moving this machine's clock: a child process without the
// right asks for the time it already has.
TEST(SystemClock, BoxReportsAClockItCouldNotSet)
{
    enum { kRefused = 0, kAccepted = 1, kStillPrivileged = 2, kRecorded = 3 };
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!dropClockRight())
            _exit(kStillPrivileged);
        if (Tolvane::setSystemClock(static_cast<uint32_t>(time(nullptr))))
            _exit(kAccepted);
        _exit(Tolvane::recordedSystemClockCount() == 0 ? kRefused : kRecorded);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(kRefused, WEXITSTATUS(status));
}

#endif

} // namespace
