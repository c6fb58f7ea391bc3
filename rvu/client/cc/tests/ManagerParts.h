/*
 * Notes calls in memory and answers them with values the test has chosen, so that a test can run
 * code against these objects and then read back what it did. The streaming half keeps the latest
 * handler and a list of VBI requests; the settings half keeps a key and value map beside a list of
 * writes. In each class one mutex guards that state for writers and readers alike, so the calls
 * may come from another thread than the test's. The remaining overrides give fixed answers and
 * note nothing.
 */
#pragma once

// What the caption manager is given besides a window and a renderer: a
// streaming service that reports chosen capability bits and notes what the
// manager asks of it, and a settings manager that keeps its values in
// memory and notes every write.

#include "IStreamingService.h"
#include "settingsmanager/ISettingsManager.h"

#include "directcdi/ICCDataHandler.h"
#include "kz/SmartPtr.h"
#include "kz/Supports.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace cc_test {

using namespace pavo_rendering;

class CaptionStreaming final : public IStreamingService
{
public:
    explicit CaptionStreaming(uint32_t capabilities) : mCapabilities(capabilities) {}

    uint32_t getCaptioningCapabilities() override { return mCapabilities; }
    void setCCDataHandler(ICCDataHandler* handler) override
    {
        std::lock_guard<std::mutex> guard(mLock);
        mHandler = handler;
    }
    // The request is noted whatever the answer, so a refused one is in the list too: with vbiWorks
    // false, enableVBICC(true) returns false and vbi() then ends in true.
    bool enableVBICC(bool enable) override
    {
        std::lock_guard<std::mutex> guard(mLock);
        mVbi.push_back(enable);
        return vbiWorks;
    }
    // The pointer comes without a reference of its own: mHandler's reference lasts only until
    // setCCDataHandler puts another handler in its place. Null until one is set.
    ICCDataHandler* handler()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mHandler.get();
    }
    // A copy; the list is not emptied, so a later call returns the earlier requests again.
    std::vector<bool> vbi()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mVbi;
    }
    bool vbiWorks = true;

    void setStreamListener(IStreamListener*) override {}
    void setHDMIHotPlugEventListener(IHDMIHotPlugEventListener*) override {}
    bool configure(const StreamDefinition&) override { return true; }
    bool play(int32_t) override { return true; }
    bool stepFrame() override { return false; }
    bool stepIFrame() override { return false; }
    bool stop() override { return true; }
    bool flush() override { return true; }
    bool end() override { return true; }
    int handleData(const IDmaBuffer*, int, int) override { return 0; }
    bool updateVideoPid(uint32_t) override { return true; }
    bool updateSubtitlePid(uint32_t) override { return true; }
    bool updateAudioSelection(uint32_t, AudioTypes) override { return true; }
    void mute(MuteOrigins) override {}
    void unmute(MuteOrigins) override {}
    uint64_t getPTS() override { return 0; }
    bool setPtsTrigger(uint64_t, bool) override { return false; }
    bool clearPtsTrigger() override { return false; }
    IDmaMem* getDmaMem() override { return nullptr; }
    const StreamDefinition& getStreamInfo() override { return mDefinition; }
    bool isDecoderEmpty() override { return true; }
    bool enableCC(bool) override { return true; }
    int getMp4Duration() override { return -1; }

private:
    ~CaptionStreaming() override {}
    const uint32_t mCapabilities;
    std::mutex mLock;
    Tolvane::SmartPtr<ICCDataHandler> mHandler;
    std::vector<bool> mVbi;
    StreamDefinition mDefinition;
};

class MemorySettings final : public KZCOM::Supports<pavo_localui::ISettingsManager>
{
public:
    bool Init() override { return true; }
    // A key that was never set gives false and leaves value as the caller had it.
    bool Get(const std::string& key, std::string& value) override
    {
        std::lock_guard<std::mutex> guard(mLock);
        const auto it = mValues.find(key);
        if (it == mValues.end())
            return false;
        value = it->second;
        return true;
    }
    bool Set(const std::string& key, const std::string& value) override
    {
        std::lock_guard<std::mutex> guard(mLock);
        mValues[key] = value;
        mWrites.push_back(key + "=" + value);
        return true;
    }
    bool Reset() override { return true; }
    bool Save() override
    {
        std::lock_guard<std::mutex> guard(mLock);
        // Kept in the same list as the writes, so that its place shows what was set before it:
        // Set("a", "1") and then Save() leave "a=1", "save".
        mWrites.push_back("save");
        return true;
    }
    void shutdown() override {}

    // The swap leaves an empty list behind, so each write is reported once. The values stay, and
    // Get still finds them.
    std::vector<std::string> takeWrites()
    {
        std::lock_guard<std::mutex> guard(mLock);
        std::vector<std::string> writes;
        writes.swap(mWrites);
        return writes;
    }

private:
    ~MemorySettings() override {}
    std::mutex mLock;
    std::map<std::string, std::string> mValues;
    std::vector<std::string> mWrites;
};

} // namespace cc_test
