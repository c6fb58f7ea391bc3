#pragma once

// A process that a test starts must not outlive the test. A test ended by a
// time-out gets SIGKILL and runs no destructor and no TearDown: a broker or
// a server it started would run on, holding its ports and its folder, into
// the next run on the machine.

#include <csignal>
#include <sys/prctl.h>
#include <sys/types.h>
#include <unistd.h>

namespace pavo_test {

// fork(), with the child killed as soon as the thread that forked it ends,
// however that thread ends. The thread, not the process: a child meant to
// outlive the thread that starts it must be started from the test's own
// thread, or from one that lives as long as the child.
inline pid_t forkEndingWithTest()
{
    const pid_t test = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The test may have ended between the fork and the prctl: the signal
        // was due then and will never come.
        if (getppid() != test)
            raise(SIGKILL);
    }
    return pid;
}

} // namespace pavo_test
