// brokerctl as a user runs it from a shell, in a network namespace of the
// test's own (the broker's ports are fixed): first with no broker anywhere,
// then beside a real one.

#include "BrokerHarness.h"

#include "pavotest/CommandOutput.h"
#include "pavotest/Prerequisite.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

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
        {"print Probe", false, 1, noBroker},
        {"set Probe 7", false, 1, noBroker},
        {"watch Probe", false, 1, noBroker},
        {"set Probe 7", true, 0, ""},
        {"print Probe", true, 0, "Probe=7\n"},
        {"set Probe 8 Other 9 Probe 10", true, 0, ""},   // in this order
        {"print Probe Other", true, 0, "Probe=10\nOther=9\n"},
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

} // namespace
