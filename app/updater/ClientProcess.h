#pragma once

#include <sys/types.h>

#include <condition_variable>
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
// Threads: run() blocks the caller for the child's whole life; close(),
// signal() and pid() may be called from any thread.
class ClientProcess
{
public:
    ClientProcess() = default;
    ClientProcess(const ClientProcess&) = delete;
    ClientProcess& operator=(const ClientProcess&) = delete;

    // Starts argv[0] with those arguments and waits until it has ended;
    // the raw wait status, or -1 when it could not be started or was closed.
    int run(const std::vector<std::string>& argv);
    // From now on run() starts nothing; a child already running is left as
    // it is.
    void close();
    // Sends the signal to the running child; false when none runs or the
    // kernel refused (errno set).
    bool signal(int signalNumber);
    pid_t pid();
    // True once no child runs, false when the time ran out first.
    bool waitEnded(unsigned ms);

private:
    std::mutex mLock;
    std::condition_variable mEnded;
    pid_t mPid = -1;   // -1 while no child of ours runs
    bool mClosed = false;
};

} // namespace pavo_boot
