#pragma once

#include "CCBuffer.h"
#include "CCService.h"
#include "CcTypes.h"
#include "DecoderRef.h"
#include "IDvbDecoder.h"
#include "ISbtvdDecoder.h"
#include "Interface608.h"
#include "Interface708.h"

#include "IFont.h"
#include "IStatusUpdateListener.h"
#include "IVideoService.h"
#include "RenderingTypes.h"
#include "directcdi/ICCDataHandler.h"

#include "kz/Mutex.h"
#include "kz/SmartPtr.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

namespace Tolvane {
class EventThread;
}
namespace pavo_rendering {
class IRenderingService;
}
namespace pavo_windowmanager {
class IWindow;
}

namespace pavo_cc {

class CCRenderer;
class GCRenderer;

// Receives all caption data of the application: the video decoder's caption
// triplets and the demux's caption-PID payload. It moves the work onto its
// own "Caption Handler" thread, hands each record to the decoders that read
// it, runs the decoder of the current caption type ("Subtitles.Type") in the
// caption window, passes the caption look on to the decoders and the text
// renderer, and follows the output's resolution.
//
// The decoders read every record whatever the type; the type only decides
// which one is started and owns the window. One decoder draws at a time: a
// change of type stops the previous one and takes its window away first.
//
// Threads: the data calls (configure, handleCCData, handleESData, reset) come
// on the device threads and only copy or queue their data and post; they
// never wait for decoding. setRenderingSettings, start, stop and
// handleOutputSettingsChanged are posted too; shutdown waits for the handler
// thread. init runs on its caller's thread, before the handler is registered
// with anything that calls it. Every decoder and renderer call and every
// status callback runs on "Caption Handler".
class CaptionRenderingHandler final : public pavo_rendering::ICCDataHandler,
                                      public pavo_rendering::IVideoSettings,
                                      public IStatusUpdateListener
{
public:
    // The caption look the manager hands over.
    struct CaptionRenderingSettings {
        CCService service;
        std::string regularFontFile;   // asset names
        std::string italicFontFile;
        uint8_t fontSize;
        pavo_rendering::Color fontColor;
        pavo_rendering::Color panelColor;
        bool fontFlash;                // carried, not drawn
        bool panelFlash;
        pavo_rendering::EdgeType edgeType;
        pavo_rendering::Color edgeColor;
    };

    // Subtitle blocks waiting for the handler thread; past this the oldest
    // goes, so a stalled decoder cannot take all memory.
    static constexpr size_t kMaxQueuedBlocks = 64;

    // applicationThread (borrowed) runs the text renderer's clear time-outs.
    // Any decoder may be null; a reference is kept to each.
    CaptionRenderingHandler(Tolvane::EventThread* applicationThread, DecoderRef<Interface608> cc608,
                            DecoderRef<Interface708> cc708, ISbtvdDecoder* sbtvd, IDvbDecoder* dvb,
                            DecoderRef<Interface608> subtitle608, DecoderRef<Interface708> subtitle708);

    // The caption window and what draws into it (references kept). False
    // without a window, without any of CC608, CC708, DVB and SBTVD, or when
    // the text renderer's time-outs cannot be armed.
    bool init(pavo_windowmanager::IWindow* window, pavo_rendering::IRenderingService* renderingService,
              CCRenderer* ccRenderer, GCRenderer* gcRenderer);
    void setRenderingSettings(CaptionRenderingSettings settings);
    void start();
    void stop();
    // (sync) Once; no decoder or renderer call after it returns.
    void shutdown();

    // ICCDataHandler
    void configure(const pavo_rendering::StreamDefinition& definition) override;
    void handleCCData(pavo_rendering::CCData* data) override;
    void handleESData(uint8_t* data, int length, uint8_t tag) override;
    void reset() override;

    // IVideoSettings
    void handleOutputSettingsChanged(bool capabilitiesChanged) override;
    void handleVideoDisplaySettingsChanged() override {}

    // IStatusUpdateListener, on "Caption Handler"
    void notifyStatusChanged(StatusMap values) override;
    void notifyEventPosted(std::string name, std::string value) override;

    // For tests and tools: what runs now (read on the handler thread, or
    // after waitIdle).
    pavo_rendering::CcTypes currentType() const { return mCurrentType; }
    bool isRunning() const { return mRunning; }
    const CaptionRenderingSettings& lastSettings() const { return mSettings; }
    // (sync) Returns once everything posted to the handler before has run.
    void waitIdle();

private:
    ~CaptionRenderingHandler() override;   // only Release() deletes

    struct QueuedBlock {
        Tolvane::SmartPtr<pavo_rendering::CCBuffer> block;
        uint8_t tag;   // the stream generation the demux was set up with
    };

    enum class Action { Start, Stop, Hide, Reset };

    // On the handler thread, all of them.
    void doSetRenderingSettings(CaptionRenderingSettings settings);
    void doStart();
    void doStop();
    void doShutdown();
    void doReset();
    void configureCCService(const pavo_rendering::StreamDefinition& definition);
    void processCCData(const pavo_rendering::CCData& data);
    void processCCQueue();
    void transferESData(pavo_rendering::CCBuffer* block, uint8_t tag);
    void doOutputSettingsChanged();
    void updateCurrentCCService(uint32_t type);
    // The table of what each action does to the current decoder.
    void act(Action action);
    void startCurrentService() { act(Action::Start); }
    void stopCurrentService() { act(Action::Stop); }
    void removeCurrentService() { act(Action::Hide); }
    void resetCurrentService() { act(Action::Reset); }
    // One more record for a missing decoder; logged once per 256.
    void countDiscard(const char* member);
    void nothing() {}

    Tolvane::EventThread* mApplicationThread;                 // borrowed
    std::unique_ptr<Tolvane::EventThread> mThread;            // "Caption Handler"

    DecoderRef<Interface608> mCC608;
    DecoderRef<Interface708> mCC708;
    DecoderRef<Interface608> mSubtitle608;
    DecoderRef<Interface708> mSubtitle708;
    Tolvane::SmartPtr<IDvbDecoder> mDVB;
    Tolvane::SmartPtr<ISbtvdDecoder> mSBTVD;

    Tolvane::SmartPtr<pavo_windowmanager::IWindow> mWindow;
    Tolvane::SmartPtr<pavo_rendering::IRenderingService> mRenderingService;
    Tolvane::SmartPtr<CCRenderer> mCCRenderer;
    Tolvane::SmartPtr<GCRenderer> mGCRenderer;
    bool mVideoSettingsAdded = false;

    Tolvane::Mutex mLock;                       // the queue, its event and its drops
    std::deque<QueuedBlock> mQueue;
    bool mQueueEventPending = false;
    uint32_t mQueueDrops = 0;

    // Touched on the handler thread only.
    pavo_rendering::StreamDefinition mDefinition;
    uint8_t mDiscardCount = 0;
    pavo_rendering::CcTypes mCurrentType = pavo_rendering::kCcTypeCC608;
    bool mRunning = false;
    CaptionRenderingSettings mSettings{};   // the last handed over
    bool mSubtitlesConfigured = false;
    std::string mSubtitlePid;

    std::atomic<bool> mShutDown{false};
};

} // namespace pavo_cc
