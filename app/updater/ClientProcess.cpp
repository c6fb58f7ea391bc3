#include "ClientProcess.h"

#include "BoxProcesses.h"

#include "kz/Log.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

KZ_LOG_MODULE()

namespace pavo_boot {

namespace {

// How long a started child may take to show as its program.
constexpr unsigned kShowWaitMs = 1000;

void closeBoth(int fds[2])
{
    for (int i = 0; i < 2; ++i)
        if (fds[i] >= 0)
            ::close(fds[i]);
}

} // namespace

bool ClientProcess::start(const std::vector<std::string>& argv, int* failedStatus)
{
    if (failedStatus)
        *failedStatus = -1;
    if (argv.empty())
        return false;
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    // Closed by the exec: its end of file says the child runs the program;
    // a failed exec writes its errno first.
    int execSeen[2] = {-1, -1};
    // The child waits for its end of file before it execs (tests only).
    int held[2] = {-1, -1};
    std::function<void()> forked;
    pid_t child;
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (mClosed) {
            KZ_LOG(4, "Not starting %s: its supervisor has ended", argv[0].c_str());
            return false;
        }
        forked = mForkedHook;
        if (pipe2(execSeen, O_CLOEXEC) != 0 || (forked && pipe2(held, O_CLOEXEC) != 0)) {
            KZ_LOG(1, "Cannot start %s: %s", argv[0].c_str(), strerror(errno));
            closeBoth(execSeen);
            return false;
        }
        // Under the lock, so that a close cannot fall between the check and
        // the child's id being known. The child only changes its signal mask,
        // reads and writes a pipe and execs, so no lock of ours is needed on
        // its side.
        child = fork();
        if (child < 0) {
            KZ_LOG(1, "Cannot start %s: %s", argv[0].c_str(), strerror(errno));
            closeBoth(execSeen);
            closeBoth(held);
            return false;
        }
        if (child == 0) {
            // The child begins with no signal blocked, whatever threads of
            // the updater had blocked for their own waits.
            sigset_t none;
            sigemptyset(&none);
            pthread_sigmask(SIG_SETMASK, &none, nullptr);
            if (held[0] >= 0) {
                ::close(held[1]);
                char byte;
                while (read(held[0], &byte, 1) < 0 && errno == EINTR) {
                }
            }
            execv(args[0], args.data());
            const int error = errno;
            while (write(execSeen[1], &error, sizeof error) < 0 && errno == EINTR) {
            }
            _exit(127);
        }
        mPid = child;
    }
    mChild = child;
    ::close(execSeen[1]);
    if (held[0] >= 0)
        ::close(held[0]);
    if (forked)
        forked();
    if (held[1] >= 0)
        ::close(held[1]);

    int error = 0;
    ssize_t got;
    while ((got = read(execSeen[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    ::close(execSeen[0]);
    if (got == static_cast<ssize_t>(sizeof error)) {
        KZ_LOG(1, "Cannot start %s: %s", argv[0].c_str(), strerror(error));
        const int status = wait();
        if (failedStatus)
            *failedStatus = status;
        return false;
    }
    // The exec closes the pipe before the kernel gives the child its new
    // name and environment, and an update finds the client by both: the
    // start ends once the child shows as the program. A program that soon
    // runs another one under its own name is not waited for long.
    const std::string name = argv[0].substr(argv[0].rfind('/') + 1);
    for (unsigned waited = 0; !BoxProcesses::runsAs(child, name) && waited < kShowWaitMs; ++waited)
        usleep(1000);
    KZ_LOG(4, "Started %s as process %d", argv[0].c_str(), child);
    return true;
}

int ClientProcess::wait()
{
    const pid_t child = mChild;
    if (child <= 0)
        return -1;
    mChild = -1;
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

void ClientProcess::setForkedHook(std::function<void()> hook)
{
    std::lock_guard<std::mutex> guard(mLock);
    mForkedHook = std::move(hook);
}

} // namespace pavo_boot
