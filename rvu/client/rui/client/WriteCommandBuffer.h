#pragma once

#include "Decompress.h"

#include "IBlitter.h"
#include "IDisplayService.h"
#include "IGraphicsBuffer.h"

#include "kz/CircularBuffer.h"
#include "kz/RefCount.h"
#include "kz/SmartPtr.h"

#include <chrono>
#include <cstdint>
#include <memory>

namespace pavo_rui {

class DataReader;

// The state of one "Write" between the calls its payload takes: raw rows
// go from the socket straight into locked pixels; compressed and image
// payloads go through a ring into a decoding job, whose picture is copied
// into the target at the end. Nothing is drawn outside the write's
// rectangle, whatever size the payload or the picture has.
//
// Threads: the informer's; the job runs on the decompression thread.
class WriteCommandBuffer final : public Tolvane::RefCount
{
public:
    static constexpr int kRingSize = 32768;

    // `rect` is the rectangle as checked (perhaps one pixel smaller than the
    // server asked); `payloadSize` the size the payload's rows have.
    WriteCommandBuffer(pavo_rendering::IGraphicsBuffer* target, const pavo_rendering::Rect& rect,
                       const pavo_rendering::RectSize& payloadSize);

    bool setupUncompressedRead(pavo_rendering::IDisplayService* display,
                               pavo_rendering::PixelFormatEnum::PixelFormat format);
    bool setupCompressedRead(Decompress* job);   // takes the job
    // Bytes taken from the reader; 0 when nothing more is taken; below 0 on
    // an error.
    int readData(DataReader* reader);
    bool readComplete() const;
    bool isCompressedWrite() const { return mJob != nullptr; }
    void endRead();
    // Waits at most `jobWaitMs` for a job; false when the write failed.
    bool completeWrite(pavo_rendering::IBlitter* blitter, unsigned jobWaitMs);

private:
    ~WriteCommandBuffer() override;

    int readUncompressedData(DataReader* reader);
    int readCompressedData(DataReader* reader);
    void unlock();

    Tolvane::SmartPtr<pavo_rendering::IGraphicsBuffer> mTarget;
    pavo_rendering::Rect mRect;              // in the target, clipped
    pavo_rendering::RectSize mPayloadSize;   // of the payload's rows
    Tolvane::SmartPtr<pavo_rendering::IGraphicsBuffer> mStaging;
    pavo_rendering::Rect mStagingRect{0, 0, 0, 0};
    uint8_t* mPixels = nullptr;              // locked staging memory
    uint32_t mPitch = 0;
    uint32_t mBytesPerPixel = 0;
    uint64_t mPayloadRead = 0;               // raw bytes taken so far
    std::unique_ptr<Tolvane::CircularBuffer> mRing;
    std::unique_ptr<Decompress> mJob;        // deleted before the ring
    std::chrono::steady_clock::time_point mStart;
};

} // namespace pavo_rui
