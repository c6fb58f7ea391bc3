#pragma once

#include "IDisplayService.h"
#include "IGraphicsBuffer.h"
#include "IImageDecoder.h"

#include "kz/CircularBuffer.h"
#include "kz/EventDispatcher.h"
#include "kz/Mutex.h"
#include "kz/SmartPtr.h"

#include <zlib.h>

namespace pavo_rui {

// Single bits, so that a wait can name several.
enum DecompressStates {
    kDecompressComplete = 1,
    kDecompressInProgress = 2,
    kDecompressFailed = 4,
};

// One decoding job of a "Write" payload: the informer's thread fills the
// ring as the payload arrives, the job reads it on the provider's
// decompression thread and leaves a new graphics buffer with the pixels.
// Deleting a job cancels it and waits until it has ended.
//
// Threads: init, start, cancel, the waits and deletion on the informer's
// thread; decompress on the decompression thread; the state under the mutex.
class Decompress
{
public:
    virtual ~Decompress();

    bool init(Tolvane::CircularBuffer* ring);   // the ring is borrowed
    bool start();
    // Aborts the ring, so that a job waiting for input stops.
    bool cancel();

    int getState();
    bool setState(int state);
    // Until the state has a bit of `mask` (replaced by the state), at most
    // `ms` (0: no limit); false when the time ran out.
    bool waitForStates(int& mask, unsigned ms = 0);
    // The decoded image once complete.
    pavo_rendering::IGraphicsBuffer* getImage() const { return mImage.get(); }

protected:
    explicit Decompress(Tolvane::EventThread* thread);
    // Each kind's own work, on the decompression thread; ends in a final state.
    virtual void decompress(Tolvane::CircularBuffer* ring) = 0;
    // For the destructors of the kinds: cancel and wait while the job runs.
    void end();

    Tolvane::SmartPtr<pavo_rendering::IGraphicsBuffer> mImage;

private:
    Decompress(const Decompress&) = delete;
    Decompress& operator=(const Decompress&) = delete;
    void run(Tolvane::CircularBuffer* ring);

    Tolvane::EventThread* mThread;      // borrowed: the provider's decompression thread
    Tolvane::CircularBuffer* mRing = nullptr;   // borrowed: the write's
    int mState = kDecompressInProgress;  // guarded by mMutex
    Tolvane::Mutex mMutex;
    Tolvane::Condition mCondition;
};

// A zlib stream of ARGB-32 rows inflated into a new buffer of the write's size.
class ZDecompress final : public Decompress
{
public:
    ZDecompress(Tolvane::EventThread* thread, pavo_rendering::IDisplayService* display,
                const pavo_rendering::RectSize& size, pavo_rendering::PixelFormatEnum::PixelFormat format);
    ~ZDecompress() override;

private:
    void decompress(Tolvane::CircularBuffer* ring) override;

    Tolvane::SmartPtr<pavo_rendering::IDisplayService> mDisplay;
    pavo_rendering::RectSize mSize;
    pavo_rendering::PixelFormatEnum::PixelFormat mFormat;
    z_stream mStream;
};

// A PNG or JPEG file decoded by the image module's decoder, at its own size.
class ImageDecompress final : public Decompress
{
public:
    ImageDecompress(Tolvane::EventThread* thread, pavo_rendering::IDisplayService* display,
                    pavo_rendering::IImageDecoder::ImageType type);
    ~ImageDecompress() override;

private:
    void decompress(Tolvane::CircularBuffer* ring) override;

    Tolvane::SmartPtr<pavo_rendering::IDisplayService> mDisplay;
    pavo_rendering::IImageDecoder::ImageType mType;
    Tolvane::Mutex mRunning{"ImageDecompress", true};   // held while the job decodes
};

} // namespace pavo_rui
