/*
 * The classes here stand in for the two ends of a playback path and guard their state with a
 * mutex, so a test can read results while other threads are still calling in. The free functions
 * work outside the process: one rewrites the simulated platform's override file and has it
 * reloaded, the others run ffprobe through a pipe and parse its text output. A probe that cannot
 * run gives an empty or zero result rather than an error, so callers need to check for that.
 */
#pragma once

// What the trick-play tests share: a last PlayControl that records what
// reaches it, a source that counts returned buffers, and ffprobe's view of
// a stream's video frames.

#include "DmaBufferSink.h"
#include "DmaBufferSource.h"
#include "PlayControl.h"

#include "platform/SimulatedPlatformSettings.h"
#include "kz/BoxPath.h"

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace mediatransfer_test {

class RecordingControl final : public pavo_mediatransfer::PlayControl
{
public:
    void setMode(Mode mode) override { record("setMode " + std::to_string(mode)); }
    // With the queue reported empty and both I-frame calls returning false, a caller is never
    // offered a frame.
    bool isFrameQueueEmpty() override { return true; }
    bool advanceIFrame(uint32_t& timeMs) override { timeMs = 0; return false; }
    bool peekIFrame(uint32_t& timeMs) override { timeMs = 0; return false; }
    void play(int32_t speed) override { record("play " + std::to_string(speed)); }
    void step() override {}
    void pause() override {}
    void blind() override {}
    void mute(bool) override {}
    void setStreamDefinition(const pavo_rendering::StreamDefinition& definition) override
    {
        // Only the TTS flag of the definition is kept, as "definition TTS on" or "definition TTS
        // off".
        record(std::string("definition TTS ") + (definition.TTS ? "on" : "off"));
    }
    void updateAudioSelection(uint32_t, pavo_rendering::AudioTypes) override {}
    void updateVideoPid(uint32_t) override {}
    void updateSubtitlePid(uint32_t) override {}
    void parseFrameMap(const std::string&, int, uint32_t, bool) override {}
    void updateStreamToken(uint8_t) override {}
    void setPlayControlListener(pavo_mediatransfer::PlayControlListener*) override {}

    std::vector<std::string> calls()
    {
        std::lock_guard<std::mutex> guard(mLock);
        // Returns a copy made under the lock, so later calls cannot change what the test is
        // examining.
        return mCalls;
    }

private:
    void record(const std::string& call)
    {
        std::lock_guard<std::mutex> guard(mLock);
        mCalls.push_back(call);
    }
    std::mutex mLock;
    std::vector<std::string> mCalls;
};

class CountingSource final : public pavo_mediatransfer::DmaBufferSource
{
public:
    // Counts calls and ignores the arguments, so a buffer handed back twice counts twice.
    void notifyDataConsumed(pavo_mediatransfer::DmaBufferSink*, pavo_rendering::IDmaBuffer*) override
    {
        std::lock_guard<std::mutex> guard(mLock);
        ++mReturned;
        mChanged.notify_all();
    }
    void setBufferSink(pavo_mediatransfer::DmaBufferSink*) override {}
    int returned()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mReturned;
    }
    // The count is a total since construction, not a number of further returns: after 3 returns,
    // waitReturned(5) needs 2 more. False means 20 seconds passed first.
    bool waitReturned(int count)
    {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, std::chrono::seconds(20), [&] { return mReturned >= count; });
    }

private:
    std::mutex mLock;
    std::condition_variable mChanged;
    int mReturned = 0;
};

// Overrides of the simulated platform's values, for the rest of the binary
// or until the next call.
inline void setPlatform(const std::string& json)
{
    // The temporary stream closes at the end of this statement, so the file is complete before
    // reload() runs. Opening it truncates, so each call replaces the earlier overrides.
    std::ofstream(Tolvane::getBoxRoot() + Tolvane::SimulatedPlatformSettings::kOverridesFile) << json;
    Tolvane::SimulatedPlatformSettings::reload();
}

struct VideoFrame {
    std::string type;
    long long pts;
};

// The video frames of a stream file as ffprobe decodes them, in order.
inline std::vector<VideoFrame> probeFrames(const std::string& file)
{
    std::vector<VideoFrame> frames;
    const std::string command = "ffprobe -v error -select_streams v:0 -show_entries frame=pict_type,pts "
                                "-of csv=p=0 " + file;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return frames;
    char line[128];
    while (fgets(line, sizeof line, pipe)) {
        // "pts,type" in ffprobe's field order
        char type[8] = {};
        long long pts = -1;
        // A line "3600,I" fills both fields; "N/A,I" fails at the number and the frame is left
        // out.
        if (sscanf(line, "%lld,%7[A-Z?]", &pts, type) == 2)
            frames.push_back({type, pts});
    }
    pclose(pipe);
    return frames;
}

inline uint32_t probePid(const std::string& file, const char* type)
{
    const std::string command =
        "ffprobe -v error -select_streams " + std::string(type) + " -show_entries stream=id -of csv=p=0 " + file;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return 0;
    char line[64] = {};
    const bool read = fgets(line, sizeof line, pipe) != nullptr;
    pclose(pipe);
    // Base 0 accepts ffprobe's hexadecimal ids, so "0x31" gives 49. Zero also stands for no
    // output.
    return read ? static_cast<uint32_t>(std::strtoul(line, nullptr, 0)) : 0;
}

} // namespace mediatransfer_test
