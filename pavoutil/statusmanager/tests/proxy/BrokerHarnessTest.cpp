// The harness's own promise to the machine it runs on: what a test starts
// ends with the test, however the test ends.

#include "BrokerHarness.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

using namespace broker_harness;

// A test process cut by a time-out's SIGKILL runs no destructor: the broker
// it started must not run on, holding its ports and its folder.
TEST(BrokerHarnessChild, EndsWhenTheTestProcessIsKilled)
{
    TempRoot root;
    int said[2];
    ASSERT_EQ(0, pipe2(said, O_CLOEXEC));
    // The test process: starts a broker, says its pid, and waits to be killed.
    const pid_t test = fork();
    ASSERT_GE(test, 0);
    if (test == 0) {
        std::string why;
        Broker broker(root.path());
        if (!enterOwnNetwork(why) || !broker.start())
            _exit(1);
        const pid_t brokerd = broker.pid();
        if (write(said[1], &brokerd, sizeof brokerd) != sizeof brokerd)
            _exit(2);
        pause();
        _exit(3);
    }
    close(said[1]);
    pid_t brokerd = -1;
    const bool told = read(said[0], &brokerd, sizeof brokerd) == sizeof brokerd;
    close(said[0]);
    // Held before the kill: the broker cannot be reaped while its parent
    // waits, so the pid is still the broker's.
    const int broker = told ? static_cast<int>(syscall(SYS_pidfd_open, brokerd, 0)) : -1;
    kill(test, SIGKILL);
    int status = 0;
    ASSERT_EQ(test, waitpid(test, &status, 0));
    ASSERT_TRUE(told) << "the test process ended with status " << status;
    ASSERT_GE(broker, 0) << "brokerd " << brokerd << " is gone before its test was killed";

    struct pollfd ended = {broker, POLLIN, 0};
    EXPECT_EQ(1, poll(&ended, 1, kWaitMs)) << "brokerd " << brokerd << " runs on after its test was killed";
    syscall(SYS_pidfd_send_signal, broker, SIGKILL, nullptr, 0);   // whatever the outcome, it goes now
    close(broker);
}

} // namespace
