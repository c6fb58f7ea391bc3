#pragma once

// A stand-in for the media transfer's rendering sink: it listens to the
// streaming service and feeds it a file through real DMA buffers, waiting
// for the service's buffer-low report whenever the input is full.

#include "RenderingBox.h"

#include "IStreamingService.h"
#include "StreamTools.h"

#include "kz/SmartPtr.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

class StreamSink final : public pavo_rendering::IStreamListener
{
public:
    StreamSink(pavo_rendering::IStreamingService* streaming, pavo_rendering::IDmaMemService* dma)
        : mStreaming(streaming), mDma(dma)
    {
    }

    void streamingBufferLow() override { count(mLow, "low"); }
    void streamingBufferEmpty() override { count(mEmpty, "empty"); }
    void streamDrained() override { count(mOther, "drained"); }
    void ptsTriggered() override { count(mOther, "pts"); }
    void streamingStarted() override { count(mOther, "started"); }
    void streamCleared() override { count(mOther, "cleared"); }

    // Hands `stream` over in pieces of `piece` bytes from a ring of `buffers`
    // DMA buffers, the last one marked as the end of the stream when asked.
    // pace: bytes per second of wall-clock time, 0 for as fast as taken.
    // False when the service stopped taking data: no report of room for
    // kStallSeconds, a bound that only ends a failure, however loaded the
    // machine or slow the sanitizer.
    bool feed(const std::vector<uint8_t>& stream, size_t piece, size_t buffers, bool markEnd,
              uint64_t pace = 0)
    {
        std::vector<Tolvane::SmartPtr<pavo_rendering::IDmaBuffer>> ring;
        for (size_t i = 0; i < buffers; ++i) {
            ring.emplace_back(mDma->allocateDmaBuffer(piece));
            if (!ring.back())
                return false;
        }
        const auto start = std::chrono::steady_clock::now();
        size_t at = 0;
        for (size_t n = 0; at < stream.size(); ++n) {
            pavo_rendering::IDmaBuffer* buffer = ring[n % buffers].get();
            const size_t length = std::min(piece, stream.size() - at);
            memcpy(buffer->getBuffer(), stream.data() + at, length);
            buffer->setFlags(markEnd && at + length == stream.size() ? pavo_rendering::IDmaBuffer::kLastBuffer : 0);
            buffer->setStreamToken(7);
            if (pace) {
                const auto due = start + std::chrono::microseconds(at * 1000000 / pace);
                std::this_thread::sleep_until(due);   // the network's own pace, not a wait for an outcome
            }
            size_t done = 0;
            while (done < length) {
                const uint64_t seen = lowCount();
                const int taken = mStreaming->handleData(buffer, static_cast<int>(done),
                                                         static_cast<int>(length - done));
                if (taken < 0)
                    return false;
                done += static_cast<size_t>(taken);
                if (done < length && !waitForLowAfter(seen))
                    return false;
            }
            at += length;
        }
        return true;
    }

    uint64_t lowCount()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mLow;
    }
    bool waitFor(const std::string& what, std::chrono::milliseconds bound = std::chrono::seconds(20))
    {
        return mJournal.waitForNote(what, bound);
    }
    // The reports other than low and empty, which come by the hundred.
    std::vector<std::string> reports()
    {
        std::vector<std::string> out;
        for (const std::string& note : mJournal.notes())
            if (note != "low" && note != "empty")
                out.push_back(note);
        return out;
    }
    uint64_t emptyCount()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mEmpty;
    }
    void clear() { mJournal.clear(); }

private:
    void count(uint64_t& counter, const char* what)
    {
        uint64_t now;
        {
            std::lock_guard<std::mutex> guard(mLock);
            now = ++counter;
        }
        mChanged.notify_all();
        // Low and empty are noted once each: a long stream has thousands.
        if ((&counter != &mLow && &counter != &mEmpty) || now == 1)
            mJournal.note(what);
    }

    bool waitForLowAfter(uint64_t seen)
    {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, std::chrono::seconds(kStallSeconds), [&] { return mLow != seen; });
    }

    static constexpr int kStallSeconds = 60;

    pavo_rendering::IStreamingService* mStreaming;
    pavo_rendering::IDmaMemService* mDma;
    Journal mJournal;
    std::mutex mLock;
    std::condition_variable mChanged;
    uint64_t mLow = 0;
    uint64_t mEmpty = 0;
    uint64_t mOther = 0;
};
