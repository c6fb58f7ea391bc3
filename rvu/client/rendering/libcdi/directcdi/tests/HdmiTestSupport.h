#pragma once

#include "DisplayTest.h"

#include "directcdi/backend/DVIHDMI.h"

#include "cdi/cdi_hdmi.h"
#include "cdisim/HdmiNode.h"

#include <fstream>
#include <iterator>
#include <memory>

// An HDMI output on the simulated box with a listener that notes what it is
// told; the simulator's step clock drives the pause after a plug and the
// timed CEC polls.
class HdmiTest : public DisplayTest
{
protected:
    class Listener : public DirectCDI::IHDMIEventListener
    {
    public:
        explicit Listener(Waiter& waiter) : mWaiter(waiter) {}
        void handleHDMIConnect() override { mWaiter.note("connect"); }
        void handleHDMIDisconnect() override { mWaiter.note("disconnect"); }
        pavo_rendering::VideoResolution handleGetResolution() override { return resolution; }
        pavo_rendering::VideoFrameRate handleGetFrameRate() override { return rate; }

        pavo_rendering::VideoResolution resolution = pavo_rendering::kVideoResolution_1080p;
        pavo_rendering::VideoFrameRate rate = pavo_rendering::kVideoFrameRate_60;

    private:
        Waiter& mWaiter;
    };

    void SetUp() override
    {
        DisplayTest::SetUp();
        sim().useStepClock(true);
        mNode = sim().model<cdisim::HdmiNode>("digitaloutput0/hdmi");
        ASSERT_NE(nullptr, mNode);
    }

    void TearDown() override
    {
        if (mHdmi) {
            mHdmi->shutdown();
            mHdmi.reset();
        }
        DisplayTest::TearDown();
    }

    // Opens and initialises the output; with a listener unless told not to.
    void startOutput(bool withListener = true)
    {
        mHdmi.reset(new DirectCDI::DVIHDMI());
        if (withListener)
            mHdmi->setHDMIListener(&mListener);
        ASSERT_TRUE(mHdmi->open(-1, O_RDWR));
        ASSERT_TRUE(mHdmi->initialize());
    }

    // Returns once the output's thread has finished what it was doing: it
    // handles an event it does not know and logs the event word. Time moved
    // on while that thread runs a timed call is not seen until it wakes
    // again, so the tests let it settle before they move the clock.
    void settle()
    {
        const int seen = barriers();
        mNode->injectEventBits(kBarrierEvent);
        ASSERT_TRUE(waitForLines([&](const LogLines& lines) { return barriersIn(lines) > seen; }))
            << "the output's thread did not come back";
    }

    using LogLines = std::vector<std::pair<int, std::string>>;

    // Whether a line logged at level 6 is an event word that carried the
    // barrier bit (it may come together with a real event).
    static bool isBarrier(const std::string& line)
    {
        unsigned word = 0;
        return sscanf(line.c_str(), "got event mask [0x%x]", &word) == 1 && (word & kBarrierEvent);
    }

    static int barriersIn(const LogLines& lines)
    {
        int n = 0;
        for (const auto& line : lines)
            n += line.first == 6 && isBarrier(line.second);
        return n;
    }

    int barriers()
    {
        int n = 0;
        for (const std::string& line : loggedAt(6))
            n += isBarrier(line);
        return n;
    }

    static constexpr uint32_t kBarrierEvent = 0x100;

    // Moves the step clock once the output's thread is idle, and waits until
    // what fell due has run.
    void advance(unsigned ms)
    {
        settle();
        sim().advance(ms);
        settle();
    }

    // Plugs a sink and waits until the output has taken it and told the
    // listener (after the pause, which the step clock skips).
    void plug(const std::vector<uint8_t>& edid)
    {
        const int before = count(5, "Sleeping to avoid switch replug event");
        const size_t notes = mWaiter.notes().size();
        ASSERT_TRUE(mNode->plug(edid));
        ASSERT_TRUE(waitForCount(5, "Sleeping to avoid switch replug event", before + 1));
        advance(1000);
        ASSERT_TRUE(mWaiter.waitFor(notes + 1));
    }

    void unplug()
    {
        const size_t notes = mWaiter.notes().size();
        mNode->unplug();
        ASSERT_TRUE(mWaiter.waitFor(notes + 1));
    }

    static std::vector<uint8_t> readFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    static std::vector<uint8_t> fixture(const std::string& name)
    {
        return readFile(std::string(EDID_TEST_DATA) + "/" + name);
    }

    int count(int level, const std::string& message)
    {
        int n = 0;
        for (const std::string& line : loggedAt(level))
            n += line == message;
        return n;
    }

    // Waits until the message has been logged that many times.
    bool waitForCount(int level, const std::string& message, int times)
    {
        return waitForLines([&](const LogLines& lines) {
            int n = 0;
            for (const auto& line : lines)
                n += line.first == level && line.second == message;
            return n >= times;
        });
    }

    Waiter mWaiter;
    Listener mListener{mWaiter};
    cdisim::HdmiNode* mNode = nullptr;
    std::unique_ptr<DirectCDI::DVIHDMI> mHdmi;
};
