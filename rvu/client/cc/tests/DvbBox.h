#pragma once

// The DVB subtitle decoder on the simulated box's caption window, with a
// video clock the test sets: the real rendering service (through the
// caption box's recorder) except for the streaming service, whose PTS is
// the test's.

#include "CaptionBox.h"
#include "DvbStream.h"

#include "DVB.h"
#include "GCRenderer.h"
#include "NullRendering.h"

#include "SetPtsStreaming.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace cc_test {

class SetPtsRendering final : public pavo_rendering::testing::NullRendering
{
public:
    SetPtsRendering(IRenderingService* real, IStreamingService* streaming) : mReal(real), mStreaming(streaming) {}

    bool getVersionInformation(Tolvane::map<std::string, std::string>& p) override
    {
        return mReal->getVersionInformation(p);
    }
    bool getTemperature(uint32_t& f) override { return mReal->getTemperature(f); }
    IBlitter* getBlitter() override { return mReal->getBlitter(); }
    IDisplayService* getDisplayService() override { return mReal->getDisplayService(); }
    IVideoService* getVideoService() override { return mReal->getVideoService(); }
    IStreamingService* getStreamingService() override { return mStreaming.get(); }
    IOutputService* getOutputService() override { return mReal->getOutputService(); }

private:
    ~SetPtsRendering() override {}
    Tolvane::SmartPtr<IRenderingService> mReal;
    Tolvane::SmartPtr<IStreamingService> mStreaming;
};

class DvbBox : public CaptionBox
{
protected:
    using Event = pavo_cc::DVB::DisplayEvent;

    void SetUp() override
    {
        CaptionBox::SetUp();
        if (HasFatalFailure())
            return;
        mStreaming = new SetPtsStreaming();
        mDvbRendering = new SetPtsRendering(mRecording.get(), mStreaming.get());
        mGc = new pavo_cc::GCRenderer(mLui.get(), mDvbRendering.get());
        mGc->setWindow(mForeground.get());
        mDvb = new pavo_cc::DVB();
        ASSERT_TRUE(mDvb->init(mDvbRendering.get(), mGc.get()));
        mDvb->setDisplayObserver([this](const Event& e) {
            std::lock_guard<std::mutex> hold(mEventsLock);
            mEvents.push_back(e);
            mEventsChanged.notify_all();
        });
        drainLui();
    }

    void TearDown() override
    {
        if (mDvb)
            mDvb->stop();
        mDvb = nullptr;
        // The renderer's posted calls hold no reference: they run first.
        drainLui();
        mGc = nullptr;
        drainLui();
        mDvbRendering = nullptr;
        mStreaming = nullptr;
        CaptionBox::TearDown();
    }

    void feed(const dvb_test::Bytes& bytes, size_t chunk = 188)
    {
        for (size_t at = 0; at < bytes.size(); at += chunk) {
            dvb_test::Bytes piece(bytes.begin() + at, bytes.begin() + std::min(bytes.size(), at + chunk));
            mDvb->handleData(piece.data(), int(piece.size()));
        }
    }

    // Waits (generously) until n events have come, and takes them.
    std::vector<Event> takeEvents(size_t n)
    {
        std::unique_lock<std::mutex> hold(mEventsLock);
        mEventsChanged.wait_for(hold, std::chrono::seconds(20), [&] { return mEvents.size() >= n; });
        std::vector<Event> events;
        events.swap(mEvents);
        return events;
    }

    // The events so far once the check thread has settled: a check run
    // through after every step of the clock.
    std::vector<Event> eventsNow()
    {
        settle();
        std::lock_guard<std::mutex> hold(mEventsLock);
        std::vector<Event> events;
        events.swap(mEvents);
        return events;
    }

    // Lets the checks that are due run: each round through the check
    // thread's queue lets one more check that another re-posted run.
    void settle()
    {
        for (int i = 0; i < 4; ++i)
            mDvb->syncWithCheckThread();
        drainLui();
    }

    // Steps the test clock once the check thread has settled. A check reads
    // the clock to decide its wait and the thread reads it again to time
    // the next check: a step that fell between the two, as one taken the
    // moment a check has drawn or been woken would, makes that check late
    // by the step.
    void advance(uint64_t ms)
    {
        settle();
        LuiWindowsBox::advance(ms);
    }

    Tolvane::SmartPtr<SetPtsStreaming> mStreaming;
    Tolvane::SmartPtr<SetPtsRendering> mDvbRendering;
    Tolvane::SmartPtr<pavo_cc::GCRenderer> mGc;
    Tolvane::SmartPtr<pavo_cc::DVB> mDvb;
    std::mutex mEventsLock;
    std::condition_variable mEventsChanged;
    std::vector<Event> mEvents;
};

} // namespace cc_test
