#pragma once

// What the transcode stage tests share: a source that lends the stage input
// buffers and counts them back, a last PlayControl that keeps the stream
// definition it is given, a gate that holds a selector's thread, a PAT and
// PMT so that ffmpeg can read a transport stream that carries none, and
// ffmpeg's and ffprobe's views of streams.

#include "DmaBufferSource.h"
#include "PlayControl.h"
#include "TestSink.h"

#include "kz/EventAgent.h"
#include "kz/Selector.h"

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <unistd.h>
#include <mutex>
#include <string>
#include <vector>

namespace mediatransfer_test {

// Lends buffers made from bytes, stamped with a token and flags, and counts
// them back.
class LendingSource final : public pavo_mediatransfer::DmaBufferSource
{
public:
    void notifyDataConsumed(pavo_mediatransfer::DmaBufferSink*, pavo_rendering::IDmaBuffer*) override
    {
        std::lock_guard<std::mutex> guard(mLock);
        ++mReturned;
        mChanged.notify_all();
    }
    void setBufferSink(pavo_mediatransfer::DmaBufferSink*) override {}

    // Queues `bytes` to `sink` in pieces of the sizes given (cycling), the
    // last one with `lastFlags`.
    int lend(pavo_mediatransfer::DmaBufferSink& sink, const std::string& bytes, const std::vector<size_t>& sizes,
             uint32_t lastFlags = 0, uint32_t token = 0)
    {
        int count = 0;
        size_t at = 0, next = 0;
        while (at < bytes.size()) {
            const size_t n = std::min(sizes[next++ % sizes.size()], bytes.size() - at);
            HeapDmaBuffer* buffer = new HeapDmaBuffer(n);
            Tolvane::SmartPtr<pavo_rendering::IDmaBuffer> held(buffer);
            memcpy(buffer->getBuffer(), bytes.data() + at, n);
            buffer->setStreamToken(token);
            at += n;
            if (at == bytes.size())
                buffer->setFlags(lastFlags);
            sink.queueData(buffer, static_cast<int>(n), 0);
            ++count;
        }
        return count;
    }
    bool waitReturned(int count)
    {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, std::chrono::seconds(60), [&] { return mReturned >= count; });
    }
    int returned()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mReturned;
    }

private:
    std::mutex mLock;
    std::condition_variable mChanged;
    int mReturned = 0;
};

class DefinitionControl final : public pavo_mediatransfer::PlayControl
{
public:
    void setMode(Mode) override {}
    bool isFrameQueueEmpty() override { return true; }
    bool advanceIFrame(uint32_t& timeMs) override { timeMs = 0; return false; }
    bool peekIFrame(uint32_t& timeMs) override { timeMs = 0; return false; }
    void play(int32_t speed) override { record("play " + std::to_string(speed)); }
    void step() override {}
    void pause() override { record("pause"); }
    void blind() override {}
    void mute(bool) override {}
    void setStreamDefinition(const pavo_rendering::StreamDefinition& definition) override
    {
        std::lock_guard<std::mutex> guard(mLock);
        mDefinitions.push_back(definition);
    }
    void updateAudioSelection(uint32_t pid, pavo_rendering::AudioTypes) override
    {
        record("audio " + std::to_string(pid));
    }
    void updateVideoPid(uint32_t pid) override { record("video " + std::to_string(pid)); }
    void updateSubtitlePid(uint32_t) override {}
    void parseFrameMap(const std::string&, int, uint32_t, bool) override {}
    void updateStreamToken(uint8_t token) override { record("token " + std::to_string(token)); }
    void setPlayControlListener(pavo_mediatransfer::PlayControlListener*) override {}

    std::vector<pavo_rendering::StreamDefinition> definitions()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mDefinitions;
    }
    std::vector<std::string> calls()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mCalls;
    }

private:
    void record(const std::string& call)
    {
        std::lock_guard<std::mutex> guard(mLock);
        mCalls.push_back(call);
    }
    std::mutex mLock;
    std::vector<pavo_rendering::StreamDefinition> mDefinitions;
    std::vector<std::string> mCalls;
};

// Holds a selector's thread inside one event until the test opens the gate,
// so that nothing posted there runs meanwhile.
class SelectorGate
{
public:
    // Returns once the selector's thread is held.
    bool hold(Tolvane::Selector& selector)
    {
        (new Tolvane::AsyncEventAgent0<SelectorGate>(this, &SelectorGate::park))->send(&selector);
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, std::chrono::seconds(20), [&] { return mParked; });
    }
    void open()
    {
        std::lock_guard<std::mutex> guard(mLock);
        mOpen = true;
        mChanged.notify_all();
    }

private:
    void park()
    {
        std::unique_lock<std::mutex> lock(mLock);
        mParked = true;
        mChanged.notify_all();
        mChanged.wait_for(lock, std::chrono::seconds(120), [&] { return mOpen; });
    }
    std::mutex mLock;
    std::condition_variable mChanged;
    bool mParked = false;
    bool mOpen = false;
};

inline uint32_t mpegCrc32(const uint8_t* data, size_t length)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) {
        crc ^= static_cast<uint32_t>(data[i]) << 24;
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

// One section in one packet of `pid`, stuffed with 0xFF.
inline std::string sectionPacket(uint16_t pid, std::vector<uint8_t> section)
{
    const uint32_t crc = mpegCrc32(section.data(), section.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        section.push_back(static_cast<uint8_t>(crc >> shift));
    std::string packet(188, '\xFF');
    const uint8_t header[5] = {0x47, static_cast<uint8_t>(0x40 | (pid >> 8)), static_cast<uint8_t>(pid), 0x10, 0x00};
    packet.replace(0, 5, reinterpret_cast<const char*>(header), 5);
    packet.replace(5, section.size(), reinterpret_cast<const char*>(section.data()), section.size());
    return packet;
}

// A PAT and a PMT for one program: (stream type, PID) pairs, the PCR on the
// first. What the box's demultiplexer learns from the stream definition.
inline std::string programTables(const std::vector<std::pair<uint8_t, uint16_t>>& streams)
{
    const std::vector<uint8_t> pat = {0x00, 0xB0, 0x0D, 0x00, 0x01, 0xC1, 0x00, 0x00, 0x00, 0x01, 0xE1, 0x00};
    std::vector<uint8_t> pmt = {0x02, 0xB0, 0, 0x00, 0x01, 0xC1, 0x00, 0x00,
                                static_cast<uint8_t>(0xE0 | (streams[0].second >> 8)),
                                static_cast<uint8_t>(streams[0].second), 0xF0, 0x00};
    for (const auto& s : streams) {
        pmt.insert(pmt.end(), {s.first, static_cast<uint8_t>(0xE0 | (s.second >> 8)), static_cast<uint8_t>(s.second),
                               0xF0, 0x00});
    }
    pmt[2] = static_cast<uint8_t>(pmt.size() - 3 + 4);
    return sectionPacket(0, pat) + sectionPacket(0x100, pmt);
}

inline std::string capture(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    if (pclose(pipe) != 0)
        out = "command failed: " + command + "\n" + out;
    return out;
}

// The pictures' checksums of the first video stream, in order, without the
// time stamps (which a transcode moves); with `errors`, what ffmpeg reported
// on the way.
inline std::vector<std::string> pictureChecksums(const std::string& input, std::string* errors = nullptr)
{
    std::vector<std::string> sums;
    char log[] = "/tmp/framemd5-errors-XXXXXX";
    const int fd = mkstemp(log);
    if (fd >= 0)
        close(fd);
    const std::string text =
        capture("ffmpeg -v error " + input + " -map 0:v:0 -f framemd5 - 2>" + (fd >= 0 ? log : "/dev/null"));
    if (fd >= 0) {
        if (errors) {
            std::ifstream in(log);
            errors->assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        }
        unlink(log);
    }
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.empty() || line[0] < '0' || line[0] > '9')
            continue;
        sums.push_back(line.substr(line.rfind(',') + 1));
    }
    return sums;
}

// ffprobe's packet time stamps of one stream ("v:0", "a:0"), in order.
inline std::vector<long long> packetPts(const std::string& input, const char* stream)
{
    std::vector<long long> pts;
    const std::string text = capture("ffprobe -v error " + input + " -select_streams " + stream +
                                     " -show_entries packet=pts -of csv=p=0 2>/dev/null");
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line != "N/A")
            pts.push_back(std::atoll(line.c_str()));
    }
    return pts;
}

} // namespace mediatransfer_test
