/*
 * Stands in for a player when a test needs to control the presentation time: the test stores a
 * value in an atomic and the clock query hands it back, while the other calls are stubs that keep
 * nothing they are given and answer with constants or an untouched definition.
 */
#pragma once

// A streaming service that is nothing but a video clock the test sets.

#include "IStreamingService.h"

#include <atomic>

namespace cc_test {

using namespace pavo_rendering;

class SetPtsStreaming final : public IStreamingService
{
public:
    // Atomic, so one thread may set it while another reads; it never advances by itself, so time
    // stands still between stores.
    std::atomic<uint64_t> pts{0};

    void setStreamListener(IStreamListener*) override {}
    void setHDMIHotPlugEventListener(IHDMIHotPlugEventListener*) override {}
    bool configure(const StreamDefinition&) override { return false; }
    bool play(int32_t) override { return false; }
    bool stepFrame() override { return false; }
    bool stepIFrame() override { return false; }
    bool stop() override { return false; }
    bool flush() override { return false; }
    bool end() override { return false; }
    int handleData(const IDmaBuffer*, int, int) override { return 0; }
    bool updateVideoPid(uint32_t) override { return false; }
    bool updateSubtitlePid(uint32_t) override { return false; }
    bool updateAudioSelection(uint32_t, AudioTypes) override { return false; }
    void mute(MuteOrigins) override {}
    void unmute(MuteOrigins) override {}
    uint64_t getPTS() override { return pts; }
    bool setPtsTrigger(uint64_t, bool) override { return false; }
    bool clearPtsTrigger() override { return false; }
    IDmaMem* getDmaMem() override { return nullptr; }
    // The reference is into this object and must not outlive it; configure() stores nothing, so
    // the definition stays value-initialised.
    const StreamDefinition& getStreamInfo() override { return mDefinition; }
    bool isDecoderEmpty() override { return true; }
    uint32_t getCaptioningCapabilities() override { return 1; }
    void setCCDataHandler(ICCDataHandler*) override {}
    bool enableVBICC(bool) override { return false; }
    bool enableCC(bool) override { return false; }
    int getMp4Duration() override { return -1; }

private:
    // Private, so an instance cannot live on the stack or be deleted through this type.
    ~SetPtsStreaming() override {}
    StreamDefinition mDefinition{};
};

} // namespace cc_test
