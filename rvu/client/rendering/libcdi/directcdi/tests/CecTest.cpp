/*
 * Checks how the HDMI output behaves on a simulated CEC bus: claiming a logical address,
 * announcing itself, polling the TV's power and answering messages. Frames are compared as text,
 * "initiator->destination" followed by hex bytes, with "nack" when nobody acknowledged. Incoming
 * messages are handled on another thread, so tests wait for a log line before they compare frames.
 * Poll timers move only through advance().
 */
#include "HdmiTestSupport.h"

using namespace DirectCDI;

class CecTest : public HdmiTest
{
protected:
    // Starts the output with CEC on and plugs the UHD TV (physical address
    // 2.0.0.0), then waits until the claim has been announced and the TV's
    // answer read.
    void plugWithCec(const char* fixtureName = "uhd_hdr_tv.bin")
    {
        if (!mHdmi) {
            startOutput();
            mHdmi->setCEC(true);
        }
        // Taken before plugging, since the TV's answer may already be logged by the time the wait
        // begins.
        const int versions = count(6, "Received GetCECVersion CEC Message") + count(6, "Received CECVersion [5] CEC Message");
        plug(fixture(fixtureName));
        if (mHdmi->getLogicalAddress() != kLogicalAddressUnregistered) {
            // A failed ASSERT leaves only this helper; the calling test carries on.
            ASSERT_TRUE(waitForCount(6, "Received CECVersion [5] CEC Message", versions + 1));
        }
    }

    std::vector<std::string> frames() { return mNode->frameLines(); }

    // Frames after the first `skip`.
    std::vector<std::string> framesAfter(size_t skip)
    {
        // One copy supplies both iterators, as two frames() calls would return unrelated vectors.
        // The min turns a skip beyond the end into an empty result.
        std::vector<std::string> all = frames();
        return std::vector<std::string>(all.begin() + std::min(skip, all.size()), all.end());
    }
};

TEST_F(CecTest, ClaimsTheFirstFreeTunerAddressAndAnnouncesItself)
{
    mNode->occupy(3);
    mNode->occupy(6);
    plugWithCec();
    EXPECT_EQ(kLogicalAddressTuner3, mHdmi->getLogicalAddress());
    EXPECT_EQ(7, mNode->logicalAddress());
    EXPECT_EQ((std::vector<std::string>{"3->3 poll", "6->6 poll", "7->7 poll nack", "7->15 84 20 00 03", "7->0 9f",
                                        "0->7 9e 05"}),
              frames());
    EXPECT_TRUE(logged(6, "While polling for a Logical Address [3] responded"));
    EXPECT_TRUE(logged(6, "Address [7] timed out"));
    EXPECT_TRUE(logged(5, "Setting logical addresses to [7]"));
    EXPECT_EQ(0x2000, mHdmi->getPhysicalAddress());

    // The address stays across the unplug and is tried first next time.
    unplug();
    mNode->clearFrames();
    // With 3 and 6 free again, a fresh search would settle on 3. Getting 7 shows that the
    // remembered address was tried first.
    mNode->release(3);
    mNode->release(6);
    plug(fixture("uhd_hdr_tv.bin"));
    ASSERT_TRUE(waitForCount(6, "Received CECVersion [5] CEC Message", 2));
    EXPECT_TRUE(logged(6, "Trying to set the last used logical address [7]"));
    EXPECT_EQ((std::vector<std::string>{"7->7 poll nack", "7->15 84 20 00 03", "7->0 9f", "0->7 9e 05"}), frames());
}

TEST_F(CecTest, EveryTunerAddressTakenLeavesTheBoxUnregistered)
{
    // These are all the addresses a tuner may claim, so every poll is acknowledged.
    for (uint8_t address : {3, 6, 7, 10})
        mNode->occupy(address);
    startOutput();
    mHdmi->setCEC(true);
    plug(fixture("uhd_hdr_tv.bin"));
    ASSERT_TRUE(waitForLog(5, "Setting logical addresses to [15]"));
    EXPECT_EQ(kLogicalAddressUnregistered, mHdmi->getLogicalAddress());
    // The transmitter stops answering the last address it tried.
    EXPECT_EQ(15, mNode->logicalAddress());
    const std::vector<std::string> all = frames();
    // Guards the indexing below: four failed polls fill entries 0 to 3, and the announcements from
    // address 15 follow.
    ASSERT_GE(all.size(), 6u);
    EXPECT_EQ("15->15 84 20 00 03", all[4]);
    EXPECT_EQ("15->0 9f", all[5]);
}

TEST_F(CecTest, EnablingWithAKnownSinkClaimsAtOnce)
{
    startOutput();
    plug(fixture("uhd_hdr_tv.bin"));
    EXPECT_TRUE(frames().empty());
    mHdmi->setCEC(true);
    // Read without waiting, so the claim has to be complete when setCEC returns.
    EXPECT_EQ(kLogicalAddressTuner1, mHdmi->getLogicalAddress());
    mHdmi->setCEC(true);   // no change: no second claim
    EXPECT_EQ(1, count(5, "Setting logical addresses to [3]"));
}

TEST_F(CecTest, OneTouchPlayAndStandby)
{
    plugWithCec();
    mNode->setTvPower(cdisim::CecBus::Standby);
    const size_t before = frames().size();
    mHdmi->cecOneTouchPlay();
    // Opcode 04 is Image View On, which wakes the TV, and 82 is Active Source carrying 2.0.0.0.
    EXPECT_EQ((std::vector<std::string>{"3->0 04", "3->15 82 20 00"}), framesAfter(before));
    EXPECT_EQ(cdisim::CecBus::On, mNode->tvPower());
    EXPECT_TRUE(mHdmi->isActiveSource());
    EXPECT_TRUE(logged(6, "Active Source has physical address [2.0.0.0]"));

    mHdmi->cecOneTouchStandby();
    EXPECT_EQ("3->0 36", frames().back());
    EXPECT_EQ(cdisim::CecBus::Standby, mNode->tvPower());

    // Active Source still goes out when the TV misses Image View On.
    mNode->unplug();
    // The unplug is noticed on another thread. Waiting for the second note, after the one from
    // plugging, keeps its effects from mixing with the frames checked next.
    ASSERT_TRUE(mWaiter.waitFor(2));
    mNode->clearFrames();
    mHdmi->cecOneTouchPlay();
    EXPECT_EQ((std::vector<std::string>{"3->0 04 nack", "3->15 82 20 00"}), frames());

    mHdmi->setCEC(false);
    mNode->clearFrames();
    mHdmi->cecOneTouchPlay();
    mHdmi->cecOneTouchStandby();
    EXPECT_TRUE(frames().empty());
    EXPECT_TRUE(logged(6, "CEC is disabled, do not perform OneTouchPlay"));
    EXPECT_TRUE(logged(6, "CEC is disabled, do not perform OneTouchStandby"));
}

TEST_F(CecTest, PowerPollingRunsUntilTheTvIsOn)
{
    mNode->setTvPower(cdisim::CecBus::Standby);
    plugWithCec();
    size_t before = frames().size();
    advance(10000);
    ASSERT_TRUE(waitForLog(6, "TV is in standby"));
    // 8f asks for the power status and 90 01 answers standby, so polling goes on.
    EXPECT_EQ((std::vector<std::string>{"3->0 8f", "0->3 90 01"}), framesAfter(before));

    mNode->setTvPower(cdisim::CecBus::On);
    advance(10000);
    ASSERT_TRUE(waitForLog(6, "TV is now on, canceling poll event"));
    before = frames().size();
    // Long enough for three more polls, had the timer still been running.
    advance(30000);
    // Anything the selector still had to do has run once the TV's next
    // message is handled; no poll went out in between.
    mNode->deviceSends(0, 15, {0x36});
    ASSERT_TRUE(waitForLog(6, "Received Standby CEC Message"));
    EXPECT_EQ(std::vector<std::string>{"0->15 36"}, framesAfter(before));

    // A TV going to standby starts the polling again.
    before = frames().size();
    // The simulated TV's power state is still On, since the Standby message was only put on the
    // bus. The restarted poll therefore reads 90 00 and cancels itself a second time.
    advance(10000);
    ASSERT_TRUE(waitForCount(6, "TV is now on, canceling poll event", 2));
    EXPECT_EQ((std::vector<std::string>{"3->0 8f", "0->3 90 00"}), framesAfter(before));
}

TEST_F(CecTest, MessagesFromTheBusAreHandledByOpcode)
{
    // Device 4 must be present to acknowledge the reply sent to it in the first case.
    mNode->occupy(4);
    plugWithCec();   // claims 3; the box is 2.0.0.0
    struct Case {
        const char* what;
        uint8_t initiator, destination;
        std::vector<uint8_t> data;
        const char* logLine;
        std::vector<std::string> replies;
    };
    const Case cases[] = {
        {"Get CEC Version from device 4", 4, 3, {0x9F}, "Received GetCECVersion CEC Message", {"3->4 9e 04"}},
        {"Give Physical Address", 0, 3, {0x83}, "Received GivePhysicalAddress CEC Message", {"3->15 84 20 00 03"}},
        {"Set Stream Path elsewhere", 0, 15, {0x86, 0x10, 0x00}, "Received SetStreamPath CEC Message", {}},
        {"Set Stream Path to the box", 0, 15, {0x86, 0x20, 0x00}, "Received SetStreamPath CEC Message",
         {"3->0 04", "3->15 82 20 00"}},
        {"Request Active Source while active", 0, 15, {0x85}, "Received RequestActiveSource CEC Message",
         {"3->15 82 20 00"}},
        {"Active Source elsewhere", 4, 15, {0x82, 0x10, 0x00}, "Active Source has physical address [1.0.0.0]", {}},
        {"Request Active Source after losing it", 0, 15, {0x85}, "Received RequestActiveSource CEC Message", {}},
        {"Report Power Status standby", 0, 3, {0x90, 0x02}, "TV is in standby", {}},
        {"Standby", 0, 15, {0x36}, "Received Standby CEC Message", {}},
        {"Active Source without its operands", 0, 15, {0x82}, "Received ActiveSource CEC Message", {}},
        {"unknown opcode", 0, 3, {0x47, 'T', 'V'}, "Received CEC opcode: [0x47]", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Some log lines occur in more than one case, so the wait is for one more than before, not
        // for the first match.
        const int seen = count(6, c.logLine);
        const size_t before = frames().size();
        ASSERT_TRUE(mNode->deviceSends(c.initiator, c.destination, c.data));
        ASSERT_TRUE(waitForCount(6, c.logLine, seen + 1));
        settle();   // the handler logs before it answers
        std::vector<std::string> replies = framesAfter(before + 1);   // after the message itself
        EXPECT_EQ(c.replies, replies);
    }
    EXPECT_FALSE(mHdmi->isActiveSource());

    // A message for another address is read and left alone.
    const int opcodes = count(6, "Received CEC opcode: [0x9f]");
    // Header 0x05 means from 0 to 5, and the box is 3. The same opcode is then sent to 3 to show
    // that reading continues after the skipped message.
    mNode->deliverRaw(0x05, {0x9F});
    ASSERT_TRUE(waitForLog(6, "Read CEC header [0x05]"));
    mNode->deviceSends(0, 3, {0x9F});
    ASSERT_TRUE(waitForCount(6, "Received CEC opcode: [0x9f]", opcodes + 1));
    EXPECT_EQ(1, count(6, "Read CEC header [0x05]"));
}

TEST_F(CecTest, ShutdownLeavesTheBus)
{
    plugWithCec();
    mHdmi->shutdown();
    EXPECT_EQ("3->0 9d 20 00", frames().back());
    // Destroys the output after an explicit shutdown, so the destructor also runs on one that has
    // already been stopped.
    mHdmi.reset();
}
