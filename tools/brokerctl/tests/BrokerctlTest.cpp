// brokerctl as a user runs it from a shell, in a network namespace of the
// test's own (the broker's ports are fixed): first with no broker anywhere,
// then beside a real one.

#include "BrokerHarness.h"

#include "pavotest/CommandOutput.h"
#include "pavotest/Prerequisite.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace {

TEST(Brokerctl, CommandLineWithoutAndWithABroker)
{
    std::string why;
    if (!broker_harness::enterOwnNetwork(why))
        PAVO_MISSING_PREREQUISITE("no network namespace: " + why);
    broker_harness::TempRoot root;
    // The usage and a command line it does not take need no broker; with
    // none listening every command fails soon, in one line naming where it
    // asked, and a read fails rather than printing an empty value. The
    // time-out is far below the wait of a process of the box, which waits
    // for its broker to come up.
    const std::string noBroker = "brokerctl: no broker answers at tcp://localhost:5555\n";
    struct Case { const char* arguments; bool broker; int code; std::string says; };
    const Case cases[] = {
        {"help", false, 0, "  print KEY...  "},
        {"--help", false, 0, "  responder  "},
        {"", false, 2, "usage: brokerctl"},
        {"frobnicate", false, 2, "usage: brokerctl"},
        {"print", false, 2, "usage: brokerctl"},
        {"set Probe", false, 2, "usage: brokerctl"},
        {"set Probe 7 Other", false, 2, "usage: brokerctl"},
        {"--connect-wait", false, 2, "usage: brokerctl"},
        {"--connect-wait 0 print Probe", false, 2, "usage: brokerctl"},
        {"--connect-wait 1s print Probe", false, 2, "usage: brokerctl"},
        {"--connect-wait 2", false, 2, "usage: brokerctl"},
        {"print Probe", false, 1, noBroker},
        {"set Probe 7", false, 1, noBroker},
        {"watch Probe", false, 1, noBroker},
        {"set Probe 7", true, 0, ""},
        {"print Probe", true, 0, "Probe=7\n"},
        {"set Probe 8 Other 9 Probe 10", true, 0, ""},   // in this order
        {"print Probe Other", true, 0, "Probe=10\nOther=9\n"},
        {"--connect-wait 30 print Probe", true, 0, "Probe=10\n"},
    };
    std::unique_ptr<broker_harness::Broker> broker;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.arguments) + (c.broker ? " (broker)" : ""));
        if (c.broker && !broker) {
            broker.reset(new broker_harness::Broker(root.path()));
            ASSERT_TRUE(broker->start());
        }
        int code = -1;
        const std::string out = pavo_test::commandOutput(
            "PAVO_BOX_ROOT=" + root.path() + " timeout 20 " + BROKERCTL_PATH + " " + c.arguments + " 2>&1", code);
        EXPECT_EQ(c.code, code) << out;
        if (c.says == noBroker) {
            EXPECT_EQ(noBroker, out);
        } else {
            EXPECT_NE(std::string::npos, out.find(c.says)) << out;
        }
        if (!c.broker) {
            EXPECT_EQ(std::string::npos, out.find("Probe=")) << out;
        }
    }
    if (broker)
        broker->stop();
}

// A peer of a test asks for a longer connect wait: on a loaded machine the
// broker may take longer than a user's second to take the connection, and
// the peer then still says "ready" once it does.
TEST(Brokerctl, APeerGivenALongerConnectWaitWaitsForABrokerThatComesLate)
{
    std::string why;
    if (!broker_harness::enterOwnNetwork(why))
        PAVO_MISSING_PREREQUISITE("no network namespace: " + why);
    broker_harness::TempRoot root;
    broker_harness::Child watch;
    ASSERT_TRUE(watch.start({BROKERCTL_PATH, "--connect-wait", "60", "watch", "Probe"}, root.path(),
                            root.path() + "/watch.err", true));
    // A user's command started after it has given up before the broker
    // comes: the peer has waited longer than a user does by then.
    int code = -1;
    const std::string out = pavo_test::commandOutput(
        "PAVO_BOX_ROOT=" + root.path() + " timeout 20 " + BROKERCTL_PATH + " print Probe 2>&1", code);
    EXPECT_EQ(1, code) << out;
    EXPECT_EQ("brokerctl: no broker answers at tcp://localhost:5555\n", out);

    broker_harness::Broker broker(root.path());
    ASSERT_TRUE(broker.start());
    ASSERT_TRUE(watch.waitForLine("ready", broker_harness::kWaitMs)) << watch.log();
    pavo_test::commandOutput("PAVO_BOX_ROOT=" + root.path() + " timeout 20 " + BROKERCTL_PATH + " set Probe 7", code);
    EXPECT_EQ(0, code);
    EXPECT_TRUE(watch.waitForLine("status Probe=7", broker_harness::kWaitMs)) << watch.log();
    watch.kill(SIGTERM);
    broker.stop();
}

// A user's command, with its own short connect wait, against a broker that
// takes the connection at once but greets only after that wait has passed,
// as a broker on a loaded machine may: the command still gets its answer.
TEST(Brokerctl, ABrokerSlowToGreetStillAnswersACommandOfTheShortConnectWait)
{
    std::string why;
    if (!broker_harness::enterOwnNetwork(why))
        PAVO_MISSING_PREREQUISITE("no network namespace: " + why);
    broker_harness::TempRoot root;
    broker_harness::Broker broker(root.path());
    // Held from when the command's connection came, a little more than the
    // command's connect wait of a second: its request began after that.
    broker_harness::HeldRequestPort port([&broker] { return broker.start(); },
                                         [] { std::this_thread::sleep_for(std::chrono::milliseconds(1500)); });
    ASSERT_TRUE(port.listening());
    int code = -1;
    std::string out = pavo_test::commandOutput(
        "PAVO_BOX_ROOT=" + root.path() + " timeout 60 " + BROKERCTL_PATH + " set Probe 7 2>&1", code);
    EXPECT_EQ(0, code) << out;
    EXPECT_TRUE(port.carried());
    // What it set reached the broker.
    out = pavo_test::commandOutput(
        "PAVO_BOX_ROOT=" + root.path() + " timeout 60 " + BROKERCTL_PATH + " print Probe 2>&1", code);
    EXPECT_EQ(0, code) << out;
    EXPECT_EQ("Probe=7\n", out);
    broker.stop();
}

} // namespace
