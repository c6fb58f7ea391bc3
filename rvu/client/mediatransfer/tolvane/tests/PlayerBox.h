#pragma once

// A simulated box with the rendering module and the media-transfer module
// loaded by file name, as the application loads them, the DLNA test server
// serving the box's folder, and a recorder of the states the media transfer
// reports and the "Media State Event"s the player posts.

#include "DlnaServer.h"
#include "MediaTransferTestSupport.h"

#include "IMediaTransfer.h"
#include "IRenderingService.h"
#include "IStreamingService.h"
#include "SimBox.h"
#include "StatusManager.h"
#include "StatusNames.h"
#include "StreamTools.h"
#include "cdisim/AudioDecoderNode.h"
#include "cdisim/VideoDecoderNode.h"

#include "kz/ComponentManagerUtils.h"
#include "kz/EventDispatcher.h"

#include "pavotest/Prerequisite.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace mediatransfer_test {

using pavo_mediatransfer::MediaState;

// What the media transfer reported to its listeners, and the "Media State
// Event"s, each list in order.
class StateRecorder final : public pavo_mediatransfer::IMediaStateListener, public IStatusUpdateListener
{
public:
    StateRecorder() : mThread("StateRecorder")
    {
        StatusManager* manager = StatusManager::getInstance(false);
        manager->registerListener(this, &mThread);
        manager->registerForEvent(this, std::string(pavo_status::kMediaStateEvent));
    }
    ~StateRecorder() override
    {
        StatusManager::getInstance(false)->unregisterListener(this);
        mThread.shutdown();
    }

    void mediaStateUpdate(MediaState state) override
    {
        std::lock_guard<std::mutex> guard(mLock);
        mStates.push_back(state);
        mChanged.notify_all();
    }
    void notifyEventPosted(std::string, std::string value) override
    {
        std::lock_guard<std::mutex> guard(mLock);
        mEvents.push_back(value);
        mChanged.notify_all();
    }

    // Waits for the next report at or after the cursor that is `state`, and
    // moves the cursor past it.
    bool next(MediaState state, int ms = 20000)
    {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, std::chrono::milliseconds(ms), [&] {
            for (size_t i = mCursor; i < mStates.size(); ++i)
                if (mStates[i] == state) {
                    mCursor = i + 1;
                    return true;
                }
            return false;
        });
    }
    bool nextEvent(const std::string& value, int ms = 20000)
    {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, std::chrono::milliseconds(ms), [&] {
            for (size_t i = mEventCursor; i < mEvents.size(); ++i)
                if (mEvents[i] == value) {
                    mEventCursor = i + 1;
                    return true;
                }
            return false;
        });
    }
    std::vector<MediaState> states()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mStates;
    }
    // The reports after the cursor.
    std::vector<MediaState> since()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return std::vector<MediaState>(mStates.begin() + static_cast<long>(mCursor), mStates.end());
    }

private:
    std::mutex mLock;
    std::condition_variable mChanged;
    std::vector<MediaState> mStates;
    std::vector<std::string> mEvents;
    size_t mCursor = 0;
    size_t mEventCursor = 0;
    Tolvane::EventThread mThread;
};

class PlayerBox : public SimBox
{
protected:
    // `seconds` of 320x240 MPEG-2 video at 25 pictures per second, an
    // I-picture every 12, with AC-3 sound, as main.ts in the served folder.
    void SetUpBox(int seconds)
    {
        SimBox::SetUp();
        StatusManager::getInstance(false);
        if (!streamtools::run("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi "
                              "-i sine=frequency=440 -t " + std::to_string(seconds) +
                              " -c:v mpeg2video -g 12 -c:a ac3 -f mpegts " + media()))
            PAVO_MISSING_PREREQUISITE("ffmpeg could not make the test stream");
        std::string why;
        if (!mServer.start(root(), why))
            PAVO_MISSING_PREREQUISITE(why);
        KZCOM::IComponentManager* manager = KZCOM::getComponentManager();
        manager->setModuleDirectory(MODULE_DIR);
        ASSERT_EQ(KZCOM::kOk, manager->loadLibrary("libpavo_rendering.so"));
        mRendering = KZCOM::GetServiceHelper("RenderingService", nullptr, true);
        ASSERT_TRUE(mRendering);
        ASSERT_TRUE(mRendering->init());
        ASSERT_EQ(KZCOM::kOk, manager->loadLibrary("libpavo_mediatransfer.so"));
        mTransfer = KZCOM::GetServiceHelper(pavo_mediatransfer::kMediaTransferService, nullptr, true);
        ASSERT_TRUE(mTransfer);
        mRecorder.reset(new StateRecorder());
        mTransfer->addMediaStateListener(mRecorder.get());
    }

    void TearDown() override
    {
        if (mTransfer) {
            mTransfer->shutdown();
            mTransfer->removeMediaStateListener(mRecorder.get());
        }
        mTransfer = nullptr;
        mRecorder.reset();
        KZCOM::getComponentManager()->unregisterService(pavo_mediatransfer::kMediaTransferService);
        if (mRendering)
            mRendering->shutdown();
        mRendering = nullptr;
        KZCOM::getComponentManager()->unregisterService("RenderingService");
        SimBox::TearDown();
    }

    std::string media() const { return root() + "/main.ts"; }

    // What ffmpeg copies out of the stream: "0:v" as mpeg2video, "0:a" as ac3.
    std::string extract(const char* map, const char* format)
    {
        const std::string out = root() + "/ref." + format;
        EXPECT_TRUE(streamtools::run("ffmpeg -v error -y -i " + media() + " -map " + map + " -c copy -f " + format +
                                     " " + out));
        return readFile(out);
    }

    static uint32_t probeId(const std::string& file, const char* type)
    {
        const std::string text = streamtools::output(std::string("ffprobe -v error -select_streams ") + type +
                                                     ":0 -show_entries stream=id -of csv=p=0 " + file);
        return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 0));
    }

    std::string videoCapture()
    {
        return readFile(sim().model<cdisim::VideoDecoderNode>("videodecoder0")->captureFile());
    }
    std::string audioCapture()
    {
        return readFile(sim().model<cdisim::AudioDecoderNode>("audiodecoder0")->captureFile());
    }

    // The end-of-stream packets the sink closes a stream with.
    static std::string eosPackets()
    {
        std::string payload(182, '\0');
        payload += "\x01\x0A";
        std::string all;
        for (int k = 0; k < 5; ++k)
            all += payload;
        return all;
    }

    DlnaServer mServer;
    Tolvane::SmartPtr<pavo_rendering::IRenderingService> mRendering;
    Tolvane::SmartPtr<pavo_mediatransfer::IMediaTransfer> mTransfer;
    std::unique_ptr<StateRecorder> mRecorder;
};

} // namespace mediatransfer_test
