#include "LogWatchHandler.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "kz/BoxPath.h"
#include "kz/Log.h"

extern char** environ;

KZ_LOG_MODULE()

namespace pavo_kdx {

namespace {

const char* const kScriptPaths[] = {
    "/etc/utils/procEntriesStatus.sh",
    "/etc/utils/getNetstat.sh",
    "/etc/utils/fdStatus.sh",
    "/etc/utils/processList.sh",
    "/etc/utils/wifiChipLogGet.sh",
};

} // namespace

LogWatchHandler::LogWatchHandler(ManageableDevice* device, unsigned scriptLimitMs)
    : mDevice(device), mScriptLimitMs(scriptLimitMs), mStopPipe{-1, -1}, mStopped(false)
{
    if (pipe2(mStopPipe, O_CLOEXEC) != 0) {
        mStopPipe[0] = mStopPipe[1] = -1;
        KZ_LOG(1, "log watch: no stop pipe (%s); a stop waits for the scripts' own limit", strerror(errno));
    }
}

LogWatchHandler::~LogWatchHandler()
{
    for (int fd : mStopPipe) {
        if (fd >= 0)
            close(fd);
    }
}

void LogWatchHandler::stop()
{
    if (mStopped.exchange(true))
        return;
    KZ_LOG(5, "log watch stopping: scripts under way are ended, later requests refused");
    // Never read: it stays readable for every wait, present and future.
    const char byte = 1;
    if (mStopPipe[1] >= 0 && write(mStopPipe[1], &byte, 1) != 1)
        KZ_LOG(1, "log watch: cannot signal the stop: %s", strerror(errno));
}

bool LogWatchHandler::updateProcEntries()
{
    return run(kProcEntries);
}

bool LogWatchHandler::updateNetstat()
{
    return run(kNetstat);
}

bool LogWatchHandler::updateFdStatus()
{
    return run(kFdStatus);
}

bool LogWatchHandler::updateProcessList()
{
    return run(kProcessList);
}

bool LogWatchHandler::updateWifiChipLogFile()
{
    return run(kWifiChip);
}

bool LogWatchHandler::run(Script script)
{
    const char* path = kScriptPaths[script];
    std::lock_guard<std::mutex> hold(mRunning[script]);
    // Checked under the script's own lock: a stop that came while another
    // run of it held the lock is seen before this one starts.
    const int result = mStopped ? -ECANCELED : runScript(path);
    if (result < 0) {
        KZ_LOG(1, "Failed to run command [%s].  Sending Return Code[%d]", path, result);
        return false;
    }
    return true;
}

int LogWatchHandler::runScript(const char* path)
{
    const std::string file = Tolvane::boxPath(path);
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // Nothing to read; and the daemon's blocked and caught signals are not
    // the script's. A group of its own, so that a stop reaches its children.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    char* const argv[] = {const_cast<char*>(path), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, file.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        KZ_LOG(6, "cannot start %s: %s", file.c_str(), strerror(spawned));
        return -spawned;
    }

    const Wait outcome = waitForChild(pid);
    // Not reaped yet, so the leader's id still names its group: what is left
    // of the group goes now, whether the script ended (a straggler it left
    // behind) or is being stopped.
    kill(-pid, SIGKILL);
    int status = 0;
    pid_t done;
    do {
        done = waitpid(pid, &status, 0);
    } while (done < 0 && errno == EINTR);
    if (outcome == kTimedOut) {
        KZ_LOG(1, "%s still ran after %u ms, stopped with its children; its file is not served", path,
               mScriptLimitMs);
        return -ETIMEDOUT;
    }
    if (outcome == kStopped) {
        KZ_LOG(2, "%s stopped with its children: the log watch is stopping", path);
        return -ECANCELED;
    }
    if (done != pid)
        return 0;   // reaped elsewhere: it ran, its status is lost
    const int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    KZ_LOG(6, "%s ended with %d", path, exitStatus);
    return exitStatus;
}

LogWatchHandler::Wait LogWatchHandler::waitForChild(pid_t pid)
{
    typedef std::chrono::steady_clock Clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(mScriptLimitMs);
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    Wait outcome = kTimedOut;
    for (;;) {
        const long long left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        struct pollfd items[2] = {{mStopPipe[0], POLLIN, 0}, {pidfd, POLLIN, 0}};
        // Without a pidfd (an old kernel) the child is looked at every 100 ms.
        const long long slice = pidfd >= 0 ? left : std::min(left, 100LL);
        const int ready = poll(items, pidfd >= 0 ? 2 : 1, static_cast<int>(slice));
        if (ready < 0 && errno != EINTR) {
            KZ_LOG(1, "cannot wait for script %d: %s", static_cast<int>(pid), strerror(errno));
            break;
        }
        if (items[0].revents != 0) {
            outcome = kStopped;
            break;
        }
        siginfo_t info;
        info.si_pid = 0;
        if (pidfd >= 0 ? items[1].revents != 0
                       : waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                             info.si_pid == pid) {
            outcome = kEnded;
            break;
        }
    }
    if (pidfd >= 0)
        close(pidfd);
    return outcome;
}

} // namespace pavo_kdx
