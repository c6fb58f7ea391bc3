/*
 * Reads and sets the chip's power state by exchanging short text lines with kernel files, their
 * paths mapped through the box root. brcm_pm_init comes first: it records the present state in the
 * handle and finds the wake timer's files, which are kept for the whole process and not in the
 * handle. brcm_pm_set_status writes a value only when it differs from the state the handle knows,
 * and brcm_pm_get_status refreshes that state. brcm_pm_suspend arms the wake timer before it
 * writes the sleep state or starts halt. File writes all pass through writeText, which refuses
 * without a box root; reads have no such check.
 */
#include "brcm_pm.h"

#include "kz/BoxPath.h"
#include "kz/Log.h"

#include <dirent.h>
#include <glob.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

extern char** environ;

KZ_LOG_MODULE();

namespace {

// What brcm_pm_init hands out as void*: state is what brcm_pm_set_status compares against, cfg a
// value kept for the caller.
struct PmHandle
{
    brcm_pm_state state;
    brcm_pm_cfg cfg;
};

// Full paths, box root included; they may be used only while available is true.
struct WakeTimer
{
    bool available = false;
    std::string enable;
    std::string count;
    std::string timeout;
};

// Filled by locateWakeTimer and shared by all handles; brcm_pm_close leaves it as it is.
WakeTimer gWakeTimer;

const char* const kWakeTimerDriver = "/sys/bus/platform/drivers/brcm-waketimer";
const char* const kBrcmstb = "/sys/devices/platform/brcmstb/";
const char* const kUsbPattern = "/sys/devices/platform/*/usb*";
const char* const kAhciBind = "/sys/bus/platform/drivers/ahci/bind";
const char* const kAhciUnbind = "/sys/bus/platform/drivers/ahci/unbind";
const char* const kAhciDevice = "strict-ahci.0";

// A development machine has its own kernel behind "/sys": without a box root
// nothing here may touch it, so a test run as root can never suspend or halt
// the machine it runs on.
bool insideBox()
{
    const std::string& root = Tolvane::getBoxRoot();
    if (root.empty()) {
        KZ_LOG(2, "Power management needs a box root; nothing written");
        return false;
    }
    return true;
}

// A kernel file refuses a value at the moment of the write, and stdio holds the text back until
// fflush, so the result of fwrite alone would miss the refusal.
int writeText(const std::string& path, const char* text)
{
    if (!insideBox())
        return -1;
    FILE* file = fopen(path.c_str(), "w");
    if (!file)
        return -1;
    int result = 0;
    const size_t length = strlen(text);
    if (fwrite(text, 1, length, file) != length || fflush(file) != 0)
        result = -1;
    if (fclose(file) != 0)
        result = -1;
    return result;
}

int writeNumber(const std::string& path, uint32_t value)
{
    char text[16];
    snprintf(text, sizeof text, "%u", value);
    return writeText(path, text);
}

// The first line, at most `limit` characters, cut at a line end.
bool readLine(const std::string& path, size_t limit, std::string& line)
{
    FILE* file = fopen(path.c_str(), "r");
    if (!file)
        return false;
    // fgets stores at most one character less than the size it is given, so limit + 1 lets limit
    // characters through and leaves room for the terminator.
    std::vector<char> buffer(limit + 1, '\0');
    // An empty file gives no line and counts as a failure; a file with just a line end succeeds
    // with an empty line.
    const bool read = fgets(buffer.data(), static_cast<int>(buffer.size()), file) != nullptr;
    fclose(file);
    if (!read)
        return false;
    line.assign(buffer.data());
    const size_t end = line.find_first_of("\r\n");
    if (end != std::string::npos)
        line.erase(end);
    return true;
}

bool readNumber(const std::string& path, int32_t& value)
{
    std::string line;
    if (!readLine(path, 63, line))
        return false;
    // Only the 0x prefix selects base 16: "0x1f" gives 31, while "010" gives 10 and not an octal
    // 8.
    const bool hex = line.compare(0, 2, "0x") == 0;
    errno = 0;
    char* end = nullptr;
    const unsigned long long number = strtoull(line.c_str(), &end, hex ? 16 : 10);
    // Without digits end stays at the start of the line; a number too big for 64 bits sets errno,
    // which is why it was cleared before the call.
    if (end == line.c_str() || errno != 0)
        return false;
    // Keeps the low 32 bits: 0xfffffffe becomes -2, and the cast before writeNumber turns that
    // back into 4294967294.
    value = static_cast<int32_t>(number);
    return true;
}

// `word` starts with the whole of `line` (an empty line is a prefix of all).
bool isPrefixOf(const std::string& line, const char* word)
{
    // For the word "suspended" the lines "susp" and "suspended" pass, "suspending" and "active" do
    // not.
    return strncmp(line.c_str(), word, line.size()) == 0 && line.size() <= strlen(word);
}

// The paths found already include the box root, so callers open them directly and must not pass
// them through boxPath again. No match gives an empty list.
std::vector<std::string> globBox(const char* pattern, bool directoriesOnly = false)
{
    std::vector<std::string> found;
    glob_t matches;
    const std::string boxed = Tolvane::boxPath(pattern);
    if (glob(boxed.c_str(), directoriesOnly ? GLOB_ONLYDIR : 0, nullptr, &matches) == 0) {
        for (size_t i = 0; i < matches.gl_pathc; ++i) {
            struct stat info;
            // GLOB_ONLYDIR is just a hint, and glob may still return other entries, so each match
            // is checked.
            if (directoriesOnly && (stat(matches.gl_pathv[i], &info) != 0 || !S_ISDIR(info.st_mode)))
                continue;
            found.push_back(matches.gl_pathv[i]);
        }
    }
    globfree(&matches);
    return found;
}

// The directory and every directory below it, symbolic links not followed.
void collectTree(const std::string& top, std::vector<std::string>& into, int depth = 0)
{
    into.push_back(top);
    if (depth > 32)   // deeper than any device tree; a loop in a fake tree must not recurse forever
        return;
    DIR* dir = opendir(top.c_str());
    if (!dir)
        return;
    while (dirent* entry = readdir(dir)) {
        if (!strcmp(entry->d_name, ".") || !strcmp(entry->d_name, ".."))
            continue;
        const std::string path = top + "/" + entry->d_name;
        struct stat info;
        // lstat reports a link as a link; with stat, sysfs links such as "subsystem" would lead
        // the walk out of the device's own tree.
        if (lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            collectTree(path, into, depth + 1);
    }
    closedir(dir);
}

std::vector<std::string> usbTree()
{
    std::vector<std::string> all;
    for (const std::string& top : globBox(kUsbPattern, true))
        collectTree(top, all);
    return all;
}

// Answers 1 when something is awake, 0 when nothing is, and -1 when there is no USB or a status
// cannot be read. The runtime_status files decide when there are any; otherwise the power/level
// settings of the whole tree are looked at.
int32_t readUsb()
{
    const std::vector<std::string> runtime = globBox("/sys/devices/platform/*/usb*/power/runtime_status");
    if (!runtime.empty()) {
        for (const std::string& path : runtime) {
            std::string line;
            if (!readLine(path, 31, line))
                return -1;
            if (!isPrefixOf(line, "suspended"))
                return 1;
        }
        return 0;
    }
    if (globBox(kUsbPattern, true).empty())
        return -1;
    // A directory without a readable power/level is passed over, so a tree that has none reads as
    // 0.
    for (const std::string& dir : usbTree()) {
        std::string line;
        if (readLine(dir + "/power/level", 31, line) && !isPrefixOf(line, "auto"))
            return 1;
    }
    return 0;
}

// "on" keeps a device awake, "auto" lets the kernel suspend it when idle. Devices whose status is
// "unsupported" have no runtime power management and are left alone.
void setUsb(bool on)
{
    for (const std::string& dir : usbTree()) {
        std::string status;
        if (readLine(dir + "/power/runtime_status", 31, status) && isPrefixOf(status, "unsupported"))
            continue;
        if (on) {
            // power/level is the older name of this control and is tried only when the first write
            // fails.
            if (writeText(dir + "/power/control", "on") != 0)
                writeText(dir + "/power/level", "on");
        } else {
            // The idle delay in seconds goes in before "auto" switches automatic suspend on.
            writeText(dir + "/power/autosuspend", "2");
            if (writeText(dir + "/power/control", "auto") != 0)
                writeText(dir + "/power/level", "auto");
        }
    }
}

// Switching on binds the driver first, because the SCSI hosts to scan appear only with it;
// switching off deletes the disks before the driver goes. Later steps run even after a failed one,
// and or-ing results of 0 and -1 leaves -1 if one failed.
int setSata(bool on)
{
    int result = 0;
    if (on) {
        result |= writeText(Tolvane::boxPath(kAhciBind), kAhciDevice);
        for (const std::string& scan : globBox("/sys/class/scsi_host/host*/scan"))
            result |= writeText(scan, "0 - 0");
    } else {
        for (const std::string& remove :
             globBox("/sys/devices/platform/strict-ahci.0/ata*/host*/target*/*/scsi_device/*/device/delete"))
            result |= writeText(remove, "1");
        usleep(100 * 1000);   // lets the disks finish detaching before the controller goes
        result |= writeText(Tolvane::boxPath(kAhciUnbind), kAhciDevice);
    }
    return result;
}

// Ties a state field to its file so that brcm_pm_set_status can loop over them. cpu_khz has no
// entry, so a value in it is ignored.
struct NumberField
{
    int32_t brcm_pm_state::*field;
    const char* path;
};

// The fields after usb and sata, in the order they are written.
const NumberField kWritten[] = {
    {&brcm_pm_state::cpu1_online, "/sys/devices/system/cpu/cpu1/online"},
    {&brcm_pm_state::cpu2_online, "/sys/devices/system/cpu/cpu2/online"},
    {&brcm_pm_state::cpu3_online, "/sys/devices/system/cpu/cpu3/online"},
    {&brcm_pm_state::cpu_div, "/sys/devices/platform/brcmstb/cpu_div"},
    {&brcm_pm_state::cpu_pll, "/sys/devices/platform/brcmstb/cpu_pll"},
    {&brcm_pm_state::ddr_timeout, "/sys/devices/platform/brcmstb/ddr_timeout"},
    {&brcm_pm_state::memc1_power, "/sys/devices/platform/brcmstb/memc1_power"},
    {&brcm_pm_state::standby_flags, "/sys/devices/platform/brcmstb/standby_flags"},
};

// A file that cannot be read gives -1, which brcm_pm_set_status takes as "leave unchanged", so a
// state that was read can be handed back as it is.
int32_t readField(const std::string& path)
{
    int32_t value = -1;
    return readNumber(Tolvane::boxPath(path), value) ? value : -1;
}

// The driver's directory lists the devices bound to it; the first entry with "waketimer" in its
// name becomes the base of the three paths.
void locateWakeTimer()
{
    gWakeTimer = WakeTimer();
    const std::string driver = Tolvane::boxPath(kWakeTimerDriver);
    DIR* dir = opendir(driver.c_str());
    if (!dir)
        return;
    std::string name;
    while (dirent* entry = readdir(dir)) {
        if (strstr(entry->d_name, "waketimer")) {
            name = entry->d_name;
            break;
        }
    }
    closedir(dir);
    if (name.empty())
        return;
    const std::string base = driver + "/" + name + "/";
    gWakeTimer.enable = base + "power/wakeup";
    gWakeTimer.count = base + "power/wakeup_count";
    gWakeTimer.timeout = base + "timeout";
    // Too long a path drops the whole record, so available stays false and the timer calls answer
    // -1.
    if (gWakeTimer.timeout.size() > 255) {
        gWakeTimer = WakeTimer();
        return;
    }
    // Set before the toggle below: a failed toggle is printed, but the timer still counts as
    // available.
    gWakeTimer.available = true;
    // Toggling re-arms the driver's wake source after an earlier wake.
    if (writeText(gWakeTimer.enable, "disabled") != 0) {
        printf("Failed to write sysfs %s\n", gWakeTimer.enable.c_str());
        return;
    }
    if (writeText(gWakeTimer.enable, "enabled") != 0)
        printf("Failed to write sysfs %s\n", gWakeTimer.enable.c_str());
}

int runHalt()
{
    // This path starts a program and does not go through writeText, so it needs its own box-root
    // check.
    if (!insideBox())
        return -1;
    const std::string halt = Tolvane::boxPath("/sbin/halt");
    char* const argv[] = {const_cast<char*>(halt.c_str()), nullptr};
    pid_t child = 0;
    if (posix_spawn(&child, halt.c_str(), nullptr, nullptr, argv, environ) != 0) {
        KZ_LOG(2, "Could not start %s", halt.c_str());
        return -1;
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        // A signal can interrupt the wait; it is then resumed, so the child is still collected and
        // its exit code known.
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}

} // namespace

extern "C" {

// Only a failed allocation gives null. Fields that cannot be read are -1 in the state, and a
// missing wake timer shows up only in the timer calls.
void* brcm_pm_init(void)
{
    PmHandle* handle = new (std::nothrow) PmHandle();
    if (!handle)
        return nullptr;
    brcm_pm_get_status(handle, &handle->state);
    locateWakeTimer();
    return handle;
}

void brcm_pm_close(void* handle)
{
    delete static_cast<PmHandle*>(handle);
}

// Needs only non-null arguments to succeed, since a field that cannot be read becomes -1 instead
// of failing the call. The result is also kept in the handle as the base for the next
// brcm_pm_set_status.
int brcm_pm_get_status(void* handle, brcm_pm_state* state)
{
    if (!handle || !state)
        return -1;
    state->usb = readUsb();
    state->sata_power = readField(std::string(kBrcmstb) + "sata_power");
    state->cpu1_online = readField("/sys/devices/system/cpu/cpu1/online");
    state->cpu2_online = readField("/sys/devices/system/cpu/cpu2/online");
    state->cpu3_online = readField("/sys/devices/system/cpu/cpu3/online");
    state->memc1_power = readField(std::string(kBrcmstb) + "memc1_power");
    state->cpu_khz = readField(std::string(kBrcmstb) + "cpu_khz");
    state->cpu_div = readField(std::string(kBrcmstb) + "cpu_div");
    state->cpu_pll = readField(std::string(kBrcmstb) + "cpu_pll");
    state->ddr_timeout = readField(std::string(kBrcmstb) + "ddr_timeout");
    state->standby_flags = readField(std::string(kBrcmstb) + "standby_flags");
    static_cast<PmHandle*>(handle)->state = *state;
    return 0;
}

int brcm_pm_set_status(void* handle, brcm_pm_state* state)
{
    if (!handle || !state)
        return -1;
    brcm_pm_state& known = static_cast<PmHandle*>(handle)->state;
    int result = 0;
    // -1 means no wish, and a value equal to the known one needs no write: with usb known as 1,
    // only 0 switches it off here.
    if (state->usb != -1 && state->usb != known.usb) {
        setUsb(state->usb != 0);
        known.usb = state->usb;
    }
    if (state->sata_power != -1 && state->sata_power != known.sata_power) {
        result |= setSata(state->sata_power != 0);
        known.sata_power = state->sata_power;
    }
    for (const NumberField& field : kWritten) {
        const int32_t wanted = state->*field.field;
        if (wanted != -1 && wanted != known.*field.field)
            result |= writeNumber(Tolvane::boxPath(field.path), static_cast<uint32_t>(wanted));
    }
    return result ? -1 : 0;
}

int brcm_pm_get_cfg(void* handle, brcm_pm_cfg* cfg)
{
    if (!handle || !cfg)
        return -1;
    *cfg = static_cast<PmHandle*>(handle)->cfg;
    return 0;
}

int brcm_pm_set_cfg(void* handle, brcm_pm_cfg* cfg)
{
    if (!handle || !cfg)
        return -1;
    static_cast<PmHandle*>(handle)->cfg = *cfg;
    return 0;
}

// The timer gets 1670 to 2029 seconds (rand() % 360 adds 0 to 359) before the mode is looked at,
// so a halt arms it too. The handle is not used, because the timer's paths belong to the process.
int brcm_pm_suspend(void* /*handle*/, int mode)
{
    // Without a timer the box still sleeps; only a key wakes it then.
    brcm_pm_set_wake_timer_timeout(1670 + rand() % 360);
    const char* state = nullptr;
    switch (mode) {
    case BRCM_PM_STANDBY:
        state = "standby";
        break;
    case BRCM_PM_SUSPEND:
        state = "mem";
        break;
    case BRCM_PM_HIBERNATE:
        state = "disk";
        break;
    case BRCM_PM_HALT:
        return runHalt();
    default:
        return -1;
    }
    // The kernel holds this write until the box wakes again.
    return writeText(Tolvane::boxPath("/sys/power/state"), state);
}

// Answers -1 until brcm_pm_init has found a timer.
int brcm_pm_set_wake_timer_timeout(int seconds)
{
    if (!gWakeTimer.available)
        return -1;
    if (writeNumber(gWakeTimer.timeout, static_cast<uint32_t>(seconds)) != 0) {
        printf("Failed to write sysfs %s\n", gWakeTimer.timeout.c_str());
        return -1;
    }
    return 0;
}

// With a non-null pointer, *triggered is 0 on every failure, so a caller that ignores the result
// sees "not triggered".
int brcm_pm_get_wake_timer_wakeup_triggered(int* triggered)
{
    if (!triggered)
        return -1;
    *triggered = 0;
    if (!gWakeTimer.available)
        return -1;
    int32_t count = 0;
    if (!readNumber(gWakeTimer.count, count)) {
        printf("Failed to read sysfs %s\n", gWakeTimer.count.c_str());
        return -1;
    }
    if (count > 0)
        *triggered = 1;
    return 0;
}

} // extern "C"
