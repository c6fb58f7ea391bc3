#pragma once

#include "CdiTest.h"
#include "StreamTools.h"

#include "directcdi/decode/FramePresentedHandler.h"
#include "directcdi/decode/PtsTriggerHandler.h"
#include "directcdi/decode/StreamDrainedHandler.h"
#include "directcdi/decode/VideoBlankHandler.h"
#include "directcdi/decode/VideoParamsHandler.h"

#include "StatusManager.h"
#include "StatusNames.h"
#include "cdisim/VideoDecoderNode.h"
#include "kz/EventDispatcher.h"

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

// Notes every handler call of the video decoder and the decode manager as
// a word: "fp", "params", "drained", "trigger", "blank" and "show".
class HandlerLog : public DirectCDI::FramePresentedHandler,
                   public DirectCDI::VideoParamsHandler,
                   public DirectCDI::StreamDrainedHandler,
                   public DirectCDI::PtsTriggerHandler,
                   public DirectCDI::VideoBlankHandler
{
public:
    void handleFramePresented() override { calls.note("fp"); }
    void handleParamsChange() override { calls.note("params"); }
    void handleStreamDrained() override { calls.note("drained"); }
    void handlePtsTrigger() override { calls.note("trigger"); }
    bool handleVideoBlank(bool blank) override
    {
        const bool answer = blank || showAnswer.load();   // taken before the test hears of the call
        calls.note(blank ? "blank" : "show");
        return answer;
    }

    Waiter calls;
    std::atomic<bool> showAnswer{true};   // what showing the video answers
};

// The in-process status store: what a decoder posts to it reaches the
// listeners registered with it.
class InProcessStatuses final : public StatusManager
{
};

// The values of the status events posted while it listens.
class StatusEventLog : public IStatusUpdateListener
{
public:
    explicit StatusEventLog(StatusManager& statuses) : mStatuses(statuses), mThread("statusevents")
    {
        mStatuses.registerListener(this, &mThread);
        mStatuses.registerForEvent(this, pavo_status::kKDXTrackedParameterEvent);
    }

    ~StatusEventLog() override
    {
        mStatuses.unregisterListener(this);
        mThread.shutdown();
    }

    void notifyEventPosted(std::string, std::string value) override { events.note(value); }

    Waiter events;

private:
    StatusManager& mStatuses;
    Tolvane::EventThread mThread;
};

class DecoderTest : public CdiTest
{
protected:
    // An MPEG-2 elementary stream of 720x480 pictures at 29.97 Hz.
    std::string makeMpeg2(const std::string& name, int frames, const std::string& extra = "")
    {
        const std::string file = root() + "/" + name;
        EXPECT_TRUE(streamtools::run("ffmpeg -v error -y -f lavfi -i testsrc2=size=720x480:rate=30000/1001 "
                                     "-frames:v " + std::to_string(frames) + " -c:v mpeg2video " + extra + " " + file));
        return file;
    }

    // Hands an elementary stream to the simulated video decoder as the
    // demux would, and ends it.
    void feedVideo(const std::vector<uint8_t>& es)
    {
        auto* node = sim().model<cdisim::VideoDecoderNode>("videodecoder0");
        ASSERT_NE(nullptr, node);
        {
            std::lock_guard<std::mutex> guard(sim().mutex());
            node->takeElementaryLocked(es.data(), es.size());
        }
        node->endOfStream();
    }

    // Moves the step clock on and waits until the waiter holds count notes.
    bool advanceUntil(Waiter& waiter, size_t count, unsigned ms)
    {
        sim().advance(ms);
        return waiter.waitFor(count);
    }

    // The requests traced on a node, as "'E' 41, none, 0" with what the
    // trace shows of their records after it.
    std::vector<std::string> requests(const std::string& node)
    {
        std::vector<std::string> lines;
        for (const std::string& line : traced("ioctl", node)) {
            const size_t open = line.find('(');
            const size_t close = line.find(')', open);
            if (open == std::string::npos || close == std::string::npos)
                continue;
            const std::string name = line.substr(line.find(' ', 6) + 1, open - line.find(' ', 6) - 1);
            lines.push_back(name + line.substr(close + 1));
        }
        return lines;
    }
};
