#include "ClientProcess.h"

#include "kz/Log.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

KZ_LOG_MODULE()

namespace pavo_boot {

int ClientProcess::run(const std::vector<std::string>& argv)
{
    if (argv.empty())
        return -1;
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    pid_t child;
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (mClosed) {
            KZ_LOG(4, "Not starting %s: its supervisor has ended", argv[0].c_str());
            return -1;
        }
        // Under the lock, so that a close cannot fall between the check and
        // the child's id being known. The child only changes its signal mask
        // and execs, so no lock of ours is needed on its side.
        child = fork();
        if (child < 0) {
            KZ_LOG(1, "Cannot start %s: %s", argv[0].c_str(), strerror(errno));
            return -1;
        }
        if (child == 0) {
            // The child begins with no signal blocked, whatever threads of
            // the updater had blocked for their own waits.
            sigset_t none;
            sigemptyset(&none);
            pthread_sigmask(SIG_SETMASK, &none, nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        mPid = child;
    }
    KZ_LOG(4, "Started %s as process %d", argv[0].c_str(), child);

    // Seen to end first and reaped only once the id is no longer handed
    // out, so that a signal never reaches a process that took the id over.
    siginfo_t info;
    while (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    int status = -1;
    {
        std::lock_guard<std::mutex> guard(mLock);
        mPid = -1;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        mEnded.notify_all();
    }
    KZ_LOG(4, "Process %d ended with status 0x%x", child, status);
    return status;
}

void ClientProcess::close()
{
    std::lock_guard<std::mutex> guard(mLock);
    mClosed = true;
}

bool ClientProcess::signal(int signalNumber)
{
    std::lock_guard<std::mutex> guard(mLock);
    if (mPid <= 0) {
        errno = ESRCH;
        return false;
    }
    return ::kill(mPid, signalNumber) == 0;
}

pid_t ClientProcess::pid()
{
    std::lock_guard<std::mutex> guard(mLock);
    return mPid;
}

bool ClientProcess::waitEnded(unsigned ms)
{
    std::unique_lock<std::mutex> lock(mLock);
    return mEnded.wait_for(lock, std::chrono::milliseconds(ms), [this] { return mPid <= 0; });
}

} // namespace pavo_boot
