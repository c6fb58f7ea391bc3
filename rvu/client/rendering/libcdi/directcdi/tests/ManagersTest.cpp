/*
 * Drives the CDI manager against simulated device nodes and checks which nodes are opened,
 * configured and closed, in what order, and what is left after a failure. A test may plant a fault
 * in the simulator, then calls the manager and looks at the return value, the log, the manager's
 * getters and the recorded trace. The trace helpers keep only lines about the peripherals' nodes,
 * so the other managers' traffic does not disturb the expected lists. Two life cycles are covered:
 * the full set with open, initialize and shutdown, and the smaller low power set with its own
 * open, initialize and close.
 */
#include "CdiTest.h"

#include "directcdi/CDIManager.h"
#include "directcdi/ContigMem.h"
#include "directcdi/FrontPanel.h"
#include "directcdi/FrontPanelIndicator.h"
#include "directcdi/LowPower.h"
#include "directcdi/Peripherals.h"
#include "directcdi/Power.h"
#include "directcdi/RF4CERemote.h"
#include "directcdi/Remote.h"
#include "directcdi/TempSensor.h"
#include "directcdi/VersionInfo.h"

#include "cdi/cdi_userinput.h"

#include <cerrno>

using cdisim::Op;

namespace {

// The peripherals manager's nodes in their opening order.
const std::vector<std::string> kPeripheralOpens = {
    "open /dev/vaz/contiguousmemory0 O_RDWR = fd",
    "open /dev/vaz/userinputremote0 O_RDWR = fd",
    "open /dev/vaz/versioninformation O_RDONLY = fd",
    "open /dev/vaz/temperaturesensors O_RDWR = fd",
    "open /dev/vaz/userinputfp O_RDWR = fd",
    "open /dev/vaz/fpindicator O_RDWR = fd",
    "open /dev/vaz/rf4ce/zrcinput O_RDWR = fd",
};

// The nodes the peripherals manager owns. The managers opened before it
// (demux, decoders, presentation, outputs) have tests of their own.
const std::vector<std::string> kPeripheralNodes = {
    "contiguousmemory0", "userinputremote0", "versioninformation", "temperaturesensors",
    "userinputfp",       "fpindicator",      "rf4ce/zrcinput",     "rf4ce/control",
};

// Looks for the full path with a blank on each side, so a node whose name is only the beginning of
// a longer one does not match. A trace line such as "close /dev/vaz/userinputfp = 0" has both
// blanks already; a caller holding a bare name has to add them.
bool isPeripheralLine(const std::string& line)
{
    for (const std::string& node : kPeripheralNodes) {
        const std::string path = " /dev/vaz/" + node + " ";
        if (line.find(path) != std::string::npos)
            return true;
    }
    return false;
}

} // namespace

class CdiManagersTest : public CdiTest
{
protected:
    // The trace of one operation on the peripherals' nodes, in order.
    static std::vector<std::string> peripheralTrace(const std::string& op)
    {
        std::vector<std::string> lines;
        for (const std::string& line : traced(op))
            if (isPeripheralLine(line))
                lines.push_back(line);
        return lines;
    }

    int openNodes(bool peripheralsOnly = true)
    {
        int count = 0;
        for (const std::string& node : sim().nodes()) {
            // The name is tried as it stands and behind /dev/vaz/, with the blanks
            // isPeripheralLine needs around a path.
            const bool peripheral = isPeripheralLine(" " + node + " ") ||
                                    isPeripheralLine(" /dev/vaz/" + node + " ");
            if (peripheral || !peripheralsOnly)
                count += sim().openCount(node);
        }
        return count;
    }
};

TEST_F(CdiManagersTest, ClientSetOpensInitialisesAndClosesInOrder)
{
    {
        DirectCDI::CDIManager cdi;
        ASSERT_TRUE(cdi.open());
        // Compared before initialize, which opens rf4ce/control as an eighth node that is not in
        // this list.
        EXPECT_EQ(kPeripheralOpens, peripheralTrace("open"));
        ASSERT_TRUE(cdi.initialize());
        DirectCDI::Peripherals* peripherals = cdi.getPeripherals();
        ASSERT_NE(nullptr, peripherals);
        EXPECT_EQ(peripherals->getRF4CERemote(), peripherals->getRF4CEKeyInput());
        EXPECT_EQ(32u, peripherals->getFrontPanelIndicator()->getIndicatorCount());
        EXPECT_EQ(8, openNodes());   // the RF4CE remote's configure opened its control
        cdi.shutdown();
        // Clearing after shutdown but inside the scope leaves only the destructor's closes in the
        // trace. A node closed earlier, by shutdown, would be missing from the comparison below.
        sim().clearTrace();
    }
    // The destructor's order: temperature, front panel, remote, contiguous
    // memory, indicator, version, RF4CE (its control first).
    const std::vector<std::string> closes = {
        "close /dev/vaz/temperaturesensors = 0", "close /dev/vaz/userinputfp = 0",
        "close /dev/vaz/userinputremote0 = 0",   "close /dev/vaz/contiguousmemory0 = 0",
        "close /dev/vaz/fpindicator = 0",        "close /dev/vaz/versioninformation = 0",
        "close /dev/vaz/rf4ce/control = 0",      "close /dev/vaz/rf4ce/zrcinput = 0",
    };
    EXPECT_EQ(closes, peripheralTrace("close"));
    EXPECT_EQ(0, openNodes(false));
}

// Each row fails one open in the sequence. The opened field is the number of peripheral nodes
// already open at that point, and so the number of closes expected.
TEST_F(CdiManagersTest, FailedOpenClosesWhatWasOpenedAndKeepsOnlyTheLowPowerSet)
{
    struct Case { const char* node; const char* text; size_t opened; };
    const Case cases[] = {
        {"contiguousmemory0", "Couldn't open contigmem!", 0},
        {"userinputremote0", "Couldn't open remote!", 1},
        {"versioninformation", "Couldn't open version info!", 2},
        {"temperaturesensors", "Couldn't open temp sensor!", 3},
        {"userinputfp", "Couldn't open front panel!", 4},
        {"fpindicator", "Couldn't open front panel indicator!", 5},
        {"rf4ce/zrcinput", "Couldn't open rf4ce remote!", 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.node);
        sim().reset();
        sim().failRequest(c.node, Op::Open, 0, ENXIO);
        DirectCDI::CDIManager cdi;
        EXPECT_FALSE(cdi.open());
        EXPECT_TRUE(logged(1, c.text));
        EXPECT_TRUE(logged(1, "Couldn't open CDI Manager sequence"));
        EXPECT_EQ(nullptr, cdi.getPeripherals());
        EXPECT_EQ(nullptr, cdi.getBackend());
        EXPECT_EQ(nullptr, cdi.getPresentation());
        EXPECT_EQ(nullptr, cdi.getDecode());
        EXPECT_EQ(nullptr, cdi.getDemux());
        EXPECT_NE(nullptr, cdi.getLowPower());
        // The failed attempt is traced as well, hence the extra one: for temperaturesensors, three
        // opens succeed and the fourth fails, giving four open lines and three close lines.
        EXPECT_EQ(c.opened + 1, peripheralTrace("open").size());
        EXPECT_EQ(c.opened, peripheralTrace("close").size());
        EXPECT_EQ(0, openNodes(false));   // the earlier managers' nodes are closed too
        // With the managers gone, initialize has to report failure instead of reaching through
        // null pointers.
        EXPECT_FALSE(cdi.initialize());
        EXPECT_TRUE(logged(1, "Couldn't initialize CDI Manager seqence"));
    }
}

TEST_F(CdiManagersTest, FailedRequestStopsInitialisation)
{
    DirectCDI::CDIManager cdi;
    ASSERT_TRUE(cdi.open());
    // The fault is planted after open and is used up by one failure, which is why the second
    // initialize below succeeds without clearing it.
    sim().failRequest("userinputfp", Op::Ioctl, USER_INPUT_CONFIGURE, EIO);
    EXPECT_FALSE(cdi.initialize());
    EXPECT_TRUE(logged(3, "ioctl failed"));
    EXPECT_TRUE(logged(1, "Couldn't initialize front panel!"));
    EXPECT_TRUE(logged(1, "Couldn't initialize CDI Manager seqence"));
    // Nothing is destroyed: a second try goes through.
    ASSERT_NE(nullptr, cdi.getPeripherals());
    EXPECT_TRUE(cdi.initialize());
    cdi.shutdown();
}

TEST_F(CdiManagersTest, LowPowerSetOpensInOrderAndClosesAsTheUpdaterNeeds)
{
    DirectCDI::CDIManager cdi;
    ASSERT_TRUE(cdi.openLowPower());
    // Uses the unfiltered trace because the power node is not in kPeripheralNodes and
    // peripheralTrace would drop its line.
    EXPECT_EQ((std::vector<std::string>{
                  "open /dev/vaz/userinputremote0 O_RDWR = fd",
                  "open /dev/vaz/rf4ce/zrcinput O_RDWR = fd",
                  "open /dev/vaz/userinputfp O_RDWR = fd",
                  "open /dev/vaz/power O_RDWR = fd",
                  "open /dev/vaz/fpindicator O_RDWR = fd",
              }),
              traced("open"));
    ASSERT_TRUE(cdi.initializeLowPower());

    // The RF4CE remote fails to close: the IR remote is closed, the rest stay open.
    sim().failRequest("rf4ce/zrcinput", Op::Close, 0, EIO);
    // Devices close in sequence and the first failure ends it. Remote 0 is the IR remote and
    // Remote 1 the RF4CE one, so only the former is closed here.
    EXPECT_FALSE(cdi.closeLowPower());
    EXPECT_TRUE(logged(1, "Couldn't close Remote 1"));
    EXPECT_TRUE(logged(1, "Couldn't close Low Power devices"));
    DirectCDI::LowPower* set = cdi.getLowPower();
    ASSERT_NE(nullptr, set);
    EXPECT_FALSE(set->getRemote()->isOpen());
    EXPECT_TRUE(set->getFrontPanel()->isOpen());
    EXPECT_TRUE(set->getPower()->isOpen());
    EXPECT_TRUE(set->getFrontPanelIndicator()->isOpen());

    // The retry has to cope with a set that is partly closed: the IR remote is shut already and
    // must not make the call fail.
    EXPECT_TRUE(cdi.closeLowPower());
    EXPECT_NE(nullptr, cdi.getLowPower());   // kept until the manager goes
    EXPECT_EQ(0, openNodes());
}

// An open that fails removes the whole set, while a close that fails on Remote 0 keeps the set
// object but destroys the devices in it. Callers must therefore check both the set and its getters
// for null.
TEST_F(CdiManagersTest, LowPowerFailuresDestroyTheSet)
{
    {
        // Power is fourth in the opening order, so three nodes are already open and have to be
        // closed again.
        sim().failRequest("power", Op::Open, 0, ENODEV);
        DirectCDI::CDIManager cdi;
        EXPECT_FALSE(cdi.openLowPower());
        EXPECT_TRUE(logged(1, "Couldn't open Low Power"));
        EXPECT_TRUE(logged(1, "Couldn't open low power devices"));
        EXPECT_EQ(nullptr, cdi.getLowPower());
        EXPECT_EQ(0, openNodes());
        EXPECT_FALSE(cdi.initializeLowPower());
        EXPECT_FALSE(cdi.closeLowPower());
    }
    {
        sim().reset();
        DirectCDI::CDIManager cdi;
        ASSERT_TRUE(cdi.openLowPower());
        // Failing the first close takes another path than failing the second, after which the
        // previous test still finds the remaining devices open.
        sim().failRequest("userinputremote0", Op::Close, 0, EIO);
        EXPECT_FALSE(cdi.closeLowPower());
        EXPECT_TRUE(logged(1, "Couldn't close Remote 0"));
        // Destroyed: each device's destructor closed it, the remote too.
        ASSERT_NE(nullptr, cdi.getLowPower());
        EXPECT_EQ(nullptr, cdi.getLowPower()->getPower());
        EXPECT_EQ(nullptr, cdi.getLowPower()->getRemote());
        EXPECT_EQ(0, openNodes());
    }
}
