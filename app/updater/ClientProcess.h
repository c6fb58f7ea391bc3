#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace pavo_boot {

// The client application as a child of this process. It is started by fork
// and exec, without a shell, so nothing in its command line is read twice;
// it is signalled only by the process id it was given, and only while that
// id is still its own (not yet reaped), so no other process is ever hit.
//
// Once closed it starts no child any more. The check and the fork are one
// step under the lock close() takes, so a close either comes first and no
// child starts, or comes after and the child's id is there to be signalled:
// whoever closes and then signals leaves no child behind.
//
// Threads: start() and wait() on one thread, the starter's; close(),
// signal() and pid() may be called from any thread.
class ClientProcess
{
public:
    ClientProcess() = default;
    ClientProcess(const ClientProcess&) = delete;
    ClientProcess& operator=(const ClientProcess&) = delete;

    // Starts argv[0] with those arguments and returns once the child runs
    // the program (its exec has happened and it shows under the program's
    // name); false when it could not be started or was closed. A child
    // whose exec failed has been reaped, its exit status (127) in
    // `failedStatus` when given; -1 there when no child ran.
    bool start(const std::vector<std::string>& argv, int* failedStatus = nullptr);
    // Waits until the child start() began has ended; its raw wait status,
    // or -1 when none was started.
    int wait();
    // From now on start() starts nothing; a child already running is left
    // as it is.
    void close();
    // Sends the signal to the running child; false when none runs or the
    // kernel refused (errno set).
    bool signal(int signalNumber);
    pid_t pid();
    // True once no child runs, false when the time ran out first.
    bool waitEnded(unsigned ms);

    // For tests: runs on the starter's thread once the child is forked and
    // before it may exec; the child execs only once the hook has returned.
    void setForkedHook(std::function<void()> hook);

private:
    std::mutex mLock;
    std::condition_variable mEnded;
    pid_t mPid = -1;   // -1 while no child of ours runs
    bool mClosed = false;
    pid_t mChild = -1;  // the child start() began, until wait() reaps it; the starter's thread only
    std::function<void()> mForkedHook;
};

} // namespace pavo_boot
