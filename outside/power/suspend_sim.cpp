// The kernel's power side of a simulated box: lays out the power, USB, SATA,
// CPU and wake-timer files under the box root, with "/sys/power/state" as a
// FIFO, and "/sbin/halt" as a script that records its run. A write to the
// state file is held, as the kernel holds it, until the box wakes: when the
// armed wake timer runs out (on a clock sped up by the divisor), after which
// "wakeup_count" reads 1, or when a key wakes it (SIGUSR1), after which it
// reads 0. Each sleep is recorded in "<root>/suspend.log".
//
//   suspend_sim --root DIR [--divisor N]      (the root defaults to PAVO_BOX_ROOT)

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

const char* const kTimer = "/sys/bus/platform/drivers/brcm-waketimer/brcmstb-waketimer.0/";

std::string gRoot;

void put(const std::string& path, const std::string& text)
{
    fs::create_directories(fs::path(gRoot + path).parent_path());
    std::ofstream(gRoot + path) << text;
}

std::string get(const std::string& path)
{
    std::ifstream in(gRoot + path);
    std::string line;
    std::getline(in, line);
    return line;
}

void journal(const std::string& line)
{
    std::ofstream(gRoot + "/suspend.log", std::ios::app) << line << "\n";
}

void layOut()
{
    put(std::string(kTimer) + "power/wakeup", "enabled\n");
    put(std::string(kTimer) + "power/wakeup_count", "0\n");
    put(std::string(kTimer) + "timeout", "0\n");
    put("/sys/devices/platform/ehci.0/usb1/power/runtime_status", "suspended\n");
    put("/sys/devices/platform/ehci.0/usb1/power/control", "auto\n");
    put("/sys/devices/system/cpu/cpu1/online", "1\n");
    put("/sys/devices/system/cpu/cpu2/online", "1\n");
    put("/sys/devices/system/cpu/cpu3/online", "1\n");
    for (const char* name : {"sata_power", "memc1_power", "cpu_div", "cpu_pll", "ddr_timeout", "standby_flags"})
        put(std::string("/sys/devices/platform/brcmstb/") + name, "0\n");
    put("/sys/devices/platform/brcmstb/cpu_khz", "1305000\n");
    put("/sys/bus/platform/drivers/ahci/bind", "");
    put("/sys/bus/platform/drivers/ahci/unbind", "");
    put("/sbin/halt", "#!/bin/sh\necho halted >> \"$(dirname \"$0\")/../halt.log\"\n");
    fs::permissions(gRoot + "/sbin/halt", fs::perms::owner_all);
    const std::string state = gRoot + "/sys/power/state";
    fs::create_directories(fs::path(state).parent_path());
    unlink(state.c_str());
    if (mkfifo(state.c_str(), 0600) != 0) {
        fprintf(stderr, "suspend_sim: cannot make %s: %s\n", state.c_str(), strerror(errno));
        exit(1);
    }
}

// Keeps the pipe full, so that a writer's few bytes wait for room: that is
// how the sleep holds the writer.
size_t fill(int fd)
{
    static const char filler[4096] = {};
    size_t total = 0;
    for (;;) {
        const ssize_t n = write(fd, filler, sizeof filler);
        if (n > 0) {
            total += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // The last bytes that do not fill a whole block.
        const ssize_t one = write(fd, filler, 1);
        if (one == 1) {
            ++total;
            continue;
        }
        return total;
    }
}

// Reads `count` bytes, waiting at most `ms` for each.
bool drain(int fd, size_t count, std::string* into, int ms)
{
    char buffer[4096];
    while (count > 0) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0)
            return false;
        const ssize_t n = read(fd, buffer, count < sizeof buffer ? count : sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return false;
        if (into)
            into->append(buffer, static_cast<size_t>(n));
        count -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    long divisor = 1;
    if (const char* env = getenv("PAVO_BOX_ROOT"))
        gRoot = env;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--root"))
            gRoot = argv[i + 1];
        else if (!strcmp(argv[i], "--divisor"))
            divisor = strtol(argv[i + 1], nullptr, 10);
    }
    if (gRoot.empty() || gRoot == "/" || divisor < 1) {
        fprintf(stderr, "usage: suspend_sim --root DIR [--divisor N]\n");
        return 2;
    }
    layOut();
    const std::string state = gRoot + "/sys/power/state";
    const int pipe = open(state.c_str(), O_RDWR | O_NONBLOCK);
    const int watch = inotify_init1(IN_NONBLOCK);
    if (pipe < 0 || watch < 0 || inotify_add_watch(watch, state.c_str(), IN_OPEN) < 0) {
        fprintf(stderr, "suspend_sim: %s\n", strerror(errno));
        return 1;
    }
    const size_t filler = fill(pipe);

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGUSR1);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    const int signal = signalfd(-1, &signals, SFD_NONBLOCK);
    printf("ready\n");
    fflush(stdout);

    for (;;) {
        pollfd waits[2] = {{watch, POLLIN, 0}, {signal, POLLIN, 0}};
        if (poll(waits, 2, -1) < 0 && errno != EINTR)
            return 1;
        if (waits[1].revents) {
            signalfd_siginfo info;
            if (read(signal, &info, sizeof info) == sizeof info && info.ssi_signo != SIGUSR1)
                return 0;
            continue;   // a key while awake wakes nothing
        }
        char events[4096];
        if (read(watch, events, sizeof events) <= 0)
            continue;

        // A writer has opened the state file: the box sleeps.
        const long seconds = strtol(get(std::string(kTimer) + "timeout").c_str(), nullptr, 10);
        const long long timerMs = seconds > 0 ? seconds * 1000LL / divisor : -1;
        pollfd key{signal, POLLIN, 0};
        bool byKey = false;
        for (;;) {
            const int ready = poll(&key, 1, timerMs < 0 ? -1 : static_cast<int>(timerMs));
            if (ready == 0)
                break;
            signalfd_siginfo info;
            if (ready > 0 && read(signal, &info, sizeof info) == sizeof info) {
                if (info.ssi_signo != SIGUSR1)
                    return 0;
                byKey = true;
                break;
            }
        }
        put(std::string(kTimer) + "power/wakeup_count", byKey ? "0\n" : "1\n");
        std::string word;
        drain(pipe, filler, nullptr, 5000);
        pollfd more{pipe, POLLIN, 0};
        if (poll(&more, 1, 5000) > 0) {
            char buffer[64];
            const ssize_t n = read(pipe, buffer, sizeof buffer);
            if (n > 0)
                word.assign(buffer, static_cast<size_t>(n));
        }
        journal(word + (byKey ? " key" : " timer"));
        // Whatever the writer wrote beyond is gone; the pipe is full again for the next one.
        char rest[4096];
        while (read(pipe, rest, sizeof rest) > 0) {
        }
        fill(pipe);
    }
}
