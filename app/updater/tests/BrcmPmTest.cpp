/*
 * Runs the brcm_pm calls against a fake /sys tree under the box root and judges them by their
 * return values and the files they leave. Each row of a table holds a case name, whether the tree
 * has a wake timer, and a check; the parameterized test rebuilds the tree and then runs the check,
 * which opens and closes its own handle. Small helpers write, read and snapshot files by the path
 * the box would use. A last test clears the box root and expects suspend to be refused.
 */
#include "brcm_pm.h"

#include "kz/BoxPath.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

const char* const kTimer = "/sys/bus/platform/drivers/brcm-waketimer/brcmstb-waketimer.0/";

std::string box(const std::string& path)
{
    return Tolvane::boxPath(path);
}

// Replaces the whole content and makes missing parent directories. The stream is a temporary, so
// the file is flushed and closed before the next statement reads it.
void put(const std::string& path, const std::string& text)
{
    fs::create_directories(fs::path(box(path)).parent_path());
    std::ofstream(box(path)) << text;
}

// A file that can't be opened reads as "", the same as an empty one.
std::string get(const std::string& path)
{
    std::ifstream in(box(path));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every file of the fake tree with its contents: a write anywhere shows.
std::map<std::string, std::string> snapshot()
{
    std::map<std::string, std::string> files;
    // Entry paths already carry the box root; it is cut off because get() puts it on again.
    for (const auto& entry : fs::recursive_directory_iterator(box("/sys")))
        if (entry.is_regular_file())
            files[entry.path().string()] = get(entry.path().string().substr(Tolvane::getBoxRoot().size()));
    return files;
}

// The kernel's side as it looks on a Q610 after boot: one wake timer, two USB
// controllers, the platform's power files.
void buildTree(bool withTimer)
{
    // Only /sys is rebuilt between cases; what a case puts elsewhere under the root, such as
    // /sbin/halt, stays.
    fs::remove_all(box("/sys"));
    // Starts empty, so a case can tell from "" that no sleep state was written.
    put("/sys/power/state", "");
    if (withTimer) {
        // The values laid out here end in a newline while the library writes them without one. A
        // file that reads "enabled" rather than "enabled\n" was therefore written by the call,
        // even though the value is the same.
        put(std::string(kTimer) + "power/wakeup", "enabled\n");
        put(std::string(kTimer) + "power/wakeup_count", "0\n");
        put(std::string(kTimer) + "timeout", "0\n");
    }
    put("/sys/devices/platform/ehci.0/usb1/power/runtime_status", "suspended\n");
    put("/sys/devices/platform/ehci.1/usb2/power/runtime_status", "suspended\n");
    put("/sys/devices/system/cpu/cpu1/online", "1\n");
    put("/sys/devices/system/cpu/cpu2/online", "1\n");
    put("/sys/devices/system/cpu/cpu3/online", "0\n");
    put("/sys/devices/platform/brcmstb/sata_power", "1\n");
    put("/sys/devices/platform/brcmstb/memc1_power", "1\n");
    put("/sys/devices/platform/brcmstb/cpu_khz", "1305000\n");
    put("/sys/devices/platform/brcmstb/cpu_div", "1\n");
    put("/sys/devices/platform/brcmstb/cpu_pll", "0x0\n");
    put("/sys/devices/platform/brcmstb/ddr_timeout", "64\n");
    put("/sys/devices/platform/brcmstb/standby_flags", "0\n");
}

struct PmCase
{
    const char* name;
    bool withTimer;
    std::function<void()> check;
};

// In a state to be set, -1 leaves that setting alone; in a state read back it means unknown.
const brcm_pm_state kUnchanged = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

// Gives 0 for a missing or empty file, and for the "0\n" the tree starts with, so a lower bound
// above 0 also proves that the timer was written.
int timeoutWritten()
{
    return atoi(get(std::string(kTimer) + "timeout").c_str());
}

const PmCase kCases[] = {
    {"standby arms the timer and writes the state", true,
     [] {
         void* pm = brcm_pm_init();
         ASSERT_NE(nullptr, pm);
         EXPECT_EQ("enabled", get(std::string(kTimer) + "power/wakeup"));
         EXPECT_EQ(0, brcm_pm_suspend(pm, 1));
         brcm_pm_close(pm);
         EXPECT_EQ("standby", get("/sys/power/state"));
         EXPECT_GE(timeoutWritten(), 1670);
         EXPECT_LE(timeoutWritten(), 2029);
     }},
    {"deep sleep and suspend to disk", true,
     [] {
         void* pm = brcm_pm_init();
         EXPECT_EQ(0, brcm_pm_suspend(pm, 3));
         EXPECT_EQ("mem", get("/sys/power/state"));
         EXPECT_EQ(0, brcm_pm_suspend(pm, 4));
         EXPECT_EQ("disk", get("/sys/power/state"));
         brcm_pm_close(pm);
     }},
    {"an unknown mode arms the timer and is refused", true,
     [] {
         void* pm = brcm_pm_init();
         // The timer is armed before the mode is looked at: the timeout is written although the
         // call fails, and the state file stays empty.
         EXPECT_EQ(-1, brcm_pm_suspend(pm, 2));
         brcm_pm_close(pm);
         EXPECT_GE(timeoutWritten(), 1670);
         EXPECT_EQ("", get("/sys/power/state"));
     }},
    {"without the wake timer standby still writes", false,
     [] {
         void* pm = brcm_pm_init();
         ASSERT_NE(nullptr, pm);
         EXPECT_EQ(-1, brcm_pm_set_wake_timer_timeout(60));
         // Seeded with a value the call never answers, so the 0 below shows that the output is set
         // even on failure.
         int triggered = 7;
         EXPECT_EQ(-1, brcm_pm_get_wake_timer_wakeup_triggered(&triggered));
         EXPECT_EQ(0, triggered);
         EXPECT_EQ(0, brcm_pm_suspend(pm, 1));
         brcm_pm_close(pm);
         EXPECT_EQ("standby", get("/sys/power/state"));
     }},
    {"wake-up count tells a timer wake", true,
     [] {
         brcm_pm_close(brcm_pm_init());
         int triggered = -1;
         EXPECT_EQ(0, brcm_pm_get_wake_timer_wakeup_triggered(&triggered));
         EXPECT_EQ(0, triggered);
         // The answer is a flag and not the count: 3 wake-ups give 1.
         put(std::string(kTimer) + "power/wakeup_count", "3\n");
         EXPECT_EQ(0, brcm_pm_get_wake_timer_wakeup_triggered(&triggered));
         EXPECT_EQ(1, triggered);
         put(std::string(kTimer) + "power/wakeup_count", "garbage\n");
         EXPECT_EQ(-1, brcm_pm_get_wake_timer_wakeup_triggered(&triggered));
         EXPECT_EQ(0, triggered);
     }},
    {"status read from the files, unknown as -1", true,
     [] {
         // Removed before init, so the value can't come from an earlier read. One unreadable file
         // gives -1 in its own field, and the call still returns 0.
         fs::remove(box("/sys/devices/platform/brcmstb/ddr_timeout"));
         void* pm = brcm_pm_init();
         brcm_pm_state state;
         EXPECT_EQ(0, brcm_pm_get_status(pm, &state));
         brcm_pm_close(pm);
         EXPECT_EQ(0, state.usb);
         EXPECT_EQ(1, state.cpu1_online);
         EXPECT_EQ(0, state.cpu3_online);
         EXPECT_EQ(1305000, state.cpu_khz);
         EXPECT_EQ(0, state.cpu_pll);
         EXPECT_EQ(-1, state.ddr_timeout);
     }},
    {"one active USB device makes usb 1", true,
     [] {
         // The other controller stays suspended; one active is enough.
         put("/sys/devices/platform/ehci.1/usb2/power/runtime_status", "active\n");
         void* pm = brcm_pm_init();
         brcm_pm_state state;
         brcm_pm_get_status(pm, &state);
         brcm_pm_close(pm);
         EXPECT_EQ(1, state.usb);
     }},
    {"setting nothing, or what was last read, writes nothing", true,
     [] {
         void* pm = brcm_pm_init();
         // Taken after init, because init itself writes the timer's wakeup file.
         const auto before = snapshot();
         brcm_pm_state state = kUnchanged;
         EXPECT_EQ(0, brcm_pm_set_status(pm, &state));
         // The file holds 1 already. Writing it again would still show in the snapshot, as "1" in
         // place of "1\n".
         state.cpu1_online = 1;
         EXPECT_EQ(0, brcm_pm_set_status(pm, &state));
         EXPECT_EQ(before, snapshot());
         state.cpu1_online = 0;
         state.ddr_timeout = 256;
         EXPECT_EQ(0, brcm_pm_set_status(pm, &state));
         brcm_pm_close(pm);
         EXPECT_EQ("0", get("/sys/devices/system/cpu/cpu1/online"));
         EXPECT_EQ("256", get("/sys/devices/platform/brcmstb/ddr_timeout"));
     }},
    {"a failed write is reported", true,
     [] {
         void* pm = brcm_pm_init();
         // Removed after init, when the file had held 1, so 0 is a change that has to be written
         // and can't be. The failure doesn't keep cpu3 from being switched on.
         fs::remove_all(box("/sys/devices/system/cpu/cpu2"));
         brcm_pm_state state = kUnchanged;
         state.cpu2_online = 0;
         state.cpu3_online = 1;
         EXPECT_EQ(-1, brcm_pm_set_status(pm, &state));
         brcm_pm_close(pm);
         EXPECT_EQ("1", get("/sys/devices/system/cpu/cpu3/online"));
     }},
    {"USB switched off and on through its power files", true,
     [] {
         put("/sys/devices/platform/ehci.0/usb1/power/control", "on\n");
         put("/sys/devices/platform/ehci.0/usb1/1-1/power/runtime_status", "unsupported\n");
         put("/sys/devices/platform/ehci.0/usb1/1-1/power/control", "on\n");
         // Makes USB count as on, so that setting usb to 0 is a change.
         put("/sys/devices/platform/ehci.1/usb2/power/runtime_status", "active\n");
         void* pm = brcm_pm_init();
         brcm_pm_state state = kUnchanged;
         state.usb = 0;
         brcm_pm_set_status(pm, &state);
         EXPECT_EQ("auto", get("/sys/devices/platform/ehci.0/usb1/power/control"));
         // The tree has no autosuspend file; the call creates it.
         EXPECT_EQ("2", get("/sys/devices/platform/ehci.0/usb1/power/autosuspend"));
         // The newline is still there, so the device whose runtime status is "unsupported" was not
         // touched.
         EXPECT_EQ("on\n", get("/sys/devices/platform/ehci.0/usb1/1-1/power/control"));
         state.usb = 1;
         brcm_pm_set_status(pm, &state);
         brcm_pm_close(pm);
         EXPECT_EQ("on", get("/sys/devices/platform/ehci.0/usb1/power/control"));
     }},
    {"halt runs the box's halt and answers its status", true,
     [] {
         fs::create_directories(box("/sbin"));
         // Adds a line to a file in the box root at each run, so runs can be counted, and exits
         // with HALT_STATUS, or 0 when that is unset.
         put("/sbin/halt", "#!/bin/sh\necho ran >> \"$(dirname \"$0\")/../halted\"\nexit ${HALT_STATUS:-0}\n");
         fs::permissions(box("/sbin/halt"), fs::perms::owner_all);
         void* pm = brcm_pm_init();
         EXPECT_EQ(0, brcm_pm_suspend(pm, 5));
         setenv("HALT_STATUS", "3", 1);
         // An exit status of 3 comes back as -1, not as 3.
         EXPECT_EQ(-1, brcm_pm_suspend(pm, 5));
         unsetenv("HALT_STATUS");
         brcm_pm_close(pm);
         EXPECT_EQ("ran\nran\n", get("/halted"));
     }},
};

class BrcmPmTable : public ::testing::TestWithParam<PmCase>
{
};

TEST_P(BrcmPmTable, OverTheFakeTree)
{
    buildTree(GetParam().withTimer);
    GetParam().check();
}

// GoogleTest takes only letters, digits and underscores in these names, so "box's halt" becomes
// "box_s_halt". Case names must still differ after that.
INSTANTIATE_TEST_SUITE_P(Cases, BrcmPmTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PmCase>& info) {
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

// The machine's own kernel is never asked to sleep or halt.
TEST(BrcmPm, WithoutABoxRootNothingIsWritten)
{
    // Kept as a copy and put back at the end, since the root is shared by all tests of the
    // process.
    const std::string root = Tolvane::getBoxRoot();
    Tolvane::setBoxRoot("");
    void* pm = brcm_pm_init();
    ASSERT_NE(nullptr, pm);
    EXPECT_EQ(-1, brcm_pm_suspend(pm, 1));
    EXPECT_EQ(-1, brcm_pm_suspend(pm, 5));
    brcm_pm_close(pm);
    Tolvane::setBoxRoot(root);
}

} // namespace
