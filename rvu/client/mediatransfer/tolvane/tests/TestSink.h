#pragma once

// A DMA buffer on the heap and a last stage that keeps what it is given: the
// bytes in order, each buffer's flags and token, the frame maps. It gives
// buffers back at once or holds them until the test lets them go.

#include "DmaBufferSink.h"
#include "DmaBufferSource.h"
#include "IDmaMemService.h"

#include "kz/SmartPtr.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace mediatransfer_test {

class HeapDmaBuffer final : public pavo_rendering::IDmaBuffer
{
public:
    explicit HeapDmaBuffer(size_t size) : mData(size) {}

    uint8_t* getBuffer() const override { return const_cast<uint8_t*>(mData.data()); }
    size_t getSize() const override { return mData.size(); }
    bool isValid() const override { return true; }
    uint32_t getFlags() const override { return mFlags; }
    void setFlags(uint32_t flags) override { mFlags = flags; }
    void clearFlags() override { mFlags = 0; }
    uint32_t getStreamToken() const override { return mToken; }
    void setStreamToken(uint32_t token) override { mToken = token; }
    void clearStreamToken() override { mToken = 0; }

private:
    std::vector<uint8_t> mData;
    uint32_t mFlags = 0;
    uint32_t mToken = 0;
};

class TestSink final : public pavo_mediatransfer::DmaBufferSink
{
public:
    struct Arrival {
        int length;
        uint32_t flags;
        uint32_t token;
    };

    explicit TestSink(bool holdBuffers) : mHold(holdBuffers) {}

    void queueData(pavo_rendering::IDmaBuffer* buffer, int length, int offset) override
    {
        pavo_mediatransfer::DmaBufferSource* source;
        {
            std::lock_guard<std::mutex> guard(mLock);
            mBytes.append(reinterpret_cast<const char*>(buffer->getBuffer()) + offset, static_cast<size_t>(length));
            mArrivals.push_back({length, buffer->getFlags(), buffer->getStreamToken()});
            source = mSource;
            if (mHold)
                mHeld.push_back(buffer);
        }
        if (!mHold)
            source->notifyDataConsumed(this, buffer);
        // Last, under the lock: a test that wakes may end the sink's life.
        std::lock_guard<std::mutex> guard(mLock);
        mChanged.notify_all();
    }
    void queueFrameMap(const std::string& frameMap, int frameCount) override
    {
        std::lock_guard<std::mutex> guard(mLock);
        mFrameMaps.push_back(frameMap + "|" + std::to_string(frameCount));
        mChanged.notify_all();
    }
    void flush() override {}
    void setBufferSource(pavo_mediatransfer::DmaBufferSource* source) override
    {
        std::lock_guard<std::mutex> guard(mLock);
        mSource = source;
    }

    // Gives the oldest held buffer back; false when none is held.
    bool releaseOne()
    {
        Tolvane::SmartPtr<pavo_rendering::IDmaBuffer> buffer;
        pavo_mediatransfer::DmaBufferSource* source;
        {
            std::lock_guard<std::mutex> guard(mLock);
            if (mHeld.empty())
                return false;
            buffer = mHeld.front();
            mHeld.pop_front();
            source = mSource;
        }
        source->notifyDataConsumed(this, buffer);
        return true;
    }

    // Waits for a condition on the arrivals, held buffers included.
    template <class Condition>
    bool waitFor(Condition condition, int ms = 20000)
    {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, std::chrono::milliseconds(ms), [&] { return condition(*this); });
    }

    // For conditions, under the sink's lock.
    bool ended() const
    {
        for (const Arrival& a : mArrivals)
            if (a.flags & 1)
                return true;
        return false;
    }
    size_t held() const { return mHeld.size(); }
    size_t arrived() const { return mArrivals.size(); }
    size_t endings() const
    {
        size_t n = 0;
        for (const Arrival& a : mArrivals)
            n += a.flags & 1;
        return n;
    }

    std::string bytes()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mBytes;
    }
    std::vector<Arrival> arrivals()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mArrivals;
    }
    std::vector<std::string> frameMaps()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mFrameMaps;
    }

private:
    const bool mHold;
    std::mutex mLock;
    std::condition_variable mChanged;
    pavo_mediatransfer::DmaBufferSource* mSource = nullptr;
    std::string mBytes;
    std::vector<Arrival> mArrivals;
    std::vector<std::string> mFrameMaps;
    std::deque<Tolvane::SmartPtr<pavo_rendering::IDmaBuffer>> mHeld;
};

} // namespace mediatransfer_test
