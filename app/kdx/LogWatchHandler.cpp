#include "LogWatchHandler.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

// Waits for the child to end, at most `limitMs`; true with its status,
// false when it still runs.
bool waitForChild(pid_t pid, unsigned limitMs, int& status)
{
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        struct pollfd ended = {pidfd, POLLIN, 0};
        int ready;
        do {
            ready = poll(&ended, 1, static_cast<int>(limitMs));
        } while (ready < 0 && errno == EINTR);
        close(pidfd);
        if (ready == 0)
            return false;
    }
    // Without a pidfd (an old kernel) the wait has no bound.
    pid_t done;
    do {
        done = waitpid(pid, &status, 0);
    } while (done < 0 && errno == EINTR);
    if (done != pid)
        status = 0;   // reaped elsewhere: it ran, its status is lost
    return true;
}

} // namespace

LogWatchHandler::LogWatchHandler(ManageableDevice* device, unsigned scriptLimitMs)
    : mDevice(device), mScriptLimitMs(scriptLimitMs)
{
}

LogWatchHandler::~LogWatchHandler() = default;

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
    const int result = runScript(path);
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

    int status = 0;
    if (!waitForChild(pid, mScriptLimitMs, status)) {
        KZ_LOG(1, "%s still ran after %u ms, stopped with its children; its file is not served", path,
               mScriptLimitMs);
        kill(-pid, SIGKILL);
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return -ETIMEDOUT;
    }
    const int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    KZ_LOG(6, "%s ended with %d", path, exitStatus);
    return exitStatus;
}

} // namespace pavo_kdx
